// Test support: the scripted stand-in of zarnu-tools (zarnud_fake_tools_main)
// with answers keyed by leading words and a log of every run. In this
// process the stand-in is steered through the environment (set while the
// object lives, for runners in the test); a daemon started by the test gets
// DaemonEnv, which also puts the stand-in first on its PATH under the name
// zarnu-tools. One per test; not thread-safe.
//
//   querytest::FakeTool fake(FAKE_TOOLS_BINARY);
//   fake.Answer("catalog list", R"({"prompts":[]})");
//   ... run the runner or the daemon ...
//   EXPECT_EQ(fake.Runs()[0].args, (query::Args{"catalog", "list"}));
#ifndef ZARNUD_INTERNAL_QUERY_FAKE_TOOLS_TESTING_H_
#define ZARNUD_INTERNAL_QUERY_FAKE_TOOLS_TESTING_H_

#include <memory>
#include <string>
#include <vector>

#include "base/env_testing.h"
#include "base/tempdir_testing.h"
#include "zarnud/internal/query/runner.h"

namespace zarnud::querytest {

// One run of the stand-in: its arguments and what it read on standard
// input.
struct FakeRun {
  query::Args args;
  std::string stdin_text;
};

class FakeTool {
 public:
  // binary is the built stand-in.
  explicit FakeTool(std::string binary);
  FakeTool(const FakeTool&) = delete;
  FakeTool& operator=(const FakeTool&) = delete;

  // Runs whose leading arguments are the words of key (blank-separated; the
  // longest key that matches wins) print out and err and exit with code.
  void Answer(const std::string& key, const std::string& out, const std::string& err = "", int code = 0);
  // Every run since the start or the last ClearRuns, in order.
  std::vector<FakeRun> Runs() const;
  // The runs whose leading arguments are the words of key.
  std::vector<FakeRun> RunsOf(const std::string& key) const;
  void ClearRuns();

  // The stand-in's path, and a folder holding it as "zarnu-tools".
  const std::string& binary() const { return binary_; }
  const std::string& bin_dir() const { return bin_dir_; }
  // The environment of a daemon that is to run the stand-in: the two
  // steering variables and PATH with bin_dir first.
  std::vector<std::string> DaemonEnv() const;

 private:
  std::string binary_;
  base::ScopedTempDir dir_;
  std::string answers_, log_, bin_dir_;
  std::unique_ptr<base::ScopedEnv> answers_env_, log_env_;
};

}  // namespace zarnud::querytest

#endif  // ZARNUD_INTERNAL_QUERY_FAKE_TOOLS_TESTING_H_
