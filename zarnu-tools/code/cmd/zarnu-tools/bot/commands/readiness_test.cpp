/*
 * Exercises readiness from pure counts up to a real package on disk, and then the staleness flag
 * of the analysis domain, which depends on the same checks. The first tests build Readiness values
 * by hand and compare exact texts and JSON. The later ones use Fixture, a temporary three-scene
 * package with a captured log, and change it step by step. The steps within such a test build on
 * each other, so their order matters: analyses stored, flags set and log text gathered earlier are
 * still there later.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/readiness.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/tempdir_testing.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/analysisflag.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/analyzeall_testing.h"
#include "zarnu-tools/code/src/bot/analysis_testing.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/fingerprint.h"
#include "zarnu-tools/code/src/common/logging/capture_testing.h"
#include "zarnu-tools/code/src/tolq/model.h"
#include "zarnu-tools/code/src/triggers/stale.h"

namespace tools::botcmd::commands {
namespace {

namespace bot = ::tools::bot;

// Arguments in order: unanalysed scenes, stale scenes, missing characters, missing locations.
// Scenes stays empty, which is enough for the texts, since those are made from the counts alone.
Readiness counts(int64_t u, int64_t t, int64_t c, int64_t l) {
  Readiness r;
  r.ScenesUnanalyzed = u;
  r.ScenesStale = t;
  r.CharactersMissing = c;
  r.LocationsMissing = l;
  return r;
}

TEST(ReadinessTest, Messages) {
  struct Case {
    std::string subject;
    Readiness r;
    std::string want;
  };
  // The rows cover singular and plural forms, one clause or two, and the dropped noun: {4, 1, 0,
  // 0} gives "4 have not been analysed", while {1, 2, 1, 0} keeps "1 scene" because a character
  // follows it.
  const Case cases[] = {
      {"The character", counts(3, 0, 0, 0), "The character can't be analysed yet: 3 scenes have not been analysed."},
      {"The characters", counts(1, 2, 1, 0),
       "The characters can't be analysed yet: 2 scenes changed since they were analysed and 1 scene and 1 character "
       "have not been analysed."},
      {"The place", counts(4, 1, 0, 0),
       "The place can't be analysed yet: 1 scene changed since it was analysed and 4 have not been analysed."},
      {"The place", counts(1, 0, 0, 0), "The place can't be analysed yet: 1 scene has not been analysed."},
      {"The place", counts(0, 1, 0, 0), "The place can't be analysed yet: 1 scene changed since it was analysed."},
      {"The places", counts(0, 0, 2, 1),
       "The places can't be analysed yet: 2 characters and 1 place have not been analysed."},
      {"The places", counts(0, 0, 0, 1), "The places can't be analysed yet: 1 place has not been analysed."},
  };
  for (const Case& c : cases) EXPECT_EQ(notReadyMessage(c.subject, "analysed", c.r), c.want);

  // The list sizes cover each branch of joinAnd: empty, a single item returned as it is, and a
  // last item joined with "and" after a head of one or two.
  EXPECT_EQ(joinAnd({}), "");
  EXPECT_EQ(joinAnd({"a"}), "a");
  EXPECT_EQ(joinAnd({"a", "b"}), "a and b");
  EXPECT_EQ(joinAnd({"a", "b", "c"}), "a, b and c");

  EXPECT_TRUE(counts(0, 0, 0, 0).Ready());
  EXPECT_TRUE(counts(0, 0, 0, 0).Problems().empty());
  EXPECT_EQ(counts(1, 2, 3, 1).Problems(),
            (std::vector<std::string>{"1 scenes have no analysis", "2 scenes are stale", "3 characters have no analysis",
                                      "1 locations have no analysis"}));
}

// Follows one refusal through its forms: the explanation text, the coded cause, the untyped
// verdict, and the line written for the front end.
TEST(ReadinessTest, RefusalForms) {
  Readiness r = counts(1, 1, 0, 0);
  bot::SceneState unanalysed;
  unanalysed.scene_id = "scene_a";
  unanalysed.index = 0;
  unanalysed.slugline = "INT. <LAB> - DAY";
  bot::SceneState stale;
  // Has no slugline, so that the JSON below also shows the key being left out.
  stale.scene_id = "scene_b";
  stale.index = 1;
  stale.analyzed = true;
  stale.reasons = {"scene text changed"};
  stale.details = {"the text differs"};
  r.Scenes = {unanalysed, stale};
  // One more layer of wrapping, to show that the payload is found through the chain and that the
  // outer message only gains a prefix.
  const base::Error err =
      base::Errorf("wrapped: %w", notReadyError(r, "pkg.tolq", "Why it waits\n  on two lines.", "The place", "analysed"));
  const NotReadyError* nr = AsNotReadyError(err);
  ASSERT_NE(nr, nullptr);
  EXPECT_EQ(nr->Error(),
            "upstream analysis is not ready: 1 scenes have no analysis, 1 scenes are stale\n\n  Why it waits\n  on "
            "two lines.\n\n  Run:  zarnu-tools bot analyze-all-scenes --refresh-stale pkg.tolq\n  Or:   "
            "--allow-incomplete to proceed anyway");
  EXPECT_EQ(err.message(), "wrapped: " + nr->Error());
  EXPECT_EQ(bot::errors::CodeOf(nr->Unwrap()), bot::errors::kCodeGeneral);
  EXPECT_EQ(*jsonx::Marshal(nr->Verdict()),
            "{\"code\":\"not_ready\",\"message\":\"The place can't be analysed yet: 1 scene changed since it was "
            "analysed and 1 has not been analysed.\",\"scenes\":[{\"scene_id\":\"scene_a\",\"index\":0,\"slugline\":"
            "\"INT. <LAB> - DAY\",\"analyzed\":false,\"stale\":false},{\"scene_id\":\"scene_b\",\"index\":1,"
            "\"analyzed\":true,\"stale\":true,\"reasons\":[\"scene text changed\"],\"details\":[\"the text "
            "differs\"]}],\"characters_missing\":0,\"locations_missing\":0}");
  EXPECT_EQ(nr->Event().Type, "refusal");

  // The refusal line: standard escaping, and [] for no scenes.
  logging::CaptureWriter line;
  ux::WriteRefusalJSON(line, nr->Refusal());
  EXPECT_NE(line.Text().find("\"slugline\":\"INT. \\u003cLAB\\u003e - DAY\""), std::string::npos) << line.Text();
  // rfind with position 0 can match only at the start, so this is a prefix test; "type" must come
  // first in the line.
  EXPECT_EQ(line.Text().rfind("{\"type\":\"refusal\",\"code\":\"not_ready\",", 0), 0u);
  // Two missing characters and no scene rows, so the output must hold "scenes":[] and not drop the
  // key.
  const base::Error bare = notReadyError(counts(0, 0, 2, 0), "p", "x", "The relationships", "worked out");
  logging::CaptureWriter empty;
  ux::WriteRefusalJSON(empty, AsNotReadyError(bare)->Refusal());
  EXPECT_EQ(empty.Text(),
            "{\"type\":\"refusal\",\"code\":\"not_ready\",\"message\":\"The relationships can't be worked out yet: 2 "
            "characters have not been analysed.\",\"scenes\":[],\"characters_missing\":2,\"locations_missing\":0}\n");
  EXPECT_EQ(AsNotReadyError(base::Error::New("other")), nullptr);
}

// A package of three scenes with a run record over it.
struct Fixture {
  // Members are initialised in the order they are declared: root needs tmp's path, and ids needs
  // the package at root, so these three must keep their order.
  base::ScopedTempDir tmp;
  std::string root = bot::ImportFixture(tmp.path(), threeSceneScript());
  std::vector<std::string> ids = bot::SceneIDs(root);
  std::shared_ptr<logging::CaptureWriter> log = std::make_shared<logging::CaptureWriter>();
  RunDeps run;
  Fixture() {
    run.ScreenplayPath = root;
    run.AnalysisStore = bot::AnalysisStore{root};
    // Logs at debug level, because the flag tests expect DEBUG lines in the captured text.
    run.Logger = logging::New(log, "debug", "text", "", false, false);
  }
  // Gives each scene an analysis that the checks then find current, as the gate passing after this
  // call shows.
  void analyseScenes() {
    for (const std::string& id : ids) bot::StoreSceneAnalysis(root, id, R"({"title":"T","summary":"S"})", {});
  }
  // Stores a small document for each character and location in the model. With skip_last_location
  // the last location gets none, which leaves exactly one known gap. A failed ASSERT inside the
  // lambda leaves only the lambda, so the loops would go on and the test would be marked failed.
  void analyseEntities(bool skip_last_location) {
    base::Result<tools::tolqpkg::Model> model = tools::tolqpkg::ReadModel(root);
    ASSERT_TRUE(model.ok());
    auto store = [&](const std::string& kind, const std::string& id) {
      std::optional<bot::JSONMap> doc =
          bot::MergeEntityProvenanceInto(R"({"name":"N"})", bot::HashText("u"), "", "", "", {}, "sha256:f", 0, 0, 0,
                                         std::nullopt);
      ASSERT_TRUE(doc);
      ASSERT_TRUE(run.AnalysisStore.WriteAnalysisResult(base::Background(), kind, id, *doc).ok());
    };
    for (const auto& c : model->characters) store("character", c.id);
    for (size_t i = 0; i < model->locations.size(); ++i) {
      if (skip_last_location && i + 1 == model->locations.size()) continue;
      store("location", model->locations[i].id);
    }
  }
};

// Moves one package through its states: nothing analysed, override, scenes done, everything done,
// then damaged documents. Each step starts from the files the one before it left.
TEST(ReadinessTest, GateAndFirstPassOverAPackage) {
  Fixture f;
  ASSERT_EQ(f.ids.size(), 3u);
  // Nothing analysed: the gate refuses with every scene.
  base::Error refused = requireScenesReady(f.run, "Character", "The characters", "analysed");
  const NotReadyError* nr = AsNotReadyError(refused);
  ASSERT_NE(nr, nullptr) << refused.message();
  EXPECT_EQ(nr->Message, "The characters can't be analysed yet: 3 scenes have not been analysed.");
  ASSERT_EQ(nr->readiness.Scenes.size(), 3u);
  EXPECT_EQ(nr->readiness.Scenes[2].index, 2);
  EXPECT_NE(nr->Error().find("  Character analysis depends on scene analysis: scene runs mint observed\n  characters "
                             "into screenplay.json, so analysing now would miss part of the cast."),
            std::string::npos);

  // --allow-incomplete: the warning, no check.
  f.run.AllowIncomplete = true;
  // A base::Error converts to true when it holds an error, so EXPECT_FALSE means that the gate let
  // the command go on. The scenes are still unanalysed here, so only the override can explain it.
  EXPECT_FALSE(requireScenesReady(f.run, "Location", "The places", "analysed"));
  EXPECT_NE(f.log->Text().find("WARN Proceeding with Location analysis without complete scene analysis "
                               "(--allow-incomplete); observed characters minted by scene analysis will be missing"),
            std::string::npos);
  // Reset, or the gate calls below would skip the check and prove nothing.
  f.run.AllowIncomplete = false;

  // Scenes analysed: the gate lets the command go on, the first pass still
  // misses every character and place.
  f.analyseScenes();
  EXPECT_FALSE(requireScenesReady(f.run, "Character", "The characters", "analysed"));
  // The empty resolver leaves prompt changes out of the judgement.
  base::Result<Readiness> first = checkFirstPass(base::Background(), f.root, {}, f.run.AnalysisStore);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->ScenesUnanalyzed + first->ScenesStale, 0);
  EXPECT_GT(first->CharactersMissing, 0);
  EXPECT_GT(first->LocationsMissing, 0);

  // A document that exists but cannot be read counts as missing; a scene
  // analysis without a recorded fingerprint counts as stale.
  f.analyseEntities(false);
  base::Result<tools::tolqpkg::Model> model = tools::tolqpkg::ReadModel(f.root);
  ASSERT_TRUE(model.ok());
  EXPECT_TRUE(checkFirstPass(base::Background(), f.root, {}, f.run.AnalysisStore)->Ready());
  // Replaces a stored document with text that isn't JSON; the count goes from 0 to 1 although the
  // file is still there.
  bot::WriteRawAnalysis(f.root, "character", model->characters[0].id, "{not json");
  EXPECT_EQ(checkFirstPass(base::Background(), f.root, {}, f.run.AnalysisStore)->CharactersMissing, 1);
  // Overwrites the middle scene's analysis with one that carries no provenance. Of the three
  // scenes, the first stays current, and the other two make up the count of 2 below.
  bot::WriteRawAnalysis(f.root, "scene", f.ids[1], R"({"title":"T","summary":"S"})");
  base::Result<Readiness> old = checkScenes(f.root, {});
  ASSERT_TRUE(old.ok());
  // The scene after it read its analysis, so it is stale too.
  EXPECT_EQ(old->ScenesStale, 2);
  ASSERT_EQ(old->Scenes.size(), 2u);
  EXPECT_EQ(old->Scenes[0].scene_id, f.ids[1]);
  EXPECT_EQ(old->Scenes[1].reasons, std::vector<std::string>{"context changed upstream"});
  // The broken character document is still in place, but the message names scenes only, since this
  // gate doesn't look at entities.
  refused = requireScenesReady(f.run, "Location", "The place", "analysed");
  ASSERT_NE(AsNotReadyError(refused), nullptr);
  EXPECT_EQ(AsNotReadyError(refused)->Message, "The place can't be analysed yet: 2 scenes changed since they were analysed.");

  // An unreadable package: the gate goes on silently, the checks fail.
  RunDeps missing;
  missing.ScreenplayPath = f.tmp.path() + "/nothing";
  EXPECT_FALSE(requireScenesReady(missing, "Character", "The character", "analysed"));
  EXPECT_EQ(checkScenes(missing.ScreenplayPath, {}).error().message().rfind("readiness: ", 0), 0u);
  // Called directly, since checkFirstPass would already stop at the scene check and return the
  // "readiness: " error.
  const base::Error unread =
      withEntityPresence(base::Background(), missing.ScreenplayPath, f.run.AnalysisStore, Readiness{}).error();
  EXPECT_EQ(unread.message().rfind("failed to read the TOLQ package", 0), 0u) << unread.message();
  EXPECT_EQ(bot::errors::CodeOf(unread), bot::errors::kCodeGeneral);
}

// Writes the flag's marker at a fixed time.
void markAt(const std::string& root, int64_t unix_seconds) {
  // The clock is passed in, so the time written to the marker is fixed and the log text can be
  // compared exactly. EXPECT and ASSERT on the returned error read false as success.
  ASSERT_FALSE(tools::triggers::MarkStale(root, "analysis", [unix_seconds] { return base::Time{unix_seconds, 0, 0}; }));
}

// Before the flag is set nothing is logged, and a null run is accepted. Once it is set, a count of
// 0 gives the warning and the hint that no fingerprint has moved, while a count of 2 gives the
// warning alone; hence three lines from two calls.
TEST(AnalysisFlagTest, Report) {
  Fixture f;
  reportAnalysisFlag(&f.run, 0);
  reportAnalysisFlag(nullptr, 0);
  EXPECT_EQ(f.log->Text(), "");
  markAt(f.root, 1772439304);  // 2026-03-02T08:15:04Z
  reportAnalysisFlag(&f.run, 0);
  reportAnalysisFlag(&f.run, 2);
  EXPECT_EQ(f.log->Text(),
            "WARN The analysis domain is flagged stale (since 2026-03-02T08:15:04Z, via TOLQ ledger triggers)\n"
            "WARN No fingerprint has moved — a committed change can touch what analysis reads without changing the "
            "scene text fingerprints hash. Inspect with: zarnu-tools bot staleness\n"
            "WARN The analysis domain is flagged stale (since 2026-03-02T08:15:04Z, via TOLQ ledger triggers)\n");
  // Puts text that isn't a time into the marker; the flag still counts as set and is reported with
  // "time unknown".
  std::ofstream(f.root + "/.zarnu/stale/analysis") << "yesterday";
  logging::CaptureWriter unknown;
  // The writer lives on the stack, so the shared_ptr gets a deleter that does nothing; the default
  // one would delete an object it doesn't own.
  f.run.Logger = logging::New(std::shared_ptr<logging::Writer>(&unknown, [](logging::Writer*) {}), "info", "text", "",
                              false, false);
  reportAnalysisFlag(&f.run, 1);
  EXPECT_EQ(unknown.Text(),
            "WARN The analysis domain is flagged stale (since time unknown, via TOLQ ledger triggers)\n");
}

TEST(AnalysisFlagTest, ClearOnlyWhenCurrentAndUnchanged) {
  Fixture f;
  int checks = 0;
  auto current = [&](const base::Context&, RunDeps*) {
    ++checks;
    return std::pair<std::string, bool>{"", true};
  };
  // No flag: no check.
  clearAnalysisFlagIfCurrent(base::Background(), &f.run, current);
  EXPECT_EQ(checks, 0);

  // Not current: the flag stays with the problems as the reason.
  markAt(f.root, 1000);
  f.analyseScenes();
  // Leaves the last location without an analysis, which is where "1 locations have no analysis" in
  // the log comes from.
  f.analyseEntities(true);
  // Without a third argument the default check runs, so the counter in the stub doesn't move.
  clearAnalysisFlagIfCurrent(base::Background(), &f.run);
  EXPECT_TRUE(tools::triggers::IsStale(f.root, "analysis"));
  EXPECT_EQ(f.log->Text(), "DEBUG Leaving the analysis staleness flag set: 1 locations have no analysis\n");

  // Flagged again while the check reads the package: the newer flag stays.
  auto remarking = [&](const base::Context& ctx, RunDeps* run) {
    // Marks the flag at 2000 over the earlier 1000 while the check is running, so the marker found
    // afterwards isn't the one the check started from. Clearing it would lose the newer change
    // even though the check itself says current.
    markAt(f.root, 2000);
    return current(ctx, run);
  };
  clearAnalysisFlagIfCurrent(base::Background(), &f.run, remarking);
  // This one call came through remarking, which hands on to current.
  EXPECT_EQ(checks, 1);
  EXPECT_TRUE(tools::triggers::IsStale(f.root, "analysis"));
  EXPECT_NE(f.log->Text().find("DEBUG Leaving the analysis staleness flag set: flagged again during the check\n"),
            std::string::npos);

  // Current and unchanged: cleared.
  clearAnalysisFlagIfCurrent(base::Background(), &f.run, current);
  // The marker from 2000 was still set before this call, and nothing touched it during the check,
  // so it may go.
  EXPECT_FALSE(tools::triggers::IsStale(f.root, "analysis"));
  EXPECT_NE(f.log->Text().find("INFO Analysis is current; cleared the \"analysis\" staleness flag\n"),
            std::string::npos);

  // With every analysis present the real check finds the domain current.
  f.analyseEntities(false);
  // The pair holds the reason and whether the domain is current; the reason is empty when it is.
  EXPECT_EQ(analysisDomainCurrent(base::Background(), &f.run), (std::pair<std::string, bool>{"", true}));
  RunDeps unreadable;
  unreadable.ScreenplayPath = f.tmp.path() + "/nothing";
  // A package that can't be read counts as not current, unlike in requireScenesReady, which lets
  // the command go on in that case.
  EXPECT_EQ(analysisDomainCurrent(base::Background(), &unreadable),
            (std::pair<std::string, bool>{"the package could not be read to check", false}));
}

}  // namespace
}  // namespace tools::botcmd::commands
