/*
 * Runs a program inside a private tmux server so that tests can type into it and read the screen
 * it shows. The constructor starts a detached session and puts the program in its pane; later
 * calls reach the same server through run, which uses one socket per session. The waits poll the
 * captured screen and keep a copy on disk when time runs out. A failed tmux command becomes a test
 * failure.
 */
#include "zarnu-tui/internal/loop/tmux_testing.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/child.h"
#include "base/context.h"
#include "base/timescale_testing.h"
#include "zarnu-tui/internal/look/cells_testing.h"

#ifndef ZARNU_TUI_CAPTURES_DIR
#define ZARNU_TUI_CAPTURES_DIR "tui-captures"
#endif

namespace tui::loop {
namespace {

// Session probe, window 0, pane 0: tmux numbers from 0 by default, and run loads no user
// configuration that could change this.
constexpr const char* kTarget = "probe:0.0";

// Gives the capture folder its name, as in "ProgramTest.RunNeedsATerminal". Parameterized tests
// have slashes in their names, which would otherwise make nested folders.
std::string testName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) return "no-test";
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return name;
}

// The path of the server's socket: in dir, unless that path is too long
// for a socket's address (a deep temporary folder); then in a new folder
// under /tmp, whose path goes into *own for the session to remove.
std::string socketIn(const std::string& dir, std::string* own) {
  const std::string path = dir + "/tmux.sock";
  // The address must also hold the ending NUL, so a path exactly as long as sun_path is already
  // too long.
  if (path.size() < sizeof(sockaddr_un{}.sun_path)) return path;
  char folder[] = "/tmp/zarnu-tmux-XXXXXX";
  if (::mkdtemp(folder) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << folder << ": " << std::strerror(errno) << " (for the socket of " << dir << ")";
    return path;
  }
  *own = folder;
  return *own + "/tmux.sock";
}

}  // namespace

// Members are initialised in the order they are declared, so dir_ and socket_dir_ must be declared
// before socket_, which reads the one and may fill the other.
TmuxSession::TmuxSession(Options options) : socket_(socketIn(dir_.path(), &socket_dir_)) {
  // env -i starts from an empty environment. It takes NAME=value words up to the first word
  // without "=", which is the command, so options.env has to come before argv.
  std::vector<std::string> program = {"env", "-i"};
  program.insert(program.end(), options.env.begin(), options.env.end());
  program.insert(program.end(), options.argv.begin(), options.argv.end());

  // The session starts on a placeholder, so that the options are in place
  // before the program's first byte.
  std::vector<std::string> args = {"new-session", "-d",
                                   "-s",          "probe",
                                   "-x",          std::to_string(options.width),
                                   "-y",          std::to_string(options.height),
                                   "sleep",       "100000",
                                   ";",           "set-option",
                                   "-g",          "status",
                                   "off"};
  // A lone ";" argument separates tmux commands, so the whole setup runs in order within one tmux
  // call.
  for (const auto& [name, value] : options.tmux_options) {
    args.insert(args.end(), {";", "set-option", "-g", name, value});
  }
  // -k kills the placeholder sleep and starts the program in the same pane.
  args.insert(args.end(), {";", "respawn-pane", "-k", "-t", kTarget});
  args.insert(args.end(), program.begin(), program.end());
  ok_ = run(args, {}, nullptr);
}

TmuxSession::~TmuxSession() {
  if (ok_) tmux({"kill-server"});
  std::error_code ec;
  // Passing ec keeps a failed removal from throwing out of the destructor.
  if (!socket_dir_.empty()) std::filesystem::remove_all(socket_dir_, ec);
}

