// The package-level bot commands through the built program (coverage-report,
// premise, synthesize-relationships), over the sample screenplay imported
// and analysed with the mock provider as the daemon's analysis jobs do.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "base/fileio.h"
#include "base/fixed_ports_testing.h"
#include "base/format.h"
#include "base/tempdir_testing.h"
#include "zarnu-tools/code/cmd/zarnu-tools/child_testing.h"
#include "zarnu-tools/code/src/bot/providers/standin_testing.h"

namespace tools::cmd {
namespace {

namespace fs = std::filesystem;
using Outcome = ChildOutcome;

// The prompts come from the source tree named at build time, so these runs do not depend on what
// the machine's user has installed.
const std::string kPromptTree = std::string(ZARNU_SOURCE_DIR) + "/zarnu-tools/code/src/bot/prompts/tree";

// A scratch home and working folder for a suite, and the program run there.
class PackageRuns : public testing::Test {
 protected:
  // Called once for a suite. The static members are shared by both fixtures below, whose tests are
  // mixed in this file; that works because the test framework runs one suite to its end, teardown
  // included, before it sets up the next.
  static void makeScratch() {
    tmp_ = new base::ScopedTempDir();
    home_ = tmp_->path() + "/home";
    work_ = tmp_->path() + "/work";
    fs::create_directories(home_);
    fs::create_directories(work_);
  }
  // Inherited by both fixtures. After it home_ and work_ still hold the old paths, so they must
  // not be used until makeScratch has run again.
  static void TearDownTestSuite() {
    delete tmp_;
    tmp_ = nullptr;
  }

  // Takes the arguments without the program name and waits for the outcome. Tests of one suite
  // share home_ and work_, so files left by an earlier run are visible to a later one.
  static Outcome run(std::vector<std::string> args, std::map<std::string, std::string> extra = {}) {
    args.insert(args.begin(), ZARNU_TOOLS_BINARY);
    std::map<std::string, std::string> env = {
        {"HOME", home_}, {"ZARNU_HOME", ""}, {"NO_COLOR", "1"}, {"ZARNU_PROMPTS_DIR", kPromptTree}};
    // Assignment replaces a default of the same name; that is how a test points ZARNU_PROMPTS_DIR
    // at its own folder.
    for (auto& [k, v] : extra) env[k] = v;
    return runProgram(args, work_, env);
  }

  // Imports the sample screenplay into pkg.
  static void importSample(const std::string& pkg) {
    // An ASSERT may stand here because the function returns void, but it leaves only this helper.
    // The caller goes on after a failed import, and its own checks then fail too.
    Outcome imported = run({"parser", "parse", "--output", pkg,
                            std::string(ZARNU_SOURCE_DIR) + "/samples/the-kestrel-frequency.fountain"});
    ASSERT_EQ(imported.code, 0) << imported.err;
  }

