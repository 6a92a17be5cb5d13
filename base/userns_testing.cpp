/*
 * Reruns the current test in a child process under new user and mount namespaces. An environment
 * variable marks the child, so the same call answers true there and the test body runs instead of
 * starting another child.
 */
#include "base/userns_testing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/child.h"

namespace base {

namespace {

// Set in the environment of the run inside the namespace.
constexpr char kInside[] = "ZARNU_TEST_IN_OWN_USER_NAMESPACE";

// Where the machine refuses the namespace: the test fails under CI, and is
// skipped elsewhere.
void refuseOrSkip(const std::string& why) {
  // FAIL and GTEST_SKIP return from the enclosing function, which must be void; hence this helper
  // apart from the bool function below.
  if (std::getenv("CI") != nullptr) FAIL() << "unshare -U -r -m is refused: " << why;
  GTEST_SKIP() << "unshare -U -r -m is refused here: " << why;
}

}  // namespace

bool InOwnUserNamespace() {
  if (std::getenv(kInside) != nullptr) return true;
  ChildSpec probe;
  probe.argv = {"unshare", "-U", "-r", "-m", "true"};
  probe.keep_stderr = true;
  ChildRun probed;
  if (Error refused = RunChild(Background(), probe, &probed); refused || probed.code != 0) {
    refuseOrSkip(refused ? refused.message() : probed.err_tail);
    return false;
  }
  // Null outside a running test, so the caller must be inside one.
  const testing::TestInfo* me = testing::UnitTest::GetInstance()->current_test_info();
  ChildSpec again;
  again.argv = {"unshare",
                "-U",
                "-r",
                "-m",
                std::filesystem::read_symlink("/proc/self/exe").string(),
                std::string("--gtest_filter=") + me->test_suite_name() + "." + me->name()};
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back(std::string(kInside) + "=1");
  again.env = env;
  again.merge_stderr = true;
  ChildRun run;
  if (Error err = RunChild(Background(), again, &run); err || run.code != 0) {
    ADD_FAILURE() << "the run in its own namespace: " << (err ? err.message() : "") << "\n" << run.out;
  }
  return false;
}

}  // namespace base