// args must not be empty: args[0] names the command in the failure message. *out is written only
// on success.
bool TmuxSession::run(const std::vector<std::string>& args, std::string_view input, std::string* out) {
  const char* path = std::getenv("PATH");
  base::ChildSpec spec;
  // The socket and the empty configuration keep the session apart from a tmux server or settings
  // the user already has.
  spec.argv = {"tmux", "-S", socket_, "-f", "/dev/null"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = std::vector<std::string>{"PATH=" + std::string(path ? path : "/usr/bin:/bin"), "HOME=" + dir_.path(),
                                      "TMUX_TMPDIR=" + dir_.path(), "TERM=xterm-256color"};
  if (!input.empty()) spec.input = std::string(input);
  spec.keep_stderr = true;
  base::ChildRun child;
  base::Error err = base::RunChild(base::Background(), spec, &child);
  if (err) {
    ADD_FAILURE() << "tmux " << args[0] << ": " << err.message() << ": " << child.err;
    return false;
  }
  if (out) *out = std::move(child.out);
  return true;
}

// Returns an empty string when the command fails; run has already reported the failure.
std::string TmuxSession::tmux(const std::vector<std::string>& args, std::string_view input) {
  std::string out;
  run(args, input, &out);
  return out;
}

// tmux looks up each word as a key name, so "Enter" presses the key.
void TmuxSession::SendKeys(const std::vector<std::string>& keys) {
  std::vector<std::string> args = {"send-keys", "-t", kTarget};
  args.insert(args.end(), keys.begin(), keys.end());
  tmux(args);
}

// -l turns off the key lookup: "Enter" is typed as five letters.
void TmuxSession::SendText(std::string_view text) { tmux({"send-keys", "-t", kTarget, "-l", std::string(text)}); }

// The text goes in through standard input to a named buffer. -p sends bracketed paste marks if the
// program asked for them, -r keeps newlines from becoming carriage returns, and -d deletes the
// buffer afterwards.
void TmuxSession::Paste(std::string_view text) {
  tmux({"load-buffer", "-b", "probe-paste", "-"}, text);
  tmux({"paste-buffer", "-p", "-r", "-d", "-b", "probe-paste", "-t", kTarget});
}

void TmuxSession::Resize(int width, int height) {
  tmux({"resize-window", "-t", kTarget, "-x", std::to_string(width), "-y", std::to_string(height)});
}

std::string TmuxSession::Capture() { return tmux({"capture-pane", "-p", "-t", kTarget}); }

std::string TmuxSession::CaptureStyled() { return tmux({"capture-pane", "-p", "-e", "-t", kTarget}); }

// Expands a tmux format for the pane, such as "#{cursor_x}", and drops the newline that tmux
// prints after it.
std::string TmuxSession::Display(std::string_view format) {
  std::string out = tmux({"display-message", "-p", "-t", kTarget, std::string(format)});
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Looks at the screen before checking the clock, so even a zero timeout gets one look, and a sleep
// that runs past the deadline is followed by a last one.
bool TmuxSession::waitUntil(const std::function<bool(const std::string&)>& shows, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + base::ScaledBound(timeout);
  while (true) {
    if (shows(Capture())) return true;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Keep("timeout");
  return false;
}

bool TmuxSession::WaitFor(std::string_view text, std::chrono::milliseconds timeout) {
  return waitUntil([text](const std::string& screen) { return screen.find(text) != std::string::npos; }, timeout);
}

bool TmuxSession::WaitForWrapped(std::string_view text, std::chrono::milliseconds timeout) {
  return waitUntil([text](const std::string& screen) { return look::ShowsWrapped(screen, text); }, timeout);
}

std::string TmuxSession::CaptureDir() const { return std::string(ZARNU_TUI_CAPTURES_DIR) + "/" + testName(); }

// Numbers captures by counting the .txt files only, since each capture also has an .ansi twin:
// with two kept, the next is "03-timeout.txt". step becomes part of the file name, so it must not
// hold a slash.
void TmuxSession::Keep(std::string_view step) {
  std::string dir = CaptureDir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  int kept = 0;  // the captures this test kept before, of any session
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) kept += entry.path().extension() == ".txt";
  char number[16];
  std::snprintf(number, sizeof number, "%02d", kept + 1);
  std::string base = dir + "/" + number + "-" + std::string(step);
  std::ofstream(base + ".txt") << Capture();
  // This is a second tmux call, so a program still drawing may show a different screen here than
  // in the .txt file.
  std::ofstream(base + ".ansi") << CaptureStyled();
}

}  // namespace tui::loop
