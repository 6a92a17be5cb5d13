/*
 * Runs whole assemblies against a small imported package in a temporary folder and compares the
 * returned report with the bytes on disk. A fixed clock, a counting random source and a UTC time
 * zone make ids and times predictable, so a test can tell a reused report from a rebuilt one. A
 * fake synthesizer stands in for the model and records what it was asked. Failures are provoked
 * through that fake, a failing random source, a cancelled context, an absent package and a file
 * system that refuses one call.
 */
#include "zarnu-tools/code/src/bot/coverage/assemble.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "base/context.h"
#include "base/fault_fs_testing.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/store/paths.h"
#include "zarnu-tools/code/src/bot/coverage/fixture_testing.h"
#include "zarnu-tools/code/src/graph/fixture_testing.h"
#include "zarnu-tools/code/src/tolq/package.h"

namespace tools::bot::coverage {
namespace {

using testing::ReadBytes;

// Later than every file the tests write, so that a stored report is fresh.
constexpr int64_t kAt = 1893456000;  // 2030-01-01T00:00:00Z

// A synthesizer that answers one fixed result or error and counts its calls.
class FakeSynthesizer final : public LLMSynthesizer {
 public:
  // The interface method is const, so the call count and the last input are mutable members. Both
  // are recorded before the failure branch, so a failing call is counted too.
  base::Result<SynthesisResult> Synthesize(const base::Context&, const SynthesisInput& input) const override {
    ++calls;
    seen = input;
    if (fail) return base::Error::New("model unavailable");
    return result;
  }
  SynthesisResult result;
  bool fail = false;
  mutable int calls = 0;
  mutable SynthesisInput seen;
};

SynthesisResult goodResult() {
  SynthesisResult r;
  r.Logline = "A keeper waits for a ship.";
  r.Synopsis = "Mara keeps the light.";
  r.Genre = "drama";
  r.Tone = "quiet";
  r.Strengths = {"restraint"};
  r.Concerns = {"slow"};
  r.Verdict.Recommendation = "consider";
  return r;
}

// Each test gets its own folder and a fresh import of the two-scene story, so no stored report
// leaks from one test into another. utc_ holds the time zone for the life of the test, which is
// why generated_at can be compared with a literal ending in "Z".
class AssembleTest : public ::testing::Test {
 protected:
  void SetUp() override { pkg_ = testing::Import(dir_.path(), "two", testing::kTwoScenes); }

  // Returns a new value each time, so a test can change one field without affecting its other
  // assemblies. No synthesizer is set, which makes the deterministic report the default.
  AssembleOptions options() const {
    AssembleOptions o;
    o.Clock = testing::FixedClock(kAt);
    o.Random = testing::CountingRandom(1);
    return o;
  }
  std::string reportPath() const { return tolqpkg::CoverageReportPath(pkg_); }

