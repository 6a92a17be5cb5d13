/*
 * Runs the git program for tests and reads and writes their files. Git's environment is built from
 * nothing but the list given here, so results do not hang on the machine's settings.
 */
#include "zarnu-tools/code/src/gitplane/git_testing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/child.h"
#include "base/context.h"

namespace tools::gitplane {

std::string TestGit(const std::string& dir, const std::vector<std::string>& args, bool may_fail) {
  base::ChildSpec spec;
  spec.argv = {"git", "-C", dir};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = std::vector<std::string>{"PATH=/usr/bin:/bin",    "HOME=" + dir,
                                      "GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=/dev/null",
                                      "GIT_AUTHOR_NAME=t",     "GIT_AUTHOR_EMAIL=t@localhost",
                                      "GIT_COMMITTER_NAME=t",  "GIT_COMMITTER_EMAIL=t@localhost"};
  // Kept for the failure message and the returned text below.
  spec.keep_stderr = true;
  base::ChildRun run;
  base::Error err = base::RunChild(base::Background(), spec, &run);
  if (!may_fail) {
    // An EXPECT lets the test go on, so the caller still receives the "failed: " string.
    EXPECT_FALSE(err) << (args.empty() ? "" : args.front()) << ": " << run.err;
  }
  if (err) return "failed: " + run.err;
  while (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
  return run.out;
}

void WriteTestFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // Opening for output empties an existing file first, so the new bytes replace the old ones.
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadTestFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace tools::gitplane
