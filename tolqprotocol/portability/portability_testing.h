// Test support of the package's portability: a fixture whose HOME is a
// fresh folder, so that neither the user's Git configuration nor another
// test's reaches the commands under test, and whose TMPDIR is a folder in
// it, so that what the programs Git runs leave there (Git LFS's folder for
// its SSH connection, when a push is stopped under it) goes with the test.
// For tests only; not thread-safe.
#ifndef TOLQPROTOCOL_PORTABILITY_PORTABILITY_TESTING_H_
#define TOLQPROTOCOL_PORTABILITY_PORTABILITY_TESTING_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/tempdir_testing.h"
#include "tolqprotocol/git/git_testing.h"

namespace tolq::porttest {

// The names in dir that begin with prefix (leftover temporary folders).
std::vector<std::string> Leftovers(const std::string& dir, const std::string& prefix);

class GitHomeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The fresh HOME of this test.
  const std::string& home() const { return home_.path(); }

 private:
  base::ScopedTempDir home_;
  std::unique_ptr<gittest::ScopedEnv> env_;
  std::unique_ptr<gittest::ScopedEnv> tmp_env_;
};

}  // namespace tolq::porttest

#endif  // TOLQPROTOCOL_PORTABILITY_PORTABILITY_TESTING_H_
