// The analyze-all run's progress line as a person meets it: the built program
// run in tmux at a fixed size, its whole screen and history read back, and
// the same run into a pipe. The captures are kept under tui-captures/ in the
// build tree.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/timescale_testing.h"
#include "zarnu-tools/code/cmd/zarnu-tools/scratch_testing.h"

#ifndef ZARNU_TOOLS_CAPTURES_DIR
#define ZARNU_TOOLS_CAPTURES_DIR "tui-captures"
#endif

namespace tools::cmd {
namespace {

constexpr int kScenes = 26;  // scenes of the bundled sample

// A private tmux server with one pane of width x height running argv with
// exactly the environment env; the pane stays after the program ends, so its
// screen and history can be read. A shell runs the program and writes its
// exit status on the last row.
class tmuxPane {
 public:
  tmuxPane(const std::vector<std::string>& argv, const std::vector<std::string>& env, int width, int height) {
    // A socket path must stay short whatever the temporary folder is.
    char dir[] = "/tmp/zt-tmux-XXXXXX";
    if (::mkdtemp(dir) == nullptr) {
      ADD_FAILURE() << "mkdtemp failed";
      return;
    }
    dir_ = dir;
    std::vector<std::string> args = {"new-session",
                                     "-d",
                                     "-s",
                                     "run",
                                     "-x",
                                     std::to_string(width),
                                     "-y",
                                     std::to_string(height),
                                     "sleep",
                                     "100000",
                                     ";",
                                     "set-option",
                                     "-g",
                                     "status",
                                     "off",
                                     ";",
                                     "set-option",
                                     "-gw",
                                     "remain-on-exit",
                                     "on",
                                     ";",
                                     "respawn-pane",
                                     "-k",
                                     "-t",
                                     "run:0.0",
                                     "env",
                                     "-i"};
    args.insert(args.end(), env.begin(), env.end());
    args.insert(args.end(), {"sh", "-c", "\"$@\"; echo \"exit status $?\"", "sh"});
    args.insert(args.end(), argv.begin(), argv.end());
    ok_ = tmux(args).code == 0;
  }
  ~tmuxPane() {
    if (ok_) (void)tmux({"kill-server"});
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  bool ok() const { return ok_; }

  // Waits, for at most limit, until the program has ended; its exit status,
  // or -1 when it has not ended.
  int WaitForExit(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + base::ScaledBound(limit);
    while (std::chrono::steady_clock::now() < deadline) {
      if (tmux({"display-message", "-p", "-t", "run:0.0", "#{pane_dead}"}).out == "1\n") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string shown = Capture();
    const size_t at = shown.rfind("exit status ");
    int status = -1;
    if (at == std::string::npos || std::sscanf(shown.c_str() + at, "exit status %d", &status) != 1) return -1;
    return status;
  }

  // The pane's history and screen, "capture-pane -p -S -" and extra flags.
  std::string Capture(const std::vector<std::string>& flags = {}) {
    std::vector<std::string> args = {"capture-pane", "-p", "-S", "-", "-t", "run:0.0"};
    args.insert(args.end(), flags.begin(), flags.end());
    return tmux(args).out;
  }

 private:
  ChildOutcome tmux(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"tmux", "-S", dir_ + "/s", "-f", "/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildOutcome o = runProgram(argv, "", {{"TMUX", ""}, {"TMUX_TMPDIR", dir_}});
    EXPECT_EQ(o.code, 0) << "tmux " << args.front() << ": " << o.err;
    return o;
  }

  std::string dir_;
  bool ok_ = false;
};

// Saves text as tui-captures/<Suite.Test>/<name>.
void keep(const std::string& name, const std::string& text) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string dir = std::string(ZARNU_TOOLS_CAPTURES_DIR) + "/" + info->test_suite_name() + "." + info->name();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::ofstream(dir + "/" + name) << text;
}

// Whether row is the scenes' bar and nothing else: "Scenes: " and 24 cells,
// then " current/total (percent%)" and, when it has one, " · elapsed".
bool isBar(const std::string& row) {
  const std::string label = "Scenes: ";
  if (row.rfind(label, 0) != 0) return false;
  size_t at = label.size();
  for (int cell = 0; cell < 24; ++cell) {
    if (row.compare(at, 3, "█") != 0 && row.compare(at, 3, "░") != 0) return false;
    at += 3;
  }
  const std::string rest = row.substr(at);
  int current = 0, total = 0, percent = 0, seconds = 0, used = -1;
  if (std::sscanf(rest.c_str(), " %d/%d (%d%%)%n", &current, &total, &percent, &used) == 3 &&
      used == static_cast<int>(rest.size())) {
    return true;
  }
  used = -1;
  return std::sscanf(rest.c_str(), " %d/%d (%d%%) · %ds%n", &current, &total, &percent, &seconds, &used) == 4 &&
         used == static_cast<int>(rest.size());
}

// Where a record of the run's logger begins in row ("<time> INFO
// zarnu-tools: "), or npos.
size_t recordAt(const std::string& row) { return row.find("Z INFO zarnu-tools: "); }

// The environment of the program in the pane: the scratch home, no colour
// setting of this machine, every proxy at a closed port.
std::vector<std::string> paneEnv(const Scratch& s) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TERM=screen-256color", "LANG=C.UTF-8"};
  for (const auto& [name, value] : s.env()) {
    if (!value.empty() && name != "NO_COLOR") env.push_back(name + "=" + value);
  }
  return env;
}

TEST(BotProgressLineTest, AtATerminalNoRowHoldsTheBarAndARecord) {
  Scratch s;
  const std::string pkg = s.ImportSample("kestrel.tolq");
  tmuxPane pane({ZARNU_TOOLS_BINARY, "bot", "analyze-all-scenes", "--provider", "mock", pkg}, paneEnv(s), 120, 40);
  ASSERT_TRUE(pane.ok());
  const int status = pane.WaitForExit(std::chrono::seconds(120));
  const std::string rows = pane.Capture();
  const std::string joined = pane.Capture({"-J"});
  keep("01-run.txt", rows);
  keep("01-run.ansi", pane.Capture({"-e"}));
  ASSERT_EQ(status, 0) << rows;

  // Every row that shows the bar shows only the bar; every record starts a
  // row of its own. The records are longer than the terminal, so their
  // second and later rows hold neither.
  int final_bars = 0;
  for (const std::string& row : Lines(rows)) {
    if (row.find("Scenes:") != std::string::npos) {
      EXPECT_TRUE(isBar(row)) << "a row with the bar and more: " << row;
      if (row.find(" 26/26 (100%)") != std::string::npos) ++final_bars;
    }
    const size_t record = recordAt(row);
    if (record != std::string::npos) {
      EXPECT_EQ(record, 19u) << "a record inside a row: " << row;
    }
  }
  EXPECT_GE(final_bars, 1) << "the bar of the last scene stays on screen";

  // Nothing was lost: the plan line and two records per scene, each a line
  // of its own, then the summary on standard output.
  int records = 0, analysed = 0;
  for (const std::string& line : Lines(joined)) {
    if (recordAt(line) == std::string::npos) continue;
    ++records;
    if (line.find("INFO zarnu-tools: Analyzed in ") != std::string::npos) ++analysed;
  }
  EXPECT_EQ(records, 1 + 2 * kScenes);
  EXPECT_EQ(analysed, kScenes);
  EXPECT_NE(joined.find("Scene analysis complete\n  Total: 26\n  Analyzed: 26\n"), std::string::npos) << joined;
  // The summary comes after the bar's line, and nothing of the bar after it.
  EXPECT_LT(joined.rfind("Scenes:"), joined.find("Scene analysis complete\n")) << joined;
}

TEST(BotProgressLineTest, IntoAPipeTheRecordsComeAsTheyAre) {
  Scratch s;
  const std::string pkg = s.ImportSample("kestrel.tolq");
  ChildOutcome run = s.Tool({"bot", "analyze-all-scenes", "--provider", "mock", pkg});
  ASSERT_EQ(run.code, 0) << run.err;
  // No bar, no carriage return and no terminal control: only the records,
  // one a line.
  EXPECT_EQ(run.err.find('\r'), std::string::npos);
  EXPECT_EQ(run.err.find('\x1b'), std::string::npos);
  const std::vector<std::string> lines = Lines(run.err);
  // The newline that would end a bar ends the stream as before.
  ASSERT_EQ(lines.size(), 1u + 2 * kScenes + 1) << run.err;
  EXPECT_EQ(lines.back(), "");
  for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(recordAt(lines[i]), 19u) << lines[i];
  EXPECT_EQ(run.out, "\nScene analysis complete\n  Total: 26\n  Analyzed: 26\n");
}

}  // namespace
}  // namespace tools::cmd
