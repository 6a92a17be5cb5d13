// The built program, run as a child the way the daemon and the terminal UI
// run it.
#include <gtest/gtest.h>

#include <sstream>

#include "base/child.h"
#include "base/context.h"
#include "base/tempdir_testing.h"

namespace tools::cmd {
namespace {

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

Outcome runTool(const std::vector<std::string>& args, const std::string& dir = "") {
  base::ChildSpec spec;
  spec.argv = {ZARNU_TOOLS_BINARY};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.dir = dir;
  spec.keep_stderr = true;
  base::ChildRun run;
  (void)base::RunChild(base::Background(), spec, &run);
  return Outcome{run.code, run.out, run.err};
}

std::string sourceRevision() {
  base::ChildSpec spec;
  spec.argv = {"git", "-C", ZARNU_SOURCE_DIR, "rev-parse", "HEAD"};
  base::ChildRun run;
  if (base::RunChild(base::Background(), spec, &run)) return "";
  while (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
  return run.out;
}

TEST(ProgramTest, VersionCarriesTheCheckoutsCommit) {
  Outcome v = runTool({"--version"});
  EXPECT_EQ(v.code, 0);
  std::istringstream words(v.out);
  std::string name, version;
  words >> name >> version;
  EXPECT_EQ(name, "zarnu-tools");
  EXPECT_EQ(version, "0.84.0");
  const std::string revision = sourceRevision();
  if (revision.empty()) {
    EXPECT_EQ(v.out.find("commit:"), std::string::npos) << v.out;
  } else {
    EXPECT_NE(v.out.find("(commit: " + revision + ", built: "), std::string::npos) << v.out;
  }
  EXPECT_EQ(v.out.back(), '\n');
  EXPECT_EQ(std::count(v.out.begin(), v.out.end(), '\n'), 1);
}

TEST(ProgramTest, UnknownWordAndStatus) {
  Outcome bad = runTool({"frobnicate"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.err, "✗ unknown subcommand: frobnicate\n");
  EXPECT_EQ(bad.out.rfind("zarnu-tools - Screenplay Analysis Framework\n", 0), 0u);
}

}  // namespace
}  // namespace tools::cmd
