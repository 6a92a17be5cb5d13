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

}  // namespace
}  // namespace base
