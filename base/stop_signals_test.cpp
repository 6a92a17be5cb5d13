#include "base/stop_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "base/process_testing.h"
#include "base/tempdir_testing.h"

namespace base {
namespace {

using namespace std::chrono_literals;

// The pids a file lists, one a line.
std::vector<pid_t> pidsIn(const std::string& path) {
  std::vector<pid_t> pids;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) pids.push_back(std::stoi(line));
  }
  return pids;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The helper runs a child that ends on SIGTERM, one that ignores it and,
// on its main thread, short children one after another; a signal ends it.
TEST(StopChildrenOnSignals, TheProgramEndsByTheSignalAndLeavesNoChild) {
  struct Case {
    const char* name;
    std::vector<int> sent;
    bool ignore_hup;
    int ended_by;
  } cases[] = {
      {"SIGTERM", {SIGTERM}, false, SIGTERM},
      {"SIGINT", {SIGINT}, false, SIGINT},
      {"SIGHUP", {SIGHUP}, false, SIGHUP},
      // Under nohup a hang-up stays ignored: only the SIGTERM after it ends
      // the program.
      {"SIGHUP ignored", {SIGHUP, SIGTERM}, true, SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    std::vector<std::string> argv = {CHILD_STOP_HELPER, dir.path(), "200"};
    if (c.ignore_hup) argv.push_back("ignore-hup");
    InteractiveChild helper(argv);
    ASSERT_TRUE(helper.started());
    ASSERT_EQ(helper.ReadLine(60s), "ready");
    std::vector<pid_t> children = pidsIn(dir.path() + "/plain");
    std::vector<pid_t> stubborn = pidsIn(dir.path() + "/stubborn");
    ASSERT_EQ(children.size(), 1u);
    ASSERT_EQ(stubborn.size(), 1u);
    children.push_back(stubborn[0]);

    for (int sig : c.sent) ASSERT_EQ(::kill(helper.pid(), sig), 0);
    int status = helper.Wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.ended_by);
    EXPECT_FALSE(exists(dir.path() + "/returned")) << "a RunChild call went on after the stop";
    for (pid_t late : pidsIn(dir.path() + "/late")) children.push_back(late);
    for (pid_t pid : children) EXPECT_TRUE(ProcessGone(pid)) << pid;
  }
}

// Under a deferral the first signal stops nothing: the child runs to its
// end, the program goes on until the deferral goes and only then ends by
// the signal. A second signal ends it at once, the child stopped.
TEST(StopDeferral, TheFirstSignalWaitsForTheWorkASecondStopsIt) {
  struct Case {
    const char* name;
    std::vector<int> sent;  // each taken before the next is sent
    int ended_by;           // 0: exit status 0
    bool child_finished;
  } cases[] = {
      {"no signal", {}, 0, true},
      {"SIGINT", {SIGINT}, SIGINT, true},
      {"SIGTERM", {SIGTERM}, SIGTERM, true},
      {"SIGHUP", {SIGHUP}, SIGHUP, true},
      {"a second signal", {SIGINT, SIGTERM}, SIGTERM, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    InteractiveChild helper({CHILD_STOP_HELPER, dir.path(), "200", "deferred"});
    ASSERT_TRUE(helper.started());
    ASSERT_EQ(helper.ReadLine(60s), "ready");
    const std::vector<pid_t> child = pidsIn(dir.path() + "/deferred");
    ASSERT_EQ(child.size(), 1u);
    for (size_t i = 0; i < c.sent.size(); ++i) {
      ASSERT_EQ(::kill(helper.pid(), c.sent[i]), 0);
      if (i == 0) {
        // The note says the stop waits.
        EXPECT_EQ(helper.ReadLine(60s),
                  "child_stop_helper_main: stopping once the child has ended (a second signal stops it at once)");
      } else {
        ASSERT_TRUE(SignalTaken(helper.pid(), c.sent[i]));
      }
    }
    if (c.child_finished) {
      EXPECT_EQ(::kill(child[0], 0), 0) << "a stop went through the deferral";
      std::ofstream(dir.path() + "/go") << "go\n";
    }
    const int status = helper.Wait();
    if (c.ended_by == 0) {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), c.ended_by);
    }
    EXPECT_EQ(exists(dir.path() + "/done"), c.child_finished);
    EXPECT_EQ(exists(dir.path() + "/returned"), c.child_finished);
    EXPECT_EQ(exists(dir.path() + "/past"), c.ended_by == 0);
    EXPECT_TRUE(ProcessGone(child[0]));
  }
}

}  // namespace
}  // namespace base
