// The test support that ends a child with everything it started.
#include "base/process_testing.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace base {
namespace {

TEST(KillProcessTreeTest, EndsEveryDescendantWhateverItsGroupOrSession) {
  // A child that starts a program in a session of its own and one two
  // levels down in a group of its own, says their pids, and waits.
  InteractiveChild child({"/bin/sh", "-c",
                          "setsid sleep 600 </dev/null >/dev/null & echo $!\n"
                          "sh -c 'set -m; sleep 600 </dev/null >/dev/null & echo $!; wait' &\n"
                          "wait\n"});
  ASSERT_TRUE(child.started());
  std::vector<pid_t> below;
  for (int i = 0; i < 2; ++i) {
    std::optional<std::string> line = child.ReadLine(std::chrono::seconds(20));
    ASSERT_TRUE(line) << "the child did not say its programs' pids";
    below.push_back(static_cast<pid_t>(std::stol(*line)));
  }
  KillProcessTree(child.pid());
  EXPECT_EQ(WTERMSIG(child.Wait()), SIGKILL);
  for (pid_t p : below) EXPECT_TRUE(ProcessGone(p)) << p;
}

}  // namespace
}  // namespace base