  // Static because the suite setup and teardown are static and the tests, each with a fixture
  // object of its own, need the same folder.
  static base::ScopedTempDir* tmp_;
  static std::string home_, work_;
};

base::ScopedTempDir* PackageRuns::tmp_ = nullptr;
std::string PackageRuns::home_, PackageRuns::work_;

// The sample, imported and analysed by the mock once for the suite.
class BotPackageTest : public PackageRuns {
 protected:
  // The analyses are slow to repeat for each test, so the tests share one package and also write
  // into it. Each test therefore clears or forces what it is about: one removes the synthesis
  // folder, one the stored report, and the third passes --force where a fresh answer matters.
  static void SetUpTestSuite() {
    makeScratch();
    pkg_ = work_ + "/sample.tolq";
    importSample(pkg_);
    for (const char* kind : {"analyze-all-scenes", "analyze-all-characters", "analyze-all-locations"}) {
      Outcome o = run({"bot", kind, "--provider", "mock", pkg_});
      ASSERT_EQ(o.code, 0) << kind << ": " << o.err;
    }
  }
  static std::string pkg_;
};

std::string BotPackageTest::pkg_;

// A scratch folder only; its tests import what they need.
class BotFreshPackageTest : public PackageRuns {
 protected:
  // No package is made here, which lets a test work with a path that does not exist or with a
  // package that was imported but never analysed.
  static void SetUpTestSuite() { makeScratch(); }
};

TEST_F(BotPackageTest, SynthesizeRelationshipsWithTheMock) {
  const std::string dir = pkg_ + "/analysis/relationships/synthesis";
  // Without this, records of an earlier run would be counted as already present and the "0 already
  // present" in the summary below would not hold.
  fs::remove_all(dir);
  Outcome o = run({"bot", "synthesize-relationships", "--provider", "mock", pkg_});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "");
  // The mock cannot write a synthesis: every pair sharing two scenes or more
  // fails after three answers and has no file; weaker pairs get skip records.
  size_t skipped = 0;
  // The folder may be missing if nothing was recorded; the count then stays 0 and the check after
  // the loop reports it, instead of the iterator throwing.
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
  // The number in the summary must equal the number of files found, which ties the printed count
  // to what is on disk.
  EXPECT_NE(o.err.find(base::Sprintf("Relationship synthesis complete: 0 synthesized, %d below weight cutoff, "
                                     "0 already present, ",
                                     skipped)),
            std::string::npos)
      << o.err;
  // Some pairs must have failed, and yet the command ended with status 0 above. The comma and
  // space matter: ", 10 failed" does not contain ", 0 failed", while a search for "0 failed" alone
  // would match it.
  EXPECT_EQ(o.err.find(", 0 failed"), std::string::npos) << o.err;
}

TEST_F(BotFreshPackageTest, GuardedRoutesCheckTheProviderFirst) {
  const struct {
    const char* name;
    // The command's own prefix in the error, which shows that each route made the check itself.
    const char* step;
  } routes[] = {{"analyze-character-journey", "createCharacterJourneyCommand"},
                {"synthesize-relationships", "createSynthesizeRelationshipsCommand"}};
  // Never created. The error expected below names the provider and not the package, so the
  // provider must be checked before the package is opened.
  const std::string pkg = work_ + "/none.tolq";
  for (const auto& r : routes) {
    Outcome o = run({"bot", r.name, "--provider", "openai-codex", "--api-key", "k", pkg});
    EXPECT_EQ(o.code, 1) << r.name;
    EXPECT_NE(
        o.err.find(std::string(r.step) + ": provider initialization failed: unsupported provider type: openai-codex"),
        std::string::npos)
        << o.err;
  }
  // The mock passes the provider check, so this run gets as far as the subcommand's own flags,
  // where --workers is refused.
  Outcome workers = run({"bot", "synthesize-relationships", "--provider", "mock", "--workers", "2", pkg});
  EXPECT_EQ(workers.code, 1);
  EXPECT_NE(workers.err.find("failed to parse synthesize-relationships flags"), std::string::npos) << workers.err;
}

TEST_F(BotPackageTest, CoverageReportOnTheAnalysedSample) {
  // The setup makes no report, but a test of this suite that ran earlier may have left one;
  // removing a missing file is no error.
  fs::remove(pkg_ + "/coverage-report.json");
  // The report's time is kept to the second: analyses written in the second
  // it is generated in would count as newer than it, and its reuse below
  // would rest on the clock. They are dated a minute back.
  const auto earlier = fs::file_time_type::clock::now() - std::chrono::minutes(1);
  // Must come before the first report is generated, because the later reuse compares these times
  // with the report's.
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(pkg_ + "/analysis")) {
    if (e.is_regular_file()) fs::last_write_time(e.path(), earlier);
  }
  Outcome o = run({"bot", "coverage-report", pkg_});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "");
  // Deterministic: an empty verdict between the dash and the tier.
  EXPECT_EQ(o.err.rfind("Coverage report generated: ", 0), 0u) << o.err;
  EXPECT_NE(o.err.find(" —  ("), std::string::npos) << o.err;
  EXPECT_EQ(o.err.back(), '\n');
  const std::string stored = *base::ReadFile(pkg_ + "/coverage-report.json");
  // The stored report is compact JSON on one line with no final newline; --json prints it indented
  // and with one. The two forms are checked by their first bytes, "{\"reportId\":" against "{\n
  // \"reportId\": ".
  EXPECT_EQ(stored.find('\n'), std::string::npos);
  EXPECT_EQ(stored.rfind("{\"reportId\":", 0), 0u) << stored.substr(0, 40);

  Outcome json = run({"bot", "coverage-report", "--json", pkg_});
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(json.out.rfind("{\n  \"reportId\": ", 0), 0u) << json.out.substr(0, 40);
  EXPECT_EQ(json.out.back(), '\n');
  // Byte equality shows that the second run did not write a new report.
  EXPECT_EQ(*base::ReadFile(pkg_ + "/coverage-report.json"), stored);  // fresh, reused

  // The daemon's vector.
  Outcome daemon = run({"bot", "coverage-report", "--force", "--log-format", "json", pkg_});
  EXPECT_EQ(daemon.code, 0) << daemon.err;

  Outcome verbose = run({"bot", "coverage-report", "--verbose", pkg_});
  // --verbose is not a flag of this command, and an unknown flag ends the run with status 1 rather
  // than being ignored.
  EXPECT_EQ(verbose.code, 1);
  EXPECT_NE(verbose.err.find("failed to parse flags: "), std::string::npos) << verbose.err;
}

