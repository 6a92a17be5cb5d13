/*
 * Builds a story package on disk from screenplay text and runs the scene analyzer over it in
 * tests. Import has to come first, since it fills the root, story id, graph store, registry and
 * prompts that Analyzer and Store read. A test then alternates analysis with Store, which puts a
 * record into the package and the graph so that the next scene finds its predecessor analysed.
 * StandInClient and SceneAnswer supply the model's side, as a client and as canned answer text.
 */
#include "zarnu-tools/code/src/bot/analyzers/scene_testing.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/bot/analysisstore.h"
#include "zarnu-tools/code/src/bot/analyzers/scenecontent.h"
#include "zarnu-tools/code/src/bot/fingerprint.h"
#include "zarnu-tools/code/src/bot/graphsave.h"
#include "zarnu-tools/code/src/bot/promptdir.h"
#include "zarnu-tools/code/src/bot/providers/factory.h"
#include "zarnu-tools/code/src/graph/ingest.h"
#include "zarnu-tools/code/src/graph/open.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::bot::analyzers::testing {

std::shared_ptr<PromptRegistry> EmbeddedPrompts() {
  // The static holds a heap pointer that is not deleted, so the registry is still there during
  // static destruction. A failed open is kept too: later calls return the same null pointer.
  static const std::shared_ptr<PromptRegistry>* prompts = [] {
    base::Result<std::shared_ptr<FileSystemPromptRegistry>> r = OpenPromptRegistry();
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
    return new std::shared_ptr<PromptRegistry>(r.ok() ? *r : nullptr);
  }();
  return *prompts;
}

std::shared_ptr<providers::Provider> StandInClient(providers::StandIn& standin) {
  providers::ProviderFactory f;
  providers::ProviderConfig c;
  c.api_key = "k";
  c.model = "qwen/qwen3.8-flash";
  c.base_url = standin.URL("/v1/chat/completions");
  base::Result<std::shared_ptr<providers::Provider>> p = f.CreateProvider(base::Background(), "openrouter", c);
  EXPECT_TRUE(p.ok()) << p.error().message();
  return p.ok() ? *p : nullptr;
}

void ScenePackage::Import(const std::string& screenplay) {
  root = ImportFixture(dir.path(), screenplay);
  scene_ids = SceneIDs(root);
  storage = std::make_unique<ShufflingStorage>();
  graph::Ingester ingester = graph::NewIngester(*storage);
  // An error converts to true, so ASSERT_FALSE demands success. A failed ASSERT leaves only
  // Import, and the members set further down stay empty while the calling test goes on.
  ASSERT_FALSE(ingester.IngestAllByPath(base::Background(), root));
  base::Result<tolqpkg::Model> model = tolqpkg::ReadModel(root);
  ASSERT_TRUE(model.ok()) << model.error().message();
  story_id = model->story_id;
  // Each Import starts with an empty store, so analyses written by an earlier Store return to the
  // graph only through this step. The registry is loaded afterwards because it reads the finished
  // graph.
  graph::LoadAnalysisResults(base::Background(), *storage, root, story_id);
  registry = std::make_shared<EntityRegistry>(story_id);
  ASSERT_FALSE(registry->LoadAll(base::Background(), *storage));
  prompts = EmbeddedPrompts();
}

SceneAnalyzer ScenePackage::Analyzer(std::shared_ptr<providers::Provider> provider) const {
  // The analyzer gets a raw pointer to the store, so it must not be used after the package is gone
  // or imported again.
  SceneAnalyzer a = NewSceneAnalyzer(std::move(provider), registry, storage.get(),
                                     {WithScenePromptRegistry(prompts), WithSceneTOLQPath(root)});
  // Returns at once without error, so retries cost the tests no waiting time.
  a.base.sleeper = [](const base::Context&, std::chrono::milliseconds) { return base::Error(); };
  return a;
}

void ScenePackage::Store(SceneAnalysis record) const {
  record.story_id = story_id;
  base::Result<std::map<std::string, std::string>> texts = SceneContent(root);
  ASSERT_TRUE(texts.ok()) << texts.error().message();
  InputFingerprint in =
      BuildInputFingerprint(root, (*texts)[record.scene_id], record.prior_scene_ids.value_or(std::vector<std::string>{}),
                            record.prompt_id, record.prompt_version, record.prompt_hash);
  // Must be set before Compute, or the fingerprint would not cover the stage-one data.
  in.story_data = record.story_data;
  const std::string fingerprint = in.Compute();
  std::optional<JSONMap> doc =
      MergeProvenanceInto(record.llm_response, in.scene_text_sha256, record.prompt_id, record.prompt_version,
                          record.prompt_hash, in.prior_scenes, in.story_data, fingerprint,
                          MadeBy{"mock", "mock", "zarnu-tools 0.84.0"});
  ASSERT_TRUE(doc.has_value());
  if (!record.pending_suggestions.empty()) (*doc)["_pending_suggestions"].text = *jsonx::Marshal(record.pending_suggestions);
  if (!record.response_review.empty()) (*doc)["_response_review"].text = *jsonx::Marshal(record.response_review);
  base::Result<std::string> path = AnalysisStore{root}.WriteAnalysisResult(base::Background(), "scene", record.scene_id, *doc);
  ASSERT_TRUE(path.ok()) << path.error().message();
  // Saved last, so a failed file write returns before the graph gains a node with no answer behind
  // it.
  ASSERT_FALSE(SaveSceneAnalysis(base::Background(), *storage, record));
}

std::string SceneAnswer(const std::string& title, const std::string& speaker, const std::string& milestone,
                        const std::string& closure) {
  std::string answer = base::Sprintf(
      R"({"title":%q,"summary":"%s talks.","narrative":{"themes":["trust"],"plot_beats":["%s talks"],)"
      R"("emotional_tone":"tense","story_role":"setup"},"pacing":"measured","speaking_characters":[{"name":%q,)"
      R"("goal":"To leave town","emotional_state":"restless"}],"character_interactions":[],"arc_moments":[)"
      R"({"character":%q,"arc_type":"decision","milestone_type":%q,"description":"decides to go",)"
      R"("emotional_shift":"doubt to resolve"}]})",
      title, speaker, speaker, speaker, speaker, milestone);
  // The last character is the closing brace, so a closure of [] turns the ending }]} into
  // }],"closure":[]}.
  if (!closure.empty()) answer.insert(answer.size() - 1, ",\"closure\":" + closure);
  return answer;
}

}  // namespace tools::bot::analyzers::testing
