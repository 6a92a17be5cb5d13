// Helpers of the project screen's program tests: the rows of a capture and
// the row that holds a text, the checks of a screen's fit and of an error
// line, a wait for a screen, the built tool run in a
// home of the test's, a wrapper of the tool that holds chosen commands
// until a go-file appears, and the program started on a package folder.
// For tests only.
#ifndef ZARNU_TUI_CMD_ZARNU_TUI_PROJECT_TESTING_H_
#define ZARNU_TUI_CMD_ZARNU_TUI_PROJECT_TESTING_H_

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/child.h"
#include "base/context.h"
#include "base/mkdirall.h"
#include "base/timescale_testing.h"
#include "zarnu-tui/cmd/zarnu-tui/program_testing.h"
#include "zarnu-tui/internal/look/cells_testing.h"
#include "zarnu-tui/internal/look/width.h"
#include "zarnu-tui/internal/loop/tmux_testing.h"

namespace tui::cmd {

// The lines of text.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(text.substr(start, nl - start));
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

// The row of shown that holds text first, or -1.
inline int rowOf(const std::vector<std::string>& shown, const std::string& text) {
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i].find(text) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

// Checks that shown fits a terminal of width x height with a help line
// (look::HelpRows) last, ending in "q quit".
inline void expectFitsWithHelpLast(const std::string& shown, int width, int height) {
  const std::vector<std::string> rows = lines(shown);
  EXPECT_LE(static_cast<int>(rows.size()), height) << shown;
  for (const std::string& r : rows) EXPECT_LE(look::DisplayWidth(r), width) << r;
  const std::vector<std::string> help = look::HelpRows(shown);
  ASSERT_FALSE(help.empty()) << shown;
  EXPECT_TRUE(help.back().ends_with("q quit")) << shown;
}

// What the dashboard's error line labelled label in shown holds after the
// label, up to the box's right edge, trailing blanks removed: checked to be
// cause in room columns, whole when it fits, else its start in at least
// half the room, "..." and its end, the room filled. Fails the test without
// such a line.
inline std::string expectCauseLine(const std::string& shown, const std::string& label, const std::string& cause,
                                   int room) {
  const std::vector<std::string> rows = lines(shown);
  const int row = rowOf(rows, label);
  EXPECT_GE(row, 0) << label << "\n" << shown;
  if (row < 0) return "";
  const std::string line = rows[row].substr(rows[row].find(label) + label.size());
  const size_t edge = line.rfind(" \u2502");
  EXPECT_NE(edge, std::string::npos) << rows[row];
  std::string held = line.substr(0, edge);
  held.erase(held.find_last_not_of(' ') + 1);
  if (look::DisplayWidth(cause) <= room) {
    EXPECT_EQ(held, cause) << rows[row];
    return held;
  }
  const size_t dots = held.find("...");
  EXPECT_NE(dots, std::string::npos) << rows[row];
  if (dots == std::string::npos) return held;
  const std::string start = held.substr(0, dots), end = held.substr(dots + 3);
  EXPECT_EQ(look::DisplayWidth(held), room) << rows[row];
  EXPECT_TRUE(cause.starts_with(start)) << rows[row];
  EXPECT_GE(2 * look::DisplayWidth(start), room) << rows[row];
  EXPECT_FALSE(end.empty()) << rows[row];
  EXPECT_TRUE(cause.ends_with(end)) << rows[row];
  return held;
}

// Captures the screen until shows holds for it; false after bound (30 s
// unless given; scaled), with the captures kept.
inline bool waitUntil(loop::TmuxSession& tmux, const std::function<bool(const std::string&)>& shows,
                      std::chrono::milliseconds bound = std::chrono::seconds(30)) {
  for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(bound);;) {
    if (shows(tmux.Capture())) return true;
    if (std::chrono::steady_clock::now() > end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  tmux.Keep("timeout");
  return false;
}

// Runs the built zarnu-tools with args in home; fails the test when it
// fails.
inline void runTool(const std::string& home, const std::vector<std::string>& args) {
  base::ChildSpec spec;
  spec.argv = {ZARNU_TOOLS_BINARY};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = offlineEnv(home, "/usr/bin:/bin");
  base::ChildRun run;
  base::Error err = base::RunChild(base::Background(), spec, &run);
  ASSERT_FALSE(err) << args[0] << " " << args[1] << ": " << err.message() << "\n" << run.err_tail;
}

// Writes bin/zarnu-tools: the built tool, but a command for which the shell
// condition `hold` holds first waits for the file go; with consume it takes
// the file away, so that each release lets one such command go. The shell
// lines of before_exec run last, just before the tool.
inline void writeHoldingWrapper(const std::string& bin, const std::string& hold, const std::string& go, bool consume,
                                const std::string& before_exec = "") {
  ASSERT_FALSE(base::MkdirAll(bin, 0755));
  {
    std::ofstream wrapper(bin + "/zarnu-tools");
    wrapper << "#!/bin/sh\nif " << hold << "; then\n  while [ ! -e '" << go << "' ]; do sleep 0.1; done\n"
            << (consume ? "  rm -f '" + go + "'\n" : "") << "fi\n"
            << before_exec << "exec '" << ZARNU_TOOLS_BINARY << "' \"$@\"\n";
  }
  std::filesystem::permissions(bin + "/zarnu-tools", std::filesystem::perms::owner_all);
}

// The program at width x height in tmux, in home (its config names the mock
// provider and projects_root, then the JSON members config_more), with bin
// first on PATH; with no_daemon it runs without looking for a daemon.
inline std::unique_ptr<loop::TmuxSession> startProgram(const std::string& home, const std::string& projects_root,
                                                       const std::string& bin, int width, int height,
                                                       bool no_daemon = true, const std::string& config_more = "") {
  EXPECT_FALSE(base::MkdirAll(home + "/.zarnu", 0700));
  std::ofstream(home + "/.zarnu/config.json")
      << R"({"provider": "mock", "onboarding_complete": true, "projects_root": ")" << projects_root << "\""
      << (config_more.empty() ? "" : ", " + config_more) << "}";
  std::vector<std::string> args;
  if (no_daemon) args.push_back("--no-daemon");
  auto tmux = std::make_unique<loop::TmuxSession>(programInTmux(home, bin + ":/usr/bin:/bin", args, width, height));
  EXPECT_TRUE(tmux->ok());
  return tmux;
}

}  // namespace tui::cmd

#endif  // ZARNU_TUI_CMD_ZARNU_TUI_PROJECT_TESTING_H_
