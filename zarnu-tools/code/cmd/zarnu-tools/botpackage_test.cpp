// The package-level bot commands through the built program (coverage-report,
// premise, synthesize-relationships), over the sample screenplay imported
// and analysed with the mock provider as the daemon's analysis jobs do.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "base/fileio.h"
#include "base/format.h"
#include "base/tempdir_testing.h"
#include "zarnu-tools/code/cmd/zarnu-tools/child_testing.h"

namespace tools::cmd {
namespace {

namespace fs = std::filesystem;
using Outcome = ChildOutcome;

const std::string kPromptTree = std::string(ZARNU_SOURCE_DIR) + "/zarnu-tools/code/src/bot/prompts/tree";

// One sample package, imported and analysed once for the suite.
class BotPackageTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new base::ScopedTempDir();
    home_ = tmp_->path() + "/home";
    work_ = tmp_->path() + "/work";
    fs::create_directories(home_);
    fs::create_directories(work_);
    pkg_ = work_ + "/sample.tolq";
    Outcome imported = run({"parser", "parse", "--output", pkg_,
                            std::string(ZARNU_SOURCE_DIR) + "/samples/the-kestrel-frequency.fountain"});
    ASSERT_EQ(imported.code, 0) << imported.err;
    for (const char* kind : {"analyze-all-scenes", "analyze-all-characters", "analyze-all-locations"}) {
      Outcome o = run({"bot", kind, "--provider", "mock", pkg_});
      ASSERT_EQ(o.code, 0) << kind << ": " << o.err;
    }
  }
  static void TearDownTestSuite() { delete tmp_; }

  static Outcome run(std::vector<std::string> args, std::map<std::string, std::string> extra = {}) {
    args.insert(args.begin(), ZARNU_TOOLS_BINARY);
    std::map<std::string, std::string> env = {
        {"HOME", home_}, {"ZARNU_HOME", ""}, {"NO_COLOR", "1"}, {"ZARNU_PROMPTS_DIR", kPromptTree}};
    for (auto& [k, v] : extra) env[k] = v;
    return runProgram(args, work_, env);
  }

  static base::ScopedTempDir* tmp_;
  static std::string home_, work_, pkg_;
};

base::ScopedTempDir* BotPackageTest::tmp_ = nullptr;
std::string BotPackageTest::home_, BotPackageTest::work_, BotPackageTest::pkg_;

TEST_F(BotPackageTest, SynthesizeRelationshipsWithTheMock) {
  const std::string dir = pkg_ + "/analysis/relationships/synthesis";
  fs::remove_all(dir);
  Outcome o = run({"bot", "synthesize-relationships", "--provider", "mock", pkg_});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "");
  // The mock cannot write a synthesis: every pair sharing two scenes or more
  // fails after three answers and has no file; weaker pairs get skip records.
  size_t skipped = 0;
  if (fs::exists(dir)) {
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
      const std::string f = *base::ReadFile(e.path().string());
      EXPECT_NE(f.find("\"skipped\": true"), std::string::npos) << e.path();
      EXPECT_NE(f.find("is below the minimum of 2"), std::string::npos) << e.path();
      ++skipped;
    }
  }
  EXPECT_GT(skipped, 0u);
  EXPECT_NE(o.err.find("after 3 attempts"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find(base::Sprintf("Relationship synthesis complete: 0 synthesized, %d below weight cutoff, "
                                     "0 already present, ",
                                     skipped)),
            std::string::npos)
      << o.err;
  EXPECT_EQ(o.err.find(", 0 failed"), std::string::npos) << o.err;
}

}  // namespace
}  // namespace tools::cmd