  base::ScopedTempDir dir_;
  std::string pkg_;
  testing::ScopedTZ utc_{"UTC"};
};

TEST_F(AssembleTest, BuildsWritesAndReturnsWithoutAStoredReport) {
  testing::WriteEveryAnalysis(pkg_);
  base::Result<CoverageReport> r = AssembleCoverageReport(base::Background(), pkg_, options());
  ASSERT_TRUE(r.ok()) << r.error().message();
  // The source yields the bytes 01 to 10 in hex, and two of them are changed for a version-4 UUID:
  // the seventh, 07, becomes 47 to carry the version, and the ninth, 09, becomes 89 to carry the
  // variant.
  EXPECT_EQ(r->report_id, "01020304-0506-4708-890a-0b0c0d0e0f10");
  EXPECT_EQ(r->generated_at, "2030-01-01T00:00:00Z");
  EXPECT_EQ(r->source_path, pkg_ + "/story/screenplay.json");
  EXPECT_EQ(r->prompt_version, "1.0.0");  // an empty option records the current version
  EXPECT_EQ(r->source_hash.size(), 64u);
  EXPECT_TRUE(r->incomplete_sections.empty());
  EXPECT_TRUE(r->warnings.empty());  // no synthesis, no grounding warnings
  EXPECT_EQ(r->logline.source, "none");
  EXPECT_EQ(r->structure.scene_count.value, 2);
  // What the caller receives and what a later reader loads must be the same report, byte for byte.
  EXPECT_EQ(ReadBytes(reportPath()), *EncodeReport(*r));
  struct stat st;
  ASSERT_EQ(stat(reportPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(AssembleTest, AFreshStoredReportIsReturnedUnchanged) {
  testing::WriteEveryAnalysis(pkg_);
  base::Result<CoverageReport> first = AssembleCoverageReport(base::Background(), pkg_, options());
  ASSERT_TRUE(first.ok());
  const std::string bytes = ReadBytes(reportPath());
  FakeSynthesizer synth;
  synth.result = goodResult();
  AssembleOptions o = options();
  o.Synthesizer = &synth;
  // The random source and the clock both differ from the first assembly, so an unwanted rebuild
  // would show up in the id and in the file's bytes.
  o.Random = testing::CountingRandom(100);
  o.Clock = testing::FixedClock(kAt + 3600);
  base::Result<CoverageReport> again = AssembleCoverageReport(base::Background(), pkg_, o);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(synth.calls, 0);
  EXPECT_EQ(again->report_id, first->report_id);
  EXPECT_EQ(again->logline.source, "none");  // still deterministic
  EXPECT_EQ(ReadBytes(reportPath()), bytes);

  // Forced: rebuilt with the narrative and a new id.
  o.Force = true;
  base::Result<CoverageReport> forced = AssembleCoverageReport(base::Background(), pkg_, o);
  ASSERT_TRUE(forced.ok()) << forced.error().message();
  EXPECT_EQ(synth.calls, 1);
  EXPECT_NE(forced->report_id, first->report_id);
  EXPECT_EQ(forced->logline.source, "llm");
}

TEST_F(AssembleTest, AStoredReportThatIsNotJSONIsRebuilt) {
  testing::WriteEveryAnalysis(pkg_);
  // The loader reports undecodable content as an error, yet the assembly has to carry on and
  // replace the file; otherwise one damaged report would block the package until someone forced a
  // rebuild.
  graph::WriteTestFile(reportPath(), "{not json");
  base::Result<CoverageReport> r = AssembleCoverageReport(base::Background(), pkg_, options());
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(ReadBytes(reportPath()), *EncodeReport(*r));
}

TEST_F(AssembleTest, MissingAnalysesBecomeSectionsAndWarnings) {
  tolqpkg::Model m = testing::Model(pkg_);
  ASSERT_EQ(m.scenes.size(), 2u);
  ASSERT_EQ(m.characters.size(), 1u);
  // Only the first of two scenes and all the locations are analysed. That leaves one scene and the
  // single character missing, so "locations" must not appear among the sections.
  testing::WriteAnalysis(pkg_, "scene", m.scenes[0].id, "first");
  for (const auto& l : m.locations) testing::WriteAnalysis(pkg_, "location", l.id, "place");
  base::Result<CoverageReport> r = AssembleCoverageReport(base::Background(), pkg_, options());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->incomplete_sections, (std::vector<std::string>{"scenes", "characters"}));
  EXPECT_EQ(r->warnings,
            (std::vector<std::string>{"missing analysis file for scene \"" + m.scenes[1].id + "\"",
                                      "missing analysis file for character \"" + m.characters[0].id + "\""}));
}

TEST_F(AssembleTest, GroundingGapsOfASynthesisComeLast) {
  testing::WriteEveryAnalysis(pkg_);
  FakeSynthesizer synth;
  synth.result = goodResult();
  AssembleOptions o = options();
  o.Synthesizer = &synth;
  o.Model = "m1";
  base::Result<CoverageReport> r = AssembleCoverageReport(base::Background(), pkg_, o);
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(synth.calls, 1);
  // One character: no co-appearance pair, no journey; both locations were
  // analysed.
  EXPECT_EQ(synth.seen.Missing, (std::vector<std::string>{"character-journey", "relationships"}));
  // The gaps are added to the sections as well as to the warnings. Every analysis file exists
  // here, so nothing from missing files precedes them.
  EXPECT_EQ(r->incomplete_sections, (std::vector<std::string>{"character-journey", "relationships"}));
  ASSERT_EQ(r->warnings.size(), 2u);
  EXPECT_EQ(r->warnings[0], "coverage synthesis was not grounded in: character-journey, relationships");
  EXPECT_EQ(r->warnings[1],
            "coverage synthesis grounding: 0 journeys, 0 synthesized relationships, 0 co-appearance relationships, "
            "2 locations");
  EXPECT_EQ(r->logline.value, "A keeper waits for a ship.");
  EXPECT_EQ(r->logline.model, "m1");

  // A synthesis whose grounding misses relationships and locations.
  SynthesisInput in;
  // Called directly with a report that already has entries, to show that the gaps are appended
  // after them and keep the order of Missing.
  in.Missing = {"relationships", "locations"};
  in.Counts.JourneysLoaded = 2;
  CoverageReport report;
  report.incomplete_sections = {"scenes"};
  report.warnings = {"w"};
  recordGroundingGaps(report, &in);
  EXPECT_EQ(report.incomplete_sections, (std::vector<std::string>{"scenes", "relationships", "locations"}));
  EXPECT_EQ(report.warnings,
            (std::vector<std::string>{"w", "coverage synthesis was not grounded in: relationships, locations",
                                      "coverage synthesis grounding: 2 journeys, 0 synthesized relationships, 0 "
                                      "co-appearance relationships, 0 locations"}));
  CoverageReport untouched;
  // A null input stands for a report made without a synthesis and must leave the report as it was.
  recordGroundingGaps(untouched, nullptr);
  EXPECT_TRUE(untouched.warnings.empty());
}

TEST_F(AssembleTest, NoScreenplayTextMeansNoSourceHash) {
  testing::WriteEveryAnalysis(pkg_);
  // The model can still be read without this text file, so the assembly succeeds and only the hash
  // is lost.
  ASSERT_TRUE(std::filesystem::remove(tolq::FountainPath(pkg_)));
  base::Result<CoverageReport> r = AssembleCoverageReport(base::Background(), pkg_, options());
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(r->source_hash.empty());
  // An empty hash drops the key from the JSON altogether instead of writing an empty string.
  EXPECT_EQ(ReadBytes(reportPath()).find("sourceHash"), std::string::npos);
}

TEST_F(AssembleTest, AFailedWriteIsTheLastWarning) {
  // One analysis is written and the rest left out on purpose: the report then has other warnings,
  // and the test can show that the write failure comes after them.
  testing::WriteAnalysis(pkg_, "scene", testing::Model(pkg_).scenes[0].id, "first");
  base::FaultInjectingFileSystem fs;
  // Starts as an error because the result is assigned inside the block below but examined after
  // it, once the real file system is back.
  base::Result<CoverageReport> r = base::Error::New("unset");
  {
    base::ScopedFileSystemForTesting use(fs);
    // Fails the first creation of a temporary file with a read-only error, so the write stops
    // before anything could be renamed into place.
    fs.FailCall(base::FsOp::kCreateTemp, 1, EROFS);
    r = AssembleCoverageReport(base::Background(), pkg_, options());
  }
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_FALSE(r->warnings.empty());
  // rfind with position 0 tests for a prefix. The text after it comes from the system error and is
  // left unchecked.
  EXPECT_EQ(r->warnings.back().rfind("coverage: persist report: write: cannot create temp file: ", 0), 0u)
      << r->warnings.back();
  EXPECT_EQ(r->warnings.front().rfind("missing analysis file for scene ", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(reportPath()));
}

TEST_F(AssembleTest, PromptVersionIsRecorded) {
  AssembleOptions o = options();
  o.PromptVersion = "1.1.0";
  base::Result<CoverageReport> r = AssembleCoverageReport(base::Background(), pkg_, o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->prompt_version, "1.1.0");
  // Made with another version, the stored report is stale at once.
  base::Result<std::pair<std::optional<CoverageReport>, bool>> stored = loadFreshReport(pkg_);
  // Three separate facts are checked: loading raised no error, a report was found, and it does not
  // count as fresh. A stale report is still handed back along with the false flag.
  ASSERT_TRUE(stored.ok());
  ASSERT_TRUE(stored->first.has_value());
  EXPECT_FALSE(stored->second);
}

TEST_F(AssembleTest, FailuresWriteNothing) {
  testing::WriteEveryAnalysis(pkg_);
  // A good report has to be on disk first, so that each failure below can be shown to leave its
  // bytes alone.
  ASSERT_TRUE(AssembleCoverageReport(base::Background(), pkg_, options()).ok());
  const std::string before = ReadBytes(reportPath());

  FakeSynthesizer synth;
  synth.fail = true;
  AssembleOptions o = options();
  // Without Force the report just stored would be fresh and returned at once, and none of the
  // failing steps would be reached.
  o.Force = true;
  o.Synthesizer = &synth;
  o.Random = testing::CountingRandom(50);
  base::Result<CoverageReport> r = AssembleCoverageReport(base::Background(), pkg_, o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "coverage: synthesize: model unavailable");
  EXPECT_EQ(ReadBytes(reportPath()), before);

  // With the synthesizer removed, the failing random source is the only thing left that can stop
  // the assembly.
  o.Synthesizer = nullptr;
  o.Random = testing::FailingRandom();
  r = AssembleCoverageReport(base::Background(), pkg_, o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "coverage: generate report id: entropy gone");
  EXPECT_EQ(ReadBytes(reportPath()), before);

  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  // A working random source again, so that the cancelled context alone explains the error.
  o.Random = testing::CountingRandom(50);
  r = AssembleCoverageReport(ctx, pkg_, o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("coverage: ", 0), 0u);
  // The prefix must wrap the cause, not replace it, so that callers can still recognise a
  // cancellation.
  EXPECT_TRUE(base::Is(r.error(), base::ErrCanceled()));

  r = AssembleCoverageReport(base::Background(), dir_.path() + "/none.tolq", o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("coverage: read the model: ", 0), 0u) << r.error().message();
  EXPECT_EQ(ReadBytes(reportPath()), before);
}

}  // namespace
}  // namespace tools::bot::coverage
