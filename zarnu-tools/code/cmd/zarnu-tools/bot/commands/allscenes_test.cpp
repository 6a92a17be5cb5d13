/*
 * Runs the analyze-all-scenes command in process against a temporary three-scene package with a
 * mock or scripted provider, and calls the scene functions directly on such a package. The first
 * test follows staleness through three runs over one package: a plain run, a forced run during
 * which scene 1 is stored again, and a refreshing run. The others pin down the inputs, provenance,
 * payload, warnings, order and names of scenes, together with the error texts. Each test builds
 * its own fixture, so no package state passes from one test to the next.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/allscenes.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/tempdir_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/analyzeall_testing.h"
#include "zarnu-tools/code/src/bot/analysis_testing.h"
#include "zarnu-tools/code/src/bot/analyzers/scenecontent.h"
#include "zarnu-tools/code/src/bot/analyzers/sceneinputs.h"
#include "zarnu-tools/code/src/bot/mock/mockprovider.h"
#include "zarnu-tools/code/src/common/logging/capture_testing.h"

namespace tools::botcmd::commands {
namespace {

namespace bot = ::tools::bot;

// The members initialise in declaration order: root imports into tmp, and ids reads from root, so
// moving one of them up would use a value that does not exist yet.
struct Fixture {
  base::ScopedTempDir tmp;
  std::string root = bot::ImportFixture(tmp.path(), threeSceneScript());
  std::vector<std::string> ids = bot::SceneIDs(root);
  std::shared_ptr<logging::CaptureWriter> err = std::make_shared<logging::CaptureWriter>();

  // Keeps the captured log of the latest run in err, so that an assertion made after the run can
  // print it.
  base::Error run(std::shared_ptr<providers::Provider> provider, std::vector<std::string> flags) {
    inProcessRun r = runInProcess("analyze-all-scenes", root, std::move(provider), std::move(flags));
    err = r.err;
    return r.error;
  }
  // Composes the inputs afresh on every call, so the states reflect what the package holds after
  // the latest run.
  std::vector<bot::SceneState> states() {
    base::Result<std::vector<bot::SceneInput>> inputs = bot::analyzers::SceneInputs(root);
    EXPECT_TRUE(inputs.ok());
    return bot::EvaluateStaleness(root, *inputs, {}).scenes;
  }
};

TEST(AnalyzeAllScenesTest, RecordsTheEarlierScenesAsRead) {
  Fixture f;
  ASSERT_EQ(f.ids.size(), 3u);
  ASSERT_FALSE(f.run(std::make_shared<bot::mock::MockProvider>(), {"--provider", "mock"}));
  for (const bot::SceneState& s : f.states()) EXPECT_FALSE(s.Stale()) << s.scene_id;

  // Another writer re-analyses scene 1 (same prompt, a fingerprint of its
  // own) while scene 2 is analysed; scene 2's prompt carries its text.
  const std::string root = f.root, first = f.ids[0];
  const std::optional<bot::AnalysisProvenance> before = bot::ReadSceneProvenance(root, first);
  ASSERT_TRUE(before);
  // The same body is stored back under the same prompt, so scene 1's answer does not change and
  // the new fingerprint is what makes scene 2 stale.
  const std::string body = **bot::AnalysisStore{root}.ReadAnalysisResult(base::Background(), "scene", first);
  auto provider = std::make_shared<scriptedProvider>("Ben digs a deep hole", [root, first, before, body] {
    bot::StoreSceneAnalysis(root, first, body, before->input.prompt);
  });
  // Scene 2 read the old analysis, so it is stale, and scene 3, which reads
  // scene 2, is refused by the analyzer.
  const base::Error forced = f.run(provider, {"--provider", "mock", "--force"});
  // A refused scene does not stop the run or hide the others: scenes 1 and 2 complete, and the one
  // failure is reported at the end.
  EXPECT_EQ(forced.message(), "1 of 3 scenes failed; see the run's output for each failure") << f.err->Text();
  const std::vector<bot::SceneState> after = f.states();
  // Scene 1 has no earlier scene to depend on, so replacing its analysis does not make it stale.
  EXPECT_FALSE(after[0].Stale());
  EXPECT_NE(bot::ReadSceneProvenance(root, first)->fingerprint, before->fingerprint);
  ASSERT_TRUE(after[1].Stale());
  EXPECT_EQ(after[1].reasons, std::vector<std::string>{"context changed upstream"});

  // A refreshing run analyses the stale chain again and leaves none.
  const base::Error refreshed = f.run(std::make_shared<bot::mock::MockProvider>(), {"--provider", "mock", "--refresh-stale"});
  // Without --refresh-stale or --force, scene 2 would count as done because it has a recorded
  // analysis, stale or not.
  ASSERT_FALSE(refreshed) << refreshed.message() << "\n" << f.err->Text();
  for (const bot::SceneState& s : f.states()) EXPECT_FALSE(s.Stale()) << s.scene_id;
}

TEST(AnalyzeAllScenesTest, SceneFunctions) {
  Fixture f;
  base::Result<std::map<std::string, std::string>> texts = bot::analyzers::SceneContent(f.root);
  ASSERT_TRUE(texts.ok());
  // Only scene 2 gets an analysis, so scene 3 has two earlier ids but one earlier fingerprint.
  const std::string second_fp = bot::StoreSceneAnalysis(f.root, f.ids[1], R"({"title":"T","summary":"S"})", {});

  // One scene's text is the package's composed text, byte for byte; the
  // earlier scenes come with the fingerprints read now.
  sceneInputsRead in = sceneInputs(f.root, 2);
  EXPECT_EQ(in.text, texts->at(f.ids[2]));
  EXPECT_EQ(in.priorIDs, (std::vector<std::string>{f.ids[0], f.ids[1]}));
  ASSERT_EQ(in.priorRead.size(), 1u);  // only the analysed one
  EXPECT_EQ(in.priorRead[0].scene_id, f.ids[1]);
  EXPECT_EQ(in.priorRead[0].fingerprint, second_fp);
  // Index 3 is one past the last of three scenes. Like a package that cannot be read, it gives
  // empty inputs and no error.
  EXPECT_TRUE(sceneInputs(f.root, 3).priorIDs.empty());
  EXPECT_TRUE(sceneInputs(f.tmp.path() + "/none", 0).text.empty());

  EXPECT_EQ(*sceneIndex(f.root, f.ids[2]), 2);
  EXPECT_EQ(sceneIndex(f.root, "scene_x").error().message(),
            "sceneIndex: scene scene_x is not in the package's story order");
  // Only the prefix is compared, because the rest is the text of the wrapped error.
  EXPECT_EQ(sceneIndex(f.tmp.path() + "/none", "scene_x").error().message().rfind("sceneIndex: ", 0), 0u);

  // Provenance: the record's own earlier scenes with their kept
  // fingerprints, else every earlier scene as read before the analysis.
  bot::SceneAnalysis record;
  record.prompt_id = "scene-analysis";
  // The record names scene 2 alone while the inputs list scenes 1 and 2, so a single entry in the
  // result shows that the record's list takes precedence.
  record.prior_scene_ids = std::vector<std::string>{f.ids[1]};
  record.prior_scene_fingerprints = std::vector<std::string>{"sha256:kept"};
  bot::mock::MockProvider mock;
  bot::AnalysisProvenance kept = sceneAnalysisProvenance(&mock, f.root, in, record);
  ASSERT_EQ(kept.input.prior_scenes.size(), 1u);
  EXPECT_EQ(kept.input.prior_scenes[0].fingerprint, "sha256:kept");
  EXPECT_EQ(kept.input.scene_text_sha256, bot::HashText(in.text));
  EXPECT_EQ(kept.fingerprint, kept.input.Compute());
  ASSERT_TRUE(kept.made_by);
  record.prior_scene_ids.reset();
  // The package does not hold this value, so getting it back proves that the fallback takes its
  // fingerprints from the inputs and does not read the package again.
  in.priorRead[0].fingerprint = "sha256:before";
  EXPECT_EQ(sceneAnalysisProvenance(&mock, f.root, in, record).input.prior_scenes[0].fingerprint, "sha256:before");

  // The payload: the answer's keys, "_provenance", the relationships as
  // returned.
  AnalysisResult result;
  result.Analysis = record;
  result.LLMResponse = R"({"title":"T","summary":"S"})";
  EXPECT_FALSE(sceneAnalysisPayload(result));  // no provenance
  result.Provenance = kept;
  result.Relationships = std::vector<bot::SceneRelationship>{};
  std::optional<bot::JSONMap> doc = sceneAnalysisPayload(result);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->at("_relationships").text, "[]");
  EXPECT_EQ(doc->count("_provenance"), 1u);
  EXPECT_EQ(doc->count("_pending_suggestions"), 0u);
  // This is valid JSON but not an object, so there is nowhere to put "_provenance".
  result.LLMResponse = "[1]";
  EXPECT_FALSE(sceneAnalysisPayload(result));

  logging::CaptureWriter warn;
  // The empty deleter lets a shared pointer refer to the local warn, which must outlive log and is
  // therefore declared before it.
  auto log = logging::New(std::shared_ptr<logging::Writer>(&warn, [](logging::Writer*) {}), "info", "text", "",
                          false, false);
  bot::SceneRelationship unbound;
  unbound.from_name = "ANNA";
  unbound.to_name = "THE DOG";
  unbound.binding = "unbound";
  unbound.reason = "no such character";
  bot::SceneRelationship bound = unbound;
  bound.binding = "bound";
  // The two relationships differ in binding alone, so the single line expected below shows that
  // binding decides. The call after this one checks that a null logger is accepted.
  logObservedInteractionOutcomes(log.get(), {bound, unbound});
  logObservedInteractionOutcomes(nullptr, {unbound});
  EXPECT_EQ(warn.Text(), "WARN Interaction \"ANNA\" -> \"THE DOG\" has an unbound endpoint: no such character\n");
}

TEST(AnalyzeAllScenesTest, SceneOrderAndNames) {
  Fixture f;
  RunDeps run;
  run.ScreenplayPath = f.root;
  base::Result<std::vector<EntityRef>> scenes = loadSceneEntities(base::Background(), run);
  ASSERT_TRUE(scenes.ok()) << scenes.error().message();
  ASSERT_EQ(scenes->size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ((*scenes)[i].ID, f.ids[i]);
  // Without a registry a scene is named by its id.
  EXPECT_EQ((*scenes)[1].Name, f.ids[1]);
  run.ScreenplayPath = f.tmp.path() + "/none";
  // The expected message is the scene query's, so a missing package must get past the composition
  // lookup and fail at the query.
  const base::Error err = loadSceneEntities(base::Background(), run).error();
  EXPECT_EQ(err.message().rfind("failed to load TOLQ package for scene query", 0), 0u) << err.message();
}

}  // namespace
}  // namespace tools::botcmd::commands
