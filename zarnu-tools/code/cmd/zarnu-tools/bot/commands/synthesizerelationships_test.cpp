/*
 * Runs the relationship command from start to finish on a small imported screenplay and judges it
 * by three traces: the requests the scripted provider recorded, the captured log text and the
 * files left in the package. The screenplay gives one pair weight 2 and one pair weight 1, so the
 * default minimum of 2 sends them down different paths. Each run gets a new log, but requests and
 * files carry over within a test. A test that counts them after a further run therefore clears
 * them first, or relies on what the earlier run left.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/synthesizerelationships.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/fileio.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/tempdir_testing.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/analyzeall_testing.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/packagerun_testing.h"
#include "zarnu-tools/code/src/common/logging/capture_testing.h"
#include "zarnu-tools/code/src/graph/fixture_testing.h"
#include "zarnu-tools/code/src/parser/testdata_testing.h"

namespace tools::botcmd::commands {
namespace {

namespace fs = std::filesystem;

// Answers every synthesis request with answer.
class scriptedSynthesisProvider : public testing::RecordingProvider {
 public:
  // Public so that a test can change the answer between runs. The default fills trajectory,
  // confidence and relationship_arc, without which the command rejects an answer.
  std::string text =
      R"({"relationship_type":"allies","trajectory":"closer","turning_points":[],"emotional_dynamics":["trust"],)"
      R"("conflict_patterns":[],"relationship_arc":{"beginning":"strangers","middle":"work","end":"friends"},)"
      R"("evidence_scene_ids":[],"confidence":"high"})";

 protected:
  // Reads text at call time and ignores the request, so a changed answer takes effect from the
  // next call on.
  base::Result<std::string> answer(const testing::Request&) override { return text; }
};

// ANN and BOB share two scenes, ANN and CAL one.
constexpr char kThree[] =
    "Title: Three\n\n"
    "INT. HALL - DAY\n\nANN\nHello.\n\nBOB\nHi.\n\n"
    "INT. YARD - DAY\n\nANN\nAgain.\n\nBOB\nYes.\n\n"
    "INT. ROOF - NIGHT\n\nANN\nLook.\n\nCAL\nStars.\n\n";

class SynthesizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    provider_ = std::make_shared<scriptedSynthesisProvider>();
    deps_ = testTable(provider_);
    pkg_ = graph::ImportFountain(dir_.path(), "three", kThree);
  }

  // The imported package has no scene analysis, so a run without --allow-incomplete is refused;
  // that is why the flag is added by default. The new capture writer means log() speaks for the
  // latest run only.
  base::Error run(std::vector<std::string> args, bool allow_incomplete = true) {
    if (allow_incomplete) args.insert(args.begin(), "--allow-incomplete");
    log_ = std::make_shared<logging::CaptureWriter>();
    return testing::RunCommand<SynthesizeRelationshipsCommand>(deps_, args, log_);
  }
  // Valid only after the first run, because log_ is null until then.
  std::string log() const { return log_->Text(); }
  // Returns file contents, not paths. They are sorted because a directory iterator promises no
  // order, and two runs could not be compared otherwise. A missing folder gives an empty list.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    const std::string dir = pkg_ + "/analysis/relationships/synthesis";
    if (!fs::exists(dir)) return out;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) out.push_back(*base::ReadFile(e.path().string()));
    std::sort(out.begin(), out.end());
    return out;
  }
  // The synthesis file of the pair whose ids contain both names' ids.
  std::string pairFile(bool with_bob) const {
    // The choice rests on the skip marker, not on names: true returns the first file without the
    // marker, false the first file with it. That picks out one pair only while the package holds
    // one file of each kind, as it does at the default minimum.
    for (const std::string& f : files()) {
      if ((f.find("\"skipped\": true") == std::string::npos) == with_bob) return f;
    }
    return "";
  }

  base::ScopedTempDir dir_;
  std::string pkg_;
  std::shared_ptr<scriptedSynthesisProvider> provider_;
  std::shared_ptr<Dependencies> deps_;
  std::shared_ptr<logging::CaptureWriter> log_;
};

TEST_F(SynthesizeTest, SynthesizesStrongPairsAndSkipsWeakOnes) {
  ASSERT_FALSE(run({pkg_}));
  EXPECT_NE(log().find("Synthesizing 2 relationship edges..."), std::string::npos) << log();
  EXPECT_NE(log().find("Relationship synthesis complete: 1 synthesized, 1 below weight cutoff, 0 already present, "
                       "0 failed"),
            std::string::npos)
      << log();
  // Only ANN and BOB cost a model call; the skip record for ANN and CAL is written without one.
  ASSERT_EQ(provider_->requests.size(), 1u);
  // The system prompt the relationship-synthesis entry names, and its schema.
  base::Result<std::string> system = base::ReadFile(
      parser::RepoPath("zarnu-tools/code/src/bot/prompts/tree/system-prompts/relationship-synthesis-v1.md"));
  ASSERT_TRUE(system.ok());
  EXPECT_FALSE(provider_->requests[0].system.empty());
  // Searching the file for just the first 40 characters of the sent prompt keeps the check
  // independent of whatever else surrounds the prompt text in the file.
  EXPECT_NE(system->find(provider_->requests[0].system.substr(0, 40)), std::string::npos);
  EXPECT_NE(provider_->requests[0].schema.find("relationship_type"), std::string::npos);
  EXPECT_NE(provider_->requests[0].user.find("Three"), std::string::npos);
  const std::string skip = pairFile(false);
  EXPECT_NE(skip.find("\"reason\": \"co-appearance weight 1 is below the minimum of 2\""), std::string::npos) << skip;
  EXPECT_NE(skip.find("\"min_weight\": 2"), std::string::npos);
  EXPECT_NE(pairFile(true).find("\"relationship_type\": \"allies\""), std::string::npos);

  // A second run finds both files; --force writes both again.
  provider_->requests.clear();
  ASSERT_FALSE(run({pkg_}));
  EXPECT_TRUE(provider_->requests.empty());
  // A skip record counts as already present too, so the weak pair moves from "below weight cutoff"
  // to the present count, giving 2 and not 1.
  EXPECT_NE(log().find("0 synthesized, 0 below weight cutoff, 2 already present, 0 failed"), std::string::npos);
  provider_->text = std::string(provider_->text).replace(provider_->text.find("allies"), 6, "rivals");
  ASSERT_FALSE(run({"--force", pkg_}));
  // The list was cleared before the second run, which added nothing, so this one request belongs
  // to the forced run. The weak pair is written again without a call.
  EXPECT_EQ(provider_->requests.size(), 1u);
  EXPECT_NE(pairFile(true).find("\"relationship_type\": \"rivals\""), std::string::npos);
}

TEST_F(SynthesizeTest, UnanalysedScenesAreRefused) {
  const std::string& pkg = pkg_;
  base::Error err = run({pkg}, false);
  ASSERT_TRUE(err);
  // The refusal has to come before any model call, which the empty request list below confirms.
  EXPECT_NE(err.message().find("upstream analysis is not ready: "), std::string::npos) << err.message();
  EXPECT_NE(err.message().find("Relationship synthesis analysis depends on scene analysis"), std::string::npos)
      << err.message();
  EXPECT_TRUE(provider_->requests.empty());
}

TEST_F(SynthesizeTest, MinimumWeight) {
  struct Case {
    std::vector<std::string> flags;
    size_t calls;
    const char* counts;
  };
  // The pairs weigh 2 and 1. A minimum of 0 lets both through, 5 lets neither through, and -1
  // gives the same split as the default of 2.
  const Case cases[] = {
      {{"--min-weight", "0"}, 2, "2 synthesized, 0 below"},
      {{"--min-weight", "-1"}, 1, "1 synthesized, 1 below"},
      {{"--min-weight", "5"}, 0, "0 synthesized, 2 below"},
      {{"--min-weight=5"}, 0, "0 synthesized, 2 below"},
  };
  std::vector<std::string> five;
  for (const Case& c : cases) {
    // Files left by the previous case would count as already present and hide the effect of the
    // new minimum.
    fs::remove_all(pkg_ + "/analysis/relationships/synthesis");
    provider_->requests.clear();
    std::vector<std::string> args = c.flags;
    args.push_back(pkg_);
    ASSERT_FALSE(run(args)) << base::Join(c.flags, " ");
    EXPECT_EQ(provider_->requests.size(), c.calls) << base::Join(c.flags, " ");
    EXPECT_NE(log().find(c.counts), std::string::npos) << base::Join(c.flags, " ") << log();
    if (c.calls == 0) {
      // The first case with minimum 5 stores its files and the second must match them in full,
      // which works only while skip records hold nothing that changes from run to run, such as a
      // time.
      if (five.empty()) {
        five = files();
      } else {
        EXPECT_EQ(files(), five);  // the next argument and "=" are the same
      }
    }
  }
  ASSERT_EQ(five.size(), 2u);
  EXPECT_NE(five[0].find("\"min_weight\": 5"), std::string::npos);
}

TEST_F(SynthesizeTest, FailedPairsAndWriteFailures) {
  // Three unusable answers: the pair fails, has no file, the run succeeds.
  provider_->text = R"({"relationship_type":"allies"})";
  ASSERT_FALSE(run({pkg_}));
  // One pair is tried three times; the weak pair adds no request.
  EXPECT_EQ(provider_->requests.size(), 3u);
  EXPECT_NE(log().find("synthesis missing required fields: trajectory, confidence, relationship_arc"),
            std::string::npos)
      << log();
  EXPECT_NE(log().find("1 below weight cutoff, 0 already present, 1 failed"), std::string::npos) << log();
  // The one file left is the weak pair's skip record.
  EXPECT_EQ(files().size(), 1u);

  // A file that cannot be written stops the run without a completion line.
  const std::string dir = pkg_ + "/analysis/relationships/synthesis";
  // Puts a directory of the same name in place of each file. The child directory keeps it from
  // being empty, so neither opening it as a file nor renaming a file over it can succeed.
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    fs::remove(e.path());
    fs::create_directories(e.path().string() + "/blocked");
  }
  base::Error err = run({"--force", pkg_});
  ASSERT_TRUE(err);
  // A reverse search limited to position 0 matches only at the start, so this checks the prefix.
  EXPECT_EQ(err.message().rfind("Execute: WriteSynthesis: ", 0), 0u) << err.message();
  EXPECT_EQ(log().find("Relationship synthesis complete"), std::string::npos);
}

TEST_F(SynthesizeTest, RunFlagRefusalsAndLonePackages) {
  for (const char* flag : {"--no-save", "--workers"}) {
    base::Error err = run({flag, "2", pkg_});
    ASSERT_TRUE(err) << flag;
    EXPECT_EQ(err.message().rfind("Execute: ", 0), 0u) << err.message();
  }
  EXPECT_TRUE(provider_->requests.empty());
  // ANN and BOB never share a scene here, so there is no pair at all, and the run must still
  // succeed. Assigning pkg_ also points files() at the new package.
  pkg_ = graph::ImportFountain(dir_.path(), "alone",
                               "Title: Alone\n\nINT. A - DAY\n\nANN\nHi.\n\nINT. B - DAY\n\nBOB\nHo.\n\n");
  ASSERT_FALSE(run({pkg_}));
  EXPECT_NE(log().find("Synthesizing 0 relationship edges..."), std::string::npos);
  EXPECT_NE(log().find("0 synthesized, 0 below weight cutoff, 0 already present, 0 failed"), std::string::npos);
  EXPECT_TRUE(files().empty());
}

}  // namespace
}  // namespace tools::botcmd::commands
