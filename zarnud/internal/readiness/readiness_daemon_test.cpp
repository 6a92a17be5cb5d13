// The built zarnud started as a person starts it at a terminal: `zarnud &`
// from an interactive bash in tmux, so the daemon runs as a background job
// with the terminal still its controlling one. Its requirements probe runs
// the user's login shell; that shell must not wait on the terminal, and it
// must still read the PATH the login files set.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/child.h"
#include "base/format.h"
#include "base/process_testing.h"
#include "base/shell_quote.h"
#include "base/timescale_testing.h"
#include "zarnud/internal/daemontest/daemon_testing.h"
#include "zarnud/internal/runtime/runtime.h"
#include "zarnud/internal/server/server_testing.h"

namespace zarnud::readiness {
namespace {

using Clock = std::chrono::steady_clock;

void writeExec(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0) << path;
}

// An interactive bash (no start-up files of its own) in a tmux server of
// the test's, with the environment given whole. The server, and with it the
// shell, ends with the object.
class TmuxShell {
 public:
  TmuxShell(const std::string& dir, const std::vector<std::string>& env) {
    socket_ = dir + "/tmux.sock";
    if (socket_.size() >= sizeof(sockaddr_un{}.sun_path)) {
      // A folder too deep for a socket's address: one of the test's own
      // under /tmp instead.
      char folder[] = "/tmp/zarnud-tmux-XXXXXX";
      if (::mkdtemp(folder) != nullptr) own_ = folder;
      socket_ = own_ + "/tmux.sock";
    }
    std::vector<std::string> args = {"new-session", "-d", "-s", "shell", "-x", "120", "-y", "30", "env", "-i"};
    args.insert(args.end(), env.begin(), env.end());
    args.insert(args.end(), {"/bin/bash", "--norc", "--noprofile", "-i"});
    ok_ = run(args);
  }
  ~TmuxShell() {
    if (ok_) run({"kill-server"});
    std::error_code ec;
    if (!own_.empty()) std::filesystem::remove_all(own_, ec);
  }
  TmuxShell(const TmuxShell&) = delete;
  TmuxShell& operator=(const TmuxShell&) = delete;

  bool ok() const { return ok_; }
  // Types the line and Enter.
  void Type(const std::string& line) {
    run({"send-keys", "-t", "shell", "-l", line, ";", "send-keys", "-t", "shell", "Enter"});
  }
  std::string Screen() {
    std::string out;
    run({"capture-pane", "-p", "-t", "shell"}, &out);
    return out;
  }

 private:
  bool run(const std::vector<std::string>& args, std::string* out = nullptr) {
    base::ChildSpec spec;
    spec.argv = {"tmux", "-S", socket_, "-f", "/dev/null"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "TERM=xterm-256color"};
    spec.keep_stderr = true;
    base::ChildRun child;
    if (base::Error err = base::RunChild(base::Background(), spec, &child)) {
      ADD_FAILURE() << "tmux " << args[0] << ": " << err.message() << ": " << child.err;
      return false;
    }
    if (out != nullptr) *out = std::move(child.out);
    return true;
  }

  std::string socket_, own_;
  bool ok_ = false;
};

// Whether a process with that pid runs (the shell reaps the daemon it
// started once it ends).
bool running(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// Ends the daemon named by pid when the test is done with it: SIGTERM, then
// SIGKILL, with every process it started, if it has not gone within a
// generous bound.
struct DaemonStop {
  pid_t pid = 0;
  ~DaemonStop() {
    if (!running(pid)) return;
    ::kill(pid, SIGTERM);
    auto until = Clock::now() + base::ScaledBound(std::chrono::seconds(30));
    while (running(pid) && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (running(pid)) base::KillProcessTree(pid);
  }
};

TEST(ReadinessDaemonTest, ADaemonStartedAsABackgroundJobAtATerminalAnswersItsFirstSettingsReadAtOnce) {
  daemontest::Daemon d;  // its folders and environment; the shell starts it
  const std::string home = d.home();
  // The login files put a folder of the user's on PATH, and only they do:
  // the Ollama found there shows that the probe's shell read them.
  const std::string login_bin = home + "/login-bin";
  ASSERT_EQ(::mkdir(login_bin.c_str(), 0755), 0);
  writeExec(login_bin + "/ollama", "#!/bin/sh\necho 'ollama version is 0.5.7'\n");
  std::ofstream(home + "/.bash_profile") << "PATH=\"$HOME/login-bin:$PATH\"\nexport PATH\n";
  // The advanced setup, whose settings answer names the local programs
  // the probe found.
  ASSERT_EQ(::mkdir(d.zarnu_dir().c_str(), 0700), 0);
  std::ofstream(d.zarnu_dir() + "/config.json") << R"({"setup":{"path":"advanced"}})"
                                                << "\n";

  std::vector<std::string> env = d.Environment();
  env.push_back("SHELL=/bin/bash");
  TmuxShell shell(d.dir(), env);
  ASSERT_TRUE(shell.ok());
  shell.Type(base::ShellQuoted(daemontest::Daemon::Binary()) + " --port 0 --no-socket &");

  base::Result<runtime::Runtime> rt = base::Errorf("no runtime file");
  DaemonStop stop;
  auto until = Clock::now() + base::ScaledBound(std::chrono::seconds(30));
  while (Clock::now() < until) {
    rt = runtime::ReadRuntimeFile(d.runtime_path());
    if (rt.ok() && running(static_cast<pid_t>(rt->pid))) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(rt.ok()) << "zarnud did not start:\n" << shell.Screen();
  stop.pid = static_cast<pid_t>(rt->pid);

  auto get = [&](const std::string& path) {
    server::FetchArgs args;
    args.url = "http://127.0.0.1:" + std::to_string(rt->port) + path;
    args.headers = {"Authorization: Bearer " + rt->token};
    args.timeout_ms = base::ScaledBound(std::chrono::seconds(60)).count();
    return server::Fetch(args);
  };
  const Clock::time_point asked = Clock::now();
  server::Reply settings = get("/api/settings");
  const auto took = Clock::now() - asked;
  ASSERT_EQ(settings.status, 200) << settings.error << settings.body;
  EXPECT_LT(took, std::chrono::seconds(2))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_NE(settings.body.find("Ollama is installed on this Mac"), std::string::npos) << settings.body;
  server::Reply readiness = get("/api/readiness");
  EXPECT_NE(readiness.body.find(R"("path":")" + login_bin + R"(/ollama")"), std::string::npos) << readiness.body;
}

}  // namespace
}  // namespace zarnud::readiness
