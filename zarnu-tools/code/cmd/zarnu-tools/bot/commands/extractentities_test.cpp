/*
 * Runs the extract-entities command against small imported packages and checks what it leaves
 * behind: the summary, the log lines, the returned error, the graph run and the stage record. The
 * fixture replaces both the publisher and the previewer with one scripted answer per scene, so the
 * scene loop runs without extracting anything. A test fills scripts_ by scene id, calls run, then
 * reads calls_, out_, err_ and the package directory. Captured output builds up across the runs of
 * one test unless the test replaces the writer. The last test calls failureClass and
 * sceneFailureDetail directly, without a package.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/extractentities.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/tempdir_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/stageone/pending_commit.h"
#include "zarnu-tools/code/src/bot/analysis_testing.h"
#include "zarnu-tools/code/src/bot/mock/mockprovider.h"
#include "zarnu-tools/code/src/bot/mockregistry.h"
#include "zarnu-tools/code/src/common/logging/capture_testing.h"
#include "zarnu-tools/code/src/graph/storage/memory.h"

namespace tools::botcmd::commands {
namespace {

using Publication = stage1::StageOneScenePublication;
using Members = std::map<std::string, jsonx::RawValue>;

// A failure of the given code as the stage-one producer reports it.
base::Error failed(const std::string& code, const std::string& cause) {
  // The code set here is what failureClass reports later: failed("timeout", "no answer in 60s")
  // shows up in the log as class "timeout". An error made with base::Error::New has no code and is
  // reported as "unrecorded".
  stage1::StageOneFailure f;
  f.code = code;
  f.err = base::Error::New(cause);
  return f.ToError();
}

// The five headings become the five scenes the fixture asserts on. The tests pick scenes by
// position: scenes_[1], the garden, is "scene 2" in the summary, which counts from one.
const char kFiveScenes[] =
    "Title: Five\n\n"
    "INT. KITCHEN - DAY\n\nANNA\nMorning.\n\n"
    "EXT. GARDEN - DAY\n\nBEN\nHello.\n\n"
    "INT. HALL - NIGHT\n\nANNA\nWho's there?\n\n"
    "INT. CELLAR - NIGHT\n\nBEN\nOnly me.\n\n"
    "EXT. STREET - DAWN\n\nANNA\nGoodbye.\n";

// One scene's scripted answer.
struct Script {
  // An empty error means the scene succeeds and publication is returned as it stands. With an
  // error set, publication travels inside that error instead.
  base::Error err;
  Publication publication;
};

// A package of five scenes, a table whose openers give the mock provider,
// an in-memory store and the in-memory prompt registry, and a publisher
// that answers each scene from a script (success without one) and counts
// its calls.
class ExtractEntitiesTest : public testing::Test {
 protected:
  void SetUp() override { freshPackage(); }

  // A new package of the five scenes; the publisher's record starts over.
  void freshPackage() {
    // The counter gives each package its own directory, tmp/1, then tmp/2, so a test that calls
    // freshPackage again starts without the graph run or stage record of its previous package.
    const std::string dir = tmp_.path() + "/" + std::to_string(++packages_);
    std::filesystem::create_directories(dir);
    pkg_ = tools::bot::ImportFixture(dir, kFiveScenes);
    calls_.clear();
    scripts_.clear();
    scenes_ = tools::bot::SceneIDs(pkg_);
    // The tests index scenes_[0] to scenes_[4] without further checks, so the count is settled
    // here. A failure during SetUp makes GoogleTest skip the test body.
    ASSERT_EQ(scenes_.size(), 5u);
    deps_ = std::make_shared<Dependencies>();
    deps_->OpenProvider = [](const base::Context&, const std::string&, const std::string&,
                             const std::string&) -> base::Result<std::shared_ptr<providers::Provider>> {
      return std::shared_ptr<providers::Provider>(std::make_shared<tools::bot::mock::MockProvider>());
    };
    // Each call opens a new, empty store. The story id given here is the one the full-run test
    // expects in the plan line.
    deps_->OpenStorage = [](const base::Context&, const std::string&) -> base::Result<OpenedStorage> {
      return OpenedStorage{std::make_shared<storage::MemoryStorage>(), "story_test"};
    };
    deps_->OpenRegistry = []() -> base::Result<std::shared_ptr<tools::bot::PromptRegistry>> {
      return std::shared_ptr<tools::bot::PromptRegistry>(std::make_shared<tools::bot::MockPromptRegistry>());
    };
  }

  // The scripted answer of scene_id; a failed scene's publication rides on
  // its error, as the producer's does.
  base::Result<Publication> answer(const std::string& scene_id) {
    // Recorded before the script is looked up, so failed, refused and already extracted scenes
    // count as calls too. That lets the refusal test prove where the loop stopped.
    calls_.push_back(scene_id);
    auto it = scripts_.find(scene_id);
    if (it == scripts_.end()) return Publication{};
    if (!it->second.err) return it->second.publication;
    // The message stays that of the scripted error, the payload carries the publication, and the
    // scripted error is kept as the cause. The cause matters: the command has to find the failure
    // code, the package refusal or the already-extracted marker behind this wrapper.
    return base::Error::WithPayload(it->second.err.message(), stage1::StageOnePublishError{it->second.publication},
                                    {it->second.err});
  }

  // Runs the command over args (the package path appended) with build.
  base::Error run(std::vector<std::string> args,
                  tolq::PackageStageBuild build = {"0.84.0", "abc123", "2026-01-01T00:00:00Z"}) {
    // The provider flags go in front, so the caller's own arguments keep their order, with the
    // package path and an optional scene id last.
    args.insert(args.begin(), {"--provider", "mock"});
    CommandContext cc;
    cc.Deps = deps_;
    cc.Writer = out_;
    cc.ErrWriter = err_;
    cc.Logger = logging::New(nullptr, "info", "json", "", false, false);
    ExtractEntitiesCommand cmd(
        cc, args, std::move(build),
        [this](const base::Context&, stage1::StageOnePresence&, stage1::StageOneClassifier&, const std::string&,
               const std::string& scene_id, std::shared_ptr<providers::Provider>, tools::bot::PromptRegistry&,
               const std::string& version, const std::string& commit) {
          // Joined into one string so a single comparison covers both values: version 0.84.0 and
          // commit abc123 give "0.84.0/abc123". The previewer receives neither, so a dry run
          // leaves stamped_ unchanged.
          stamped_ = version + "/" + commit;
          return answer(scene_id);
        });
    // The dry run answers from the same scripts and adds to the same calls_, so calls_ alone does
    // not tell a preview from a publication.
    cmd.setPreviewer([this](const base::Context&, stage1::StageOnePresence&, stage1::StageOneClassifier&,
                            const std::string&, const std::string& scene_id, std::shared_ptr<providers::Provider>,
                            tools::bot::PromptRegistry&) { return answer(scene_id); });
    return cmd.Execute(base::Background(), {});
  }

  // The decoded log lines whose message is msg.
  std::vector<Members> lines(const std::string& msg) const {
    // Scans everything err_ has captured so far, so after several runs in one test the result
    // covers all of them, in the order written.
    std::vector<Members> found;
    std::istringstream in(err_->Text());
    for (std::string line; std::getline(in, line);) {
      Members m;
      // err_ also receives plain-text call-end lines. Unmarshal returns an error for those, and
      // they are skipped.
      if (jsonx::Unmarshal(line, &m)) continue;
      // Members hold raw JSON text, so strings are compared with their quotes on and numbers
      // without: "total" reads 5, "provider" reads "mock" in quotes. The message is quoted by hand
      // here, so msg must not contain characters that JSON escapes.
      if (m["msg"].text == "\"" + msg + "\"") found.push_back(m);
    }
    return found;
  }

  bool exists(const std::string& rel) const { return std::filesystem::exists(pkg_ + "/" + rel); }
  bool graphRunDeposited() const {
    // The existence check has to come first, because is_empty throws when the directory is
    // missing.
    return std::filesystem::exists(pkg_ + "/graph/run") && !std::filesystem::is_empty(pkg_ + "/graph/run");
  }

  base::ScopedTempDir tmp_;
  int packages_ = 0;
  std::string pkg_;
  std::vector<std::string> scenes_;
  std::shared_ptr<Dependencies> deps_;
  std::map<std::string, Script> scripts_;
  std::vector<std::string> calls_;
  std::string stamped_;
  // Receives the summary, while err_ below receives the log lines and the call-end lines.
  std::shared_ptr<logging::CaptureWriter> out_ = std::make_shared<logging::CaptureWriter>();
  std::shared_ptr<logging::CaptureWriter> err_ = std::make_shared<logging::CaptureWriter>();
};

// The JSON form of s, quotes and escapes included, for comparing with the raw text of a decoded
// member.
std::string q(const std::string& s) { return *jsonx::Marshal(s); }

// The widest success case: one scene that needed a retry and one with dropped items still count as
// published, so the total stays at five and both the deposit and the stage record follow.
TEST_F(ExtractEntitiesTest, FullRunLogsEveryScenePublishesAndRecordsTheStage) {
  // Scene 1 made two calls (a retried failure first), scene 2 dropped a
  // relation and a claim.
  Publication retried;
  stage1::StageOneFailure first;
  first.code = "unparseable_response";
  first.err = base::Error::New("no JSON object");
  retried.retried = first;
  retried.calls.resize(2);
  retried.calls[0].err = base::Error::New("no JSON object");
  retried.calls[1].response_bytes = 42;
  retried.calls[1].outcome.finish_reason = "stop";
  scripts_[scenes_[0]] = {base::Error(), retried};
  Publication dropped;
  stage1::DroppedRelation r;
  r.relation.from = "ANNA";
  r.relation.to = "the gun";
  r.relation.relation = "owns";
  r.reason = "endpoint not grounded";
  dropped.dropped_relations.push_back(r);
  dropped.dropped_claims.push_back({"object", "lamp", "no span"});
  scripts_[scenes_[1]] = {base::Error(), dropped};

  // A base::Error is true when it holds an error, so ASSERT_FALSE means the run succeeded. The
  // same reading applies to jsonx::Unmarshal below.
  ASSERT_FALSE(run({"--json", pkg_})) << err_->Text();
  EXPECT_EQ(calls_, scenes_);
  EXPECT_EQ(stamped_, "0.84.0/abc123");
  const std::string note = "scene 1 (" + scenes_[0] + "): " + first.Error() + ", retried, succeeded";
  // Comparing the list of writes, not the joined text, requires the summary and its notes to
  // arrive in one single write. It is plain text even with --json.
  EXPECT_EQ(out_->Writes(),
            std::vector<std::string>{"Stage 1 scene claims: 5 published, 0 already extracted\n" + note + "\n"});

  std::vector<Members> plan = lines("entity extraction plan");
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0]["total"].text, "5");
  EXPECT_EQ(plan[0]["to_extract"].text, "5");
  EXPECT_EQ(plan[0]["command"].text, "\"extract-entities\"");
  EXPECT_EQ(plan[0]["story_id"].text, "\"story_test\"");
  EXPECT_EQ(plan[0]["provider"].text, "\"mock\"");
  std::vector<Members> started = lines("entity extraction scene started");
  std::vector<Members> progress = lines("entity extraction progress");
  ASSERT_EQ(started.size(), 5u);
  ASSERT_EQ(progress.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(started[i]["scene_id"].text, q(scenes_[i]));
    EXPECT_EQ(started[i]["index"].text, std::to_string(i + 1));
    EXPECT_EQ(started[i]["total"].text, "5");
    EXPECT_EQ(progress[i]["outcome"].text, "\"extracted\"");
    // Uses count because operator[] would add the missing key. A retried scene carries a "failure"
    // member even though its outcome is "extracted".
    EXPECT_EQ(progress[i].count("failure"), i == 0 ? 1u : 0u);
  }
  EXPECT_EQ(progress[0]["failure"].text, q(first.Error() + ", retried, succeeded"));

  // The call-end lines of scene 1, numbered across both attempts.
  const std::string text = err_->Text();
  EXPECT_NE(text.find("<- scene " + scenes_[0] + " call end (attempt 1): FAILED after"), std::string::npos) << text;
  EXPECT_NE(text.find("<- scene " + scenes_[0] + " call end (attempt 2): 42B response in"), std::string::npos);

  std::vector<Members> rel = lines("entity extraction relation dropped");
  ASSERT_EQ(rel.size(), 1u);
  EXPECT_EQ(rel[0]["level"].text, "\"warn\"");
  EXPECT_EQ(rel[0]["scene_id"].text, q(scenes_[1]));
  EXPECT_EQ(rel[0]["from"].text, "\"ANNA\"");
  EXPECT_EQ(rel[0]["relation"].text, "\"owns\"");
  EXPECT_EQ(rel[0]["to"].text, "\"the gun\"");
  EXPECT_EQ(rel[0]["reason"].text, "\"endpoint not grounded\"");
  std::vector<Members> claim = lines("entity extraction claim dropped");
  ASSERT_EQ(claim.size(), 1u);
  EXPECT_EQ(claim[0]["kind"].text, "\"object\"");
  EXPECT_EQ(claim[0]["name"].text, "\"lamp\"");
  EXPECT_EQ(claim[0]["reason"].text, "\"no span\"");

  std::vector<Members> done = lines("entity extraction complete");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["total"].text, "5");
  EXPECT_EQ(done[0]["succeeded"].text, "5");
  // A run without failures logs an empty array, not null or a missing member.
  EXPECT_EQ(done[0]["failed"].text, "[]");

  EXPECT_TRUE(graphRunDeposited());
  std::ifstream in(pkg_ + "/package-stage.json");
  std::string stage((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Members record;
  ASSERT_FALSE(jsonx::Unmarshal(stage, &record)) << stage;
  EXPECT_EQ(record["packageStage"].text, "\"indexed\"");
  EXPECT_EQ(record.count("counts"), 0u);
  EXPECT_EQ(record["schemaVersion"].text, "\"1.0.0\"");
  Members producer;
  // The producer member is still raw JSON, so it is decoded a second time to reach its own
  // members.
  ASSERT_FALSE(jsonx::Unmarshal(record["producer"].text, &producer));
  EXPECT_EQ(producer["tool"].text, "\"zarnu-tools/bot extract-entities\"");
  EXPECT_EQ(jsonx::Marshal(producer["build"]).value(),
            "{\"version\":\"0.84.0\",\"commit\":\"abc123\",\"builtAt\":\"2026-01-01T00:00:00Z\"}");
}

// Ordinary failures do not stop the loop: scenes 2 and 4 fail, 1, 3 and 5 are still published, and
// the error comes back only after the summary is written. One failure has a code and the other has
// none, which covers both kinds of class.
TEST_F(ExtractEntitiesTest, TwoFailedScenesFailTheRunAfterTheSummary) {
  scripts_[scenes_[1]] = {failed("timeout", "no answer in 60s"), {}};
  scripts_[scenes_[3]] = {base::Error::New("disk full"), {}};
  base::Error err = run({pkg_});
  // Taken from the failure itself, so the test does not depend on how the code and cause are put
  // into words.
  const std::string reason1 = stage1::AsStageOneFailure(scripts_[scenes_[1]].err)->Error();
  EXPECT_EQ(err.message(), "extract-entities: 2 of 5 scenes failed (rerun to retry them): " + scenes_[1] + ": " +
                               reason1 + "; " + scenes_[3] + ": disk full");
  EXPECT_EQ(out_->Text(), "Stage 1 scene claims: 3 published, 0 already extracted\nscene 2 (" + scenes_[1] +
                              "): " + reason1 + "\nscene 4 (" + scenes_[3] + "): disk full\n");
  std::vector<Members> done = lines("entity extraction complete");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["succeeded"].text, "3");
  EXPECT_EQ(done[0]["failed"].text,
            "[{\"scene_id\":" + q(scenes_[1]) + ",\"class\":\"timeout\",\"reason\":" + q(reason1) +
                "},{\"scene_id\":" + q(scenes_[3]) + ",\"class\":\"unrecorded\",\"reason\":\"disk full\"}]");
  std::vector<Members> failed_lines = lines("entity extraction scene failed");
  ASSERT_EQ(failed_lines.size(), 2u);
  EXPECT_EQ(failed_lines[1]["error"].text, "\"disk full\"");
  EXPECT_EQ(lines("entity extraction progress")[1]["outcome"].text, "\"failed\"");
  // One failed scene is enough to hold back both the graph run and the stage record.
  EXPECT_FALSE(graphRunDeposited());
  EXPECT_FALSE(exists("package-stage.json"));
}

TEST_F(ExtractEntitiesTest, APackageRefusalStopsTheLoop) {
  // The refusal marker sits under two layers of wrapping, so it must be found through the causes
  // and not by the outer message.
  scripts_[scenes_[2]] = {
      base::Errorf("commit scene: %w", base::Error::Wrapping("tolq: pending extraction needs committed story data",
                                                             {tolq::ErrWholePackageRefusal()})),
      {}};
  base::Error err = run({pkg_});
  // The third call is refused and scenes 4 and 5 are not tried, which gives the 2 not attempted
  // below. The total stays 5: 2 succeeded, 1 failed, 2 not attempted.
  EXPECT_EQ(calls_.size(), 3u);
  const std::string reason = scripts_[scenes_[2]].err.message();
  EXPECT_EQ(err.message(), "extract-entities: stopped at scene " + scenes_[2] +
                               ", the package refuses every scene (fix the package, then rerun): " + reason);
  EXPECT_EQ(out_->Text(), "Stage 1 scene claims: 2 published, 0 already extracted\nscene 3 (" + scenes_[2] +
                              "): " + reason + "\nstopped: the package refuses every scene, 2 not attempted\n");
  std::vector<Members> stop = lines("entity extraction stopped");
  ASSERT_EQ(stop.size(), 1u);
  EXPECT_EQ(stop[0]["scene_id"].text, q(scenes_[2]));
  EXPECT_EQ(stop[0]["not_attempted"].text, "2");
  std::vector<Members> done = lines("entity extraction complete");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["total"].text, "5");
  EXPECT_EQ(done[0]["succeeded"].text, "2");
  EXPECT_NE(done[0]["failed"].text.find("\"class\":\"package_refused\""), std::string::npos);
  EXPECT_FALSE(exists("package-stage.json"));
}

// The publisher reports an already extracted scene as an error, yet the command counts it as a
// success: 0 published plus 5 already extracted gives 5 succeeded, and the stage is recorded as
// after a full run.
TEST_F(ExtractEntitiesTest, AlreadyExtractedScenesAreSkipped) {
  for (const std::string& id : scenes_) {
    scripts_[id] = {base::Errorf("scene %s: %w", id, stage1::ErrSceneAlreadyExtracted()), {}};
  }
  ASSERT_FALSE(run({pkg_}));
  EXPECT_EQ(out_->Text(), "Stage 1 scene claims: 0 published, 5 already extracted\n");
  for (Members& m : lines("entity extraction progress")) {
    EXPECT_EQ(m["outcome"].text, "\"skipped\"");
    EXPECT_EQ(m.count("failure"), 0u);
  }
  EXPECT_EQ(lines("entity extraction complete")[0]["succeeded"].text, "5");
  EXPECT_TRUE(exists("package-stage.json"));
}

TEST_F(ExtractEntitiesTest, AStoryWithoutScenes) {
  const std::string dir = tmp_.path() + "/empty";
  std::filesystem::create_directories(dir);
  // Text without a scene heading imports as a story with no scenes. The run still logs its plan
  // and completion and records the stage.
  pkg_ = tools::bot::ImportFixture(dir, "Title: Empty\n\nJust some words.\n");
  ASSERT_FALSE(run({pkg_})) << err_->Text();
  EXPECT_EQ(out_->Text(), "Stage 1 scene claims: 0 published, 0 already extracted\n");
  std::vector<Members> plan = lines("entity extraction plan");
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0]["total"].text, "0");
  EXPECT_EQ(plan[0]["to_extract"].text, "0");
  EXPECT_TRUE(lines("entity extraction scene started").empty());
  EXPECT_TRUE(lines("entity extraction progress").empty());
  EXPECT_EQ(lines("entity extraction complete")[0]["failed"].text, "[]");
  EXPECT_TRUE(exists("package-stage.json"));
}

// Three ways to end without a stage record. The dry run and the single scene also deposit no graph
// run. The missing build time only leaves the build identity incomplete, so the deposit still
// happens.
TEST_F(ExtractEntitiesTest, RunsThatWriteNoDepositOrStageRecord) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    tolq::PackageStageBuild build;
    std::string summary;
    bool deposit;
  };
  const tolq::PackageStageBuild full{"0.84.0", "abc123", "2026-01-01T00:00:00Z"};
  const Case cases[] = {
      {"dry run",
       {"--save=false"},
       full,
       "Stage 1 scene claims: 5 extracted and not saved (--no-save), 0 already "
       "extracted\n",
       false},
      {"one scene", {"@2"}, full, "Stage 1 scene claims: 1 published, 0 already extracted\n", false},
      {"no build time", {}, {"0.84.0", "abc123", ""}, "Stage 1 scene claims: 5 published, 0 already extracted\n", true},
  };
  for (const Case& c : cases) {
    freshPackage();
    std::vector<std::string> args;
    for (const std::string& a : c.args) {
      // "@2" is a placeholder in the table, since scene ids exist only once the case's package is
      // imported. It is left out here and replaced by scenes_[1] after the package path.
      if (a != "@2") args.push_back(a);
    }
    args.push_back(pkg_);
    if (!c.args.empty() && c.args[0] == "@2") args.push_back(scenes_[1]);
    // A new writer per case, so the summary comparison sees this run's text alone.
    out_ = std::make_shared<logging::CaptureWriter>();
    ASSERT_FALSE(run(args, c.build)) << c.name;
    EXPECT_EQ(out_->Text(), c.summary) << c.name;
    EXPECT_EQ(graphRunDeposited(), c.deposit) << c.name;
    EXPECT_FALSE(exists("package-stage.json")) << c.name;
  }
}

TEST_F(ExtractEntitiesTest, RefusalsBeforeAnyModelCall) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string err;
  };
  // An unknown scene fails at the scene selection, while surplus arguments fail in the run flags,
  // hence the different prefixes. With three positionals the message names the second one, "a".
  const Case cases[] = {
      {"unknown scene", {pkg_, "scene_NOPE"}, "extract-entities: scene scene_NOPE is not in the story index"},
      {"three positionals",
       {pkg_, "a", "b"},
       "Execute: extract-entities takes one package path; unexpected argument \"a\""},
  };
  for (const Case& c : cases) {
    base::Error err = run(c.args);
    EXPECT_EQ(err.message(), c.err) << c.name;
  }
  // Done after the table, because the unknown-scene case needs an intact package to reach the
  // story index. Without this file the package no longer passes as v3.
  std::filesystem::remove(pkg_ + "/story/ledger.json");
  EXPECT_EQ(run({pkg_}).message(),
            "extract-entities: " + pkg_ + " is not a v3 package; delete it and import the script again");
  // Covers all three runs above, since neither calls_ nor err_ was reset between them.
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(lines("entity extraction plan").empty());
}

TEST(ExtractEntitiesDetailTest, FailureClassAndDetail) {
  const base::Error timeout = failed("timeout", "no answer");
  const std::string t = stage1::AsStageOneFailure(timeout)->Error();
  stage1::StageOneFailure unparseable;
  unparseable.code = "unparseable_response";
  unparseable.err = base::Error::New("no JSON");
  const base::Error refused = base::Error::Wrapping("refused", {tolq::ErrWholePackageRefusal()});
  const base::Error already = base::Errorf("scene s: %w", stage1::ErrSceneAlreadyExtracted());
  EXPECT_EQ(failureClass(base::Errorf("publish: %w", timeout)), "timeout");
  EXPECT_EQ(failureClass(refused), "package_refused");
  EXPECT_EQ(failureClass(base::Error::New("odd")), "unrecorded");

  // once has no retried first attempt, twice has one. Pairing them with different errors below
  // separates the plain texts from the ", retried" ones.
  Publication once, twice;
  twice.retried = unparseable;
  const std::string u = unparseable.Error();
  struct Case {
    base::Error err;
    const Publication* publication;
    std::string detail;
  };
  // An already extracted scene gives an empty detail even with a retry on record. A second attempt
  // that fails like the first shows the text once with "failed again"; a different failure shows
  // both texts.
  const Case cases[] = {
      {base::Error(), &once, ""},
      {already, &twice, ""},
      {base::Errorf("publish: %w", timeout), &once, t},
      {base::Error::New("odd"), &once, "odd"},
      {base::Error(), &twice, u + ", retried, succeeded"},
      {unparseable.ToError(), &twice, u + ", retried, failed again"},
      {timeout, &twice, u + ", retried, failed: " + t},
  };
  for (const Case& c : cases) EXPECT_EQ(sceneFailureDetail(c.err, *c.publication), c.detail) << c.detail;
}

}  // namespace
}  // namespace tools::botcmd::commands