TEST_F(BotFreshPackageTest, CoverageBeforeAnyAnalysis) {
  // The order of the runs matters: the two refusals need a package without a report, and the run
  // with --allow-incomplete creates one.
  const std::string fresh = work_ + "/fresh.tolq";
  importSample(fresh);
  Outcome refused = run({"bot", "coverage-report", fresh});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("upstream analysis is not ready: "), std::string::npos) << refused.err;
  // The advice repeats the package path as given, so the printed command can be run as it stands.
  EXPECT_NE(refused.err.find("Run:  zarnu-tools bot analyze-all-scenes --refresh-stale " + fresh), std::string::npos)
      << refused.err;
  EXPECT_FALSE(fs::exists(fresh + "/coverage-report.json"));
  // With JSON logging the same refusal becomes one event with a code a program can test. It still
  // goes to the error stream and the status is still 1.
  Outcome event = run({"bot", "coverage-report", "--log-format", "json", fresh});
  EXPECT_EQ(event.code, 1);
  EXPECT_NE(
      event.err.find("{\"type\":\"refusal\",\"code\":\"not_ready\",\"message\":\"Coverage can't be assembled yet: "),
      std::string::npos)
      << event.err;
  Outcome allowed = run({"bot", "coverage-report", "--allow-incomplete", fresh});
  EXPECT_EQ(allowed.code, 0) << allowed.err;
  EXPECT_NE(allowed.err.find("⚠ Assembling coverage over incomplete analysis (--allow-incomplete): "),
            std::string::npos)
      << allowed.err;
  EXPECT_TRUE(fs::exists(fresh + "/coverage-report.json"));

  // A prompt directory without the coverage prompt.
  const std::string prompts = tmp_->path() + "/prompts";
  // A copy, so that removing the template leaves the source tree as it is for the other tests.
  fs::copy(kPromptTree, prompts, fs::copy_options::recursive);
  fs::remove(prompts + "/templates/coverage-report.md");
  // Three flags are needed to reach the prompt: --provider asks for a narrative, --force keeps the
  // report just written from being reused, and --allow-incomplete passes the readiness check.
  Outcome no_prompt = run({"bot", "coverage-report", "--provider", "mock", "--force", "--allow-incomplete", fresh},
                          {{"ZARNU_PROMPTS_DIR", prompts}});
  EXPECT_EQ(no_prompt.code, 1);
  EXPECT_NE(no_prompt.err.find("failed to load coverage prompt"), std::string::npos) << no_prompt.err;
}

