/*
 * Runs the coverage and premise commands against a freshly imported two-scene package and checks
 * their errors, their output streams and the stored report. The fixture wraps two openers of the
 * dependency table, so a test can count provider openings and swap the prompt registry while the
 * rest of the table stays as built. A counting mock shows separately whether an opened provider
 * was called. Together the two counters pin the order of steps: argument checks, first-pass gate
 * and prompt loading come before a provider is opened.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/coveragereport.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/fileio.h"
#include "base/format.h"
#include "base/tempdir_testing.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/analyzeall_testing.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/packagerun_testing.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/premise.h"
#include "zarnu-tools/code/src/bot/mock/mockprovider.h"
#include "zarnu-tools/code/src/bot/mockregistry.h"
#include "zarnu-tools/code/src/common/logging/capture_testing.h"
#include "zarnu-tools/code/src/graph/fixture_testing.h"

namespace tools::botcmd::commands {
namespace {

namespace fs = std::filesystem;

// The mock's answers, counted.
class countingMock : public tools::bot::mock::MockProvider {
 public:
  int calls = 0;
  base::Result<std::string> Call(const base::Context& ctx, std::string_view system, std::string_view user,
                                 std::string_view schema) override {
    // Counted before forwarding, so a call that then fails is counted too.
    ++calls;
    return tools::bot::mock::MockProvider::Call(ctx, system, user, schema);
  }
};

// Two scene headings, so the gate reports "2 scenes have no analysis"; the title is what the
// summary line must print. Changing either means changing the expected texts below.
constexpr char kScript[] =
    "Title: Two Rooms\n\n"
    "INT. HALL - DAY\n\nANN\nHello.\n\nBOB\nHi.\n\n"
    "EXT. YARD - NIGHT\n\nANN\nAgain.\n\n";

class PackageCommandTest : public ::testing::Test {
 protected:
  // The table's own openers are copied out before the slots are overwritten. The wrappers call
  // those copies; reading the slot again from inside a wrapper would call the wrapper itself
  // without end.
  void SetUp() override {
    mock_ = std::make_shared<countingMock>();
    deps_ = testTable(mock_);
    Dependencies::OpenProviderFunc open = deps_->OpenProvider;
    deps_->OpenProvider = [this, open](const base::Context& ctx, const std::string& p, const std::string& k,
                                       const std::string& m) {
      // Counts attempts, since the increment precedes the real opener. A value of 0 therefore
      // proves that a command stopped before this step.
      ++opened_;
      return open(ctx, p, k, m);
    };
    Dependencies::OpenRegistryFunc shipped = deps_->OpenRegistry;
    deps_->OpenRegistry = [this, shipped]() -> base::Result<std::shared_ptr<tools::bot::PromptRegistry>> {
      // The flag is read at call time, so a test may set it after SetUp and still get the mock
      // registry.
      if (mock_registry_) {
        return std::shared_ptr<tools::bot::PromptRegistry>(std::make_shared<tools::bot::MockPromptRegistry>());
      }
      return shipped();
    };
    pkg_ = graph::ImportFountain(dir_.path(), "two", kScript);
  }

  // Each run gets new capture writers, so out_ and err_ hold the text of the latest run alone.
  // Both are null until the first run.
  template <class C>
  base::Error run(std::vector<std::string> args) {
    out_ = std::make_shared<logging::CaptureWriter>();
    err_ = std::make_shared<logging::CaptureWriter>();
    return testing::RunCommand<C>(deps_, args, err_, out_);
  }
  // Dereferences the read result unchecked, so call it once a run has written the report.
  std::string report() const { return *base::ReadFile(pkg_ + "/coverage-report.json"); }

  base::ScopedTempDir dir_;
  std::string pkg_;
  std::shared_ptr<countingMock> mock_;
  std::shared_ptr<Dependencies> deps_;
  bool mock_registry_ = false;
  int opened_ = 0;
  std::shared_ptr<logging::CaptureWriter> out_, err_;
};

// Each case lists the start of the expected message; a text ending in ": " leaves the cause that
// follows it open. The premise case with a bare package shows that the provider is demanded before
// the gate gets to refuse the unanalysed package.
TEST_F(PackageCommandTest, ArgumentRefusals) {
  struct Case {
    bool premise;
    std::vector<std::string> args;
    std::string message;
  };
  const std::string story = pkg_ + "/nowhere/story/screenplay.json";
  const Case cases[] = {
      {false, {"--verbose", pkg_}, "failed to parse flags: "},
      {false, {}, "tolq path required"},
      {false, {pkg_ + "/nowhere"}, "story.json not found at " + story + ": "},
      {true, {"--workers", "2", pkg_}, "failed to parse flags: "},
      {true, {}, "tolq path required"},
      {true, {pkg_}, "--provider required: a premise is synthesized, and there is no deterministic fallback"},
      {true, {"--provider", "mock", pkg_ + "/nowhere"}, "screenplay.json not found at " + story + ": "},
  };
  // An Error converts to true on failure, so ASSERT_TRUE(err) demands a refusal and
  // ASSERT_FALSE(run...) demands success.
  for (const Case& c : cases) {
    base::Error err = c.premise ? run<PremiseCommand>(c.args) : run<CoverageReportCommand>(c.args);
    ASSERT_TRUE(err) << c.message;
    EXPECT_EQ(err.message().rfind(c.message, 0), 0u) << err.message();
  }
  EXPECT_EQ(opened_, 0);
}

// The imported package has had no analysis, so both commands must refuse it, each with its own
// reason text. Although premise names a provider, the opening count stays 0: the gate comes first.
TEST_F(PackageCommandTest, IncompleteFirstPassIsRefusedUnlessAllowed) {
  base::Error err = run<CoverageReportCommand>({pkg_});
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("upstream analysis is not ready: 2 scenes have no analysis"), std::string::npos)
      << err.message();
  EXPECT_NE(err.message().find("Coverage summarises the whole first pass."), std::string::npos);
  // A refusal must leave no report behind, or a later run could find one to reuse.
  EXPECT_FALSE(fs::exists(pkg_ + "/coverage-report.json"));
  err = run<PremiseCommand>({"--provider", "mock", pkg_});
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("A premise describes the whole story."), std::string::npos) << err.message();
  EXPECT_EQ(opened_, 0);

  // The same package passes once the flag is given, and the gate's refusal turns into a warning
  // that must be the first text on the error stream.
  ASSERT_FALSE(run<CoverageReportCommand>({"--allow-incomplete", pkg_}));
  EXPECT_EQ(err_->Text().rfind("⚠ Assembling coverage over incomplete analysis (--allow-incomplete): 2 scenes have "
                               "no analysis",
                               0),
            0u)
      << err_->Text();
  // The deterministic summary line: the title, an empty verdict, the tier.
  EXPECT_NE(err_->Text().find("Coverage report generated: Two Rooms —  ("), std::string::npos) << err_->Text();
  // Without --json the summary goes to the error stream and standard output stays empty.
  EXPECT_EQ(out_->Text(), "");
  EXPECT_EQ(report().front(), '{');
  EXPECT_EQ(report().find('\n'), std::string::npos);  // compact
}

// The three runs build on each other: the first writes the report, the second must reuse it, and
// the third must fail without touching it. Reordering them breaks the test.
TEST_F(PackageCommandTest, JsonReuseAndNarrativeFailure) {
  ASSERT_FALSE(run<CoverageReportCommand>({"--json", "--allow-incomplete", pkg_}));
  const std::string printed = out_->Text();
  // The expected opening, brace, newline, two spaces and quote, is 5 characters, so a size above 4
  // leaves room for it and makes back() valid.
  ASSERT_GT(printed.size(), 4u);
  EXPECT_EQ(printed.rfind("{\n  \"", 0), 0u);
  EXPECT_EQ(printed.back(), '\n');
  const std::string stored = report();
  EXPECT_EQ(stored.find('\n'), std::string::npos);
  EXPECT_EQ(err_->Text().find("Coverage report generated"), std::string::npos);

  // A fresh report is reused: no model is called.
  ASSERT_FALSE(run<CoverageReportCommand>({"--provider", "mock", "--allow-incomplete", pkg_}));
  // The provider is opened even though the report is reused; what reuse saves is the model call,
  // hence 1 opening and 0 calls.
  EXPECT_EQ(opened_, 1);
  EXPECT_EQ(mock_->calls, 0);
  EXPECT_EQ(report(), stored);

  // Forced, the mock's answer is no narrative; the stored file stays.
  base::Error err = run<CoverageReportCommand>({"--provider", "mock", "--force", "--allow-incomplete", pkg_});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("coverage-report: assemble: ", 0), 0u) << err.message();
  EXPECT_NE(err.message().find("missing"), std::string::npos) << err.message();
  // Shows that --force got past the reuse and reached the model, so the failure comes from its
  // answer.
  EXPECT_GT(mock_->calls, 0);
  EXPECT_EQ(report(), stored);
}

// The three runs fail while loading the prompt: two from a registry lacking the entry, one from a
// table with no registry opener.
TEST_F(PackageCommandTest, PromptsMissingFromTheRegistry) {
  mock_registry_ = true;
  base::Error err = run<CoverageReportCommand>({"--provider", "mock", "--allow-incomplete", pkg_});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("failed to load coverage prompt: ", 0), 0u) << err.message();
  err = run<PremiseCommand>({"--provider", "mock", "--allow-incomplete", pkg_});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("failed to load premise prompt: ", 0), 0u) << err.message();
  // Replaces the fixture's wrapper itself, so mock_registry_ no longer has any effect.
  deps_->OpenRegistry = nullptr;
  err = run<CoverageReportCommand>({"--provider", "mock", "--allow-incomplete", pkg_});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("prompt registry unavailable: ", 0), 0u) << err.message();
  // The prompt is loaded before the provider is opened, so none of the three failures costs an
  // opening.
  EXPECT_EQ(opened_, 0);
}

// The mock's answer lacks the fields a premise needs, and the error has to name both of them. The
// warning shows that the gate let the run through first.
TEST_F(PackageCommandTest, PremiseWithTheMockFails) {
  base::Error err = run<PremiseCommand>({"--provider", "mock", "--allow-incomplete", pkg_});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("premise: premise: ", 0), 0u) << err.message();
  EXPECT_NE(err.message().find("logline"), std::string::npos) << err.message();
  EXPECT_NE(err.message().find("synopsis"), std::string::npos) << err.message();
  EXPECT_NE(err_->Text().find("⚠ Writing a premise over incomplete analysis (--allow-incomplete): "), std::string::npos)
      << err_->Text();
}

// A missing file and one that is not JSON give the same empty title, so a caller cannot tell the
// two apart.
TEST(LoadTitleTest, EmptyOnAnyFailure) {
  base::ScopedTempDir dir;
  EXPECT_EQ(loadTitle(dir.path() + "/none.json"), "");
  graph::WriteTestFile(dir.path() + "/bad.json", "{not json");
  EXPECT_EQ(loadTitle(dir.path() + "/bad.json"), "");
}

}  // namespace
}  // namespace tools::botcmd::commands