// The stand-in plays ollama on its own port, held for the test's run; a
// server there that holds no lock fails the test.
TEST_F(BotPackageTest, NarrativeAndPremiseThroughTheStandIn) {
  base::FixedPortsLock ports;
  tools::bot::providers::StandIn standin(11434);
  ASSERT_EQ(standin.port(), 11434) << "127.0.0.1:11434 is taken by a process outside the tests";
  const std::string narrative =
      R"({"logline":"A keeper hears a lost boat.","synopsis":"She comes home.","genre":"drama","tone":"quiet",)"
      R"("pacingNotes":"slow","rubricScores":[],"characterAssessments":[],"strengths":["voice"],)"
      R"("concerns":["length"],"verdict":{"recommendation":"consider","justification":"good"},"notes":"n"})";
  // Answers are queued before the run that uses them, one for each expected request.
  standin.Push(tools::bot::providers::StandIn::JSON(200, tools::bot::providers::StandIn::ChatBody(narrative)));
  Outcome o = run({"bot", "coverage-report", "--provider", "ollama", "--model", "m1", "--force", pkg_});
  ASSERT_EQ(o.code, 0) << o.err;
  // The recommendation stands where the deterministic report leaves nothing between the two
  // spaces.
  EXPECT_NE(o.err.find(" — consider ("), std::string::npos) << o.err;
  const std::string stored = *base::ReadFile(pkg_ + "/coverage-report.json");
  EXPECT_NE(stored.find("A keeper hears a lost boat."), std::string::npos);
  const std::vector<tools::bot::providers::StandIn::Recorded> asked = standin.Requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].body.find("characterAssessments"), std::string::npos);  // the coverage schema

  const std::string premise = R"({"logline":"A keeper hears a lost boat.","synopsis":"One.\n\nTwo."})";
  standin.Push(tools::bot::providers::StandIn::JSON(200, tools::bot::providers::StandIn::ChatBody(premise)));
  Outcome first = run({"bot", "premise", "--provider", "ollama", "--model", "m1", "--force", pkg_});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(WithoutBudgetNotices(first.err), "Premise written to info.json: A keeper hears a lost boat.\n");
  // No --force and no queued answer: the stored premise must serve, with the same message as when
  // it was written.
  Outcome again = run({"bot", "premise", "--provider", "ollama", "--model", "m1", pkg_});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(WithoutBudgetNotices(again.err), WithoutBudgetNotices(first.err));
  // One request for the coverage narrative and one for the first premise.
  EXPECT_EQ(standin.Requests().size(), 2u);  // the rerun asked nobody
  // A provider is demanded even though a premise is already stored and nobody would have to be
  // asked.
  Outcome no_provider = run({"bot", "premise", pkg_});
  EXPECT_EQ(no_provider.code, 1);
  EXPECT_NE(no_provider.err.find("--provider required"), std::string::npos) << no_provider.err;
  Outcome json = run({"bot", "premise", "--json", "--provider", "ollama", "--model", "m1", pkg_});
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(json.out.rfind("{\n  \"logline\": {", 0), 0u) << json.out;
  // With --json the result goes to standard output and the "Premise written" message is left out.
  EXPECT_EQ(WithoutBudgetNotices(json.err), "");

  // Without its system prompt the premise is still asked for.
  const std::string prompts = tmp_->path() + "/prompts-nosystem";
  fs::copy(kPromptTree, prompts, fs::copy_options::recursive);
  fs::remove(prompts + "/system-prompts/premise-v1.md");
  standin.Push(tools::bot::providers::StandIn::JSON(200, tools::bot::providers::StandIn::ChatBody(premise)));
  Outcome bare = run({"bot", "premise", "--provider", "ollama", "--model", "m1", "--force", pkg_},
                     {{"ZARNU_PROMPTS_DIR", prompts}});
  EXPECT_EQ(bare.code, 0) << bare.err;
  ASSERT_EQ(standin.Requests().size(), 3u);
  const std::string system_line = "You write a project's logline and synopsis";
  // Requests are kept in order: 0 is the coverage narrative, 1 the first premise, 2 the one
  // without its system prompt. Finding the line in 1 proves that the search text is right, so its
  // absence in 2 means something.
  EXPECT_NE(standin.Requests()[1].body.find(system_line), std::string::npos);
  EXPECT_EQ(standin.Requests()[2].body.find(system_line), std::string::npos);

  Outcome mock = run({"bot", "premise", "--provider", "mock", "--force", pkg_});
  // An unusable answer fails the whole premise command, unlike the synthesis above, where failed
  // pairs still end with status 0.
  EXPECT_EQ(mock.code, 1);
  EXPECT_NE(mock.err.find("premise: premise: "), std::string::npos) << mock.err;
}

}  // namespace
}  // namespace tools::cmd
