/*
 * Gives tests a store whose listings come back shuffled, and helpers that build a story package on
 * disk and put analyses into it. ShufflingStorage passes every call to its inner memory store and
 * reorders only successful ListEdges and ListNodes results. For packages, ImportFixture returns
 * the root that the other helpers take; StoreSceneAnalysis reads scene ids and text back from that
 * root, fingerprints them and writes through AnalysisStore. Most helpers report failures as test
 * expectations, so they belong inside a running test.
 */
#include "zarnu-tools/code/src/bot/analysis_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/context.h"
#include "tolqprotocol/library.h"
#include "tolqprotocol/store/paths.h"
#include "zarnu-tools/code/src/bot/analysisstore.h"
#include "zarnu-tools/code/src/bot/fingerprint.h"
#include "zarnu-tools/code/src/bot/scenetext.h"
#include "zarnu-tools/code/src/parser/import.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::bot {

using namespace graph::storage;  // NOLINT: the interface's own records

// The transaction is the inner store's own, so nothing done through it passes this class's
// shuffling.
base::Result<std::unique_ptr<Transaction>> ShufflingStorage::BeginTx(const base::Context& ctx) {
  return inner_.BeginTx(ctx);
}
base::Error ShufflingStorage::Close() { return inner_.Close(); }
base::Error ShufflingStorage::CreateEdge(const base::Context& ctx, Edge& edge) { return inner_.CreateEdge(ctx, edge); }
base::Error ShufflingStorage::CreateNode(const base::Context& ctx, Node& node) { return inner_.CreateNode(ctx, node); }
base::Error ShufflingStorage::DeleteEdge(const base::Context& ctx, const std::string& id) {
  return inner_.DeleteEdge(ctx, id);
}
base::Error ShufflingStorage::DeleteNode(const base::Context& ctx, const std::string& id) {
  return inner_.DeleteNode(ctx, id);
}
base::Result<Edge> ShufflingStorage::GetEdge(const base::Context& ctx, const std::string& id) {
  return inner_.GetEdge(ctx, id);
}
base::Result<std::vector<Edge>> ShufflingStorage::GetIncomingEdges(const base::Context& ctx, const std::string& node_id,
                                                                   const std::optional<EdgeType>& type) {
  return inner_.GetIncomingEdges(ctx, node_id, type);
}
base::Result<Node> ShufflingStorage::GetNode(const base::Context& ctx, const std::string& id) {
  return inner_.GetNode(ctx, id);
}
base::Result<std::vector<Edge>> ShufflingStorage::GetOutgoingEdges(const base::Context& ctx, const std::string& node_id,
                                                                   const std::optional<EdgeType>& type) {
  return inner_.GetOutgoingEdges(ctx, node_id, type);
}
base::Result<EdgeQuery> ShufflingStorage::ListEdges(const base::Context& ctx, const std::optional<EdgeFilter>& filter) {
  base::Result<EdgeQuery> q = inner_.ListEdges(ctx, filter);
  // The shuffle works on what inner_ already selected, so it changes the order but never the
  // members. rng_ moves on between calls: two equal listings may differ in order, while the same
  // calls from the same seed repeat.
  if (q.ok()) std::shuffle(q->edges.begin(), q->edges.end(), rng_);
  return q;
}
base::Result<NodeQuery> ShufflingStorage::ListNodes(const base::Context& ctx, const std::optional<NodeFilter>& filter) {
  base::Result<NodeQuery> q = inner_.ListNodes(ctx, filter);
  // Draws from the same rng_ as ListEdges, so an edge listing made in between can change the order
  // seen here.
  if (q.ok()) std::shuffle(q->nodes.begin(), q->nodes.end(), rng_);
  return q;
}
base::Error ShufflingStorage::Open(const base::Context& ctx) { return inner_.Open(ctx); }
base::Error ShufflingStorage::Ping(const base::Context& ctx) { return inner_.Ping(ctx); }
base::Error ShufflingStorage::UpdateEdge(const base::Context& ctx, Edge& edge) { return inner_.UpdateEdge(ctx, edge); }
base::Error ShufflingStorage::UpdateNode(const base::Context& ctx, Node& node) { return inner_.UpdateNode(ctx, node); }

void PutNode(Storage& storage, const std::string& id, const std::string& type, const std::string& story_id,
             const std::string& data) {
  Node n;
  n.id = id;
  n.type = type;
  n.story_id = story_id;
  n.data.text = data;
  // An ASSERT macro needs a function returning void. It leaves only PutNode, so the calling test
  // runs on after a failed insert unless it checks for one.
  ASSERT_FALSE(storage.CreateNode(base::Background(), n));
}

std::string ImportFixture(const std::string& dir, const std::string& screenplay) {
  tolq::InitLibrary();
  std::string script = dir + "/script.fountain";
  // The unnamed stream closes at the end of this statement, so the text is on disk before
  // ImportStory opens the file. The stream creates no folders: dir must exist.
  std::ofstream(script) << screenplay;
  std::string pkg = dir + "/pkg";
  base::Result<parser::StoryImportResult> r = parser::ImportStory(base::Background(), script, pkg, std::nullopt);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
  return pkg;
}

std::vector<std::string> SceneIDs(const std::string& root) {
  std::vector<std::string> ids;
  base::Result<tolqpkg::Model> model = tolqpkg::ReadModel(root);
  EXPECT_TRUE(model.ok()) << (model.ok() ? "" : model.error().message());
  // An empty list stands for both a package without scenes and a failed read; only the failure
  // marks the test as failed.
  if (!model.ok()) return ids;
  for (const auto& s : model->scenes) ids.push_back(s.id);
  return ids;
}

std::string StoreSceneAnalysis(const std::string& root, const std::string& scene_id, const std::string& answer,
                               const PromptFingerprint& prompt, const std::optional<std::vector<std::string>>& prior,
                               const std::optional<std::string>& text) {
  // These ids serve twice: to compose the scene texts and to find the scenes before scene_id.
  std::vector<std::string> ids = SceneIDs(root);
  std::string scene_text;
  if (text) {
    scene_text = *text;
  } else {
    base::Result<ComposedScenes> composed = ComposeSceneTexts(root, ids);
    EXPECT_TRUE(composed.ok());
    // If composing fails, the text stays empty and the analysis is still stored, with the test
    // already marked as failed.
    if (composed.ok()) scene_text = composed->texts[scene_id];
  }
  std::vector<std::string> priors;
  if (prior) {
    priors = *prior;
  } else {
    // With scenes s1, s2, s3 and scene_id s2 the priors are {s1}; the first scene gets none, and
    // an id not in the list gets all three. Passing an empty prior list is different from passing
    // none: it records no prior scenes.
    for (const std::string& id : ids) {
      if (id == scene_id) break;
      priors.push_back(id);
    }
  }
  // The envelope below takes its text hash, prior scenes and story data from this same object, so
  // the stored provenance and the fingerprint describe the same inputs.
  InputFingerprint in = BuildInputFingerprint(root, scene_text, priors, prompt.id, prompt.version, prompt.hash);
  std::string fingerprint = in.Compute();
  std::optional<JSONMap> doc =
      MergeProvenanceInto(answer, in.scene_text_sha256, prompt.id, prompt.version, prompt.hash, in.prior_scenes,
                          in.story_data, fingerprint, MadeBy{"mock", "mock", "zarnu-tools 0.84.0"});
  EXPECT_TRUE(doc.has_value());
  if (!doc) return "";
  // The merged document is a JSONMap, so this picks the overload that leaves names unresolved: the
  // answer's names are stored as the test wrote them. A failed write marks the test as failed but
  // the fingerprint is still returned.
  base::Result<std::string> path = AnalysisStore{root}.WriteAnalysisResult(base::Background(), "scene", scene_id, *doc);
  EXPECT_TRUE(path.ok()) << (path.ok() ? "" : path.error().message());
  return fingerprint;
}

void WriteRawAnalysis(const std::string& root, const std::string& kind, const std::string& id,
                      const std::string& json) {
  std::string path = tolq::AnalysisDocumentPath(root, kind, id);
  // Opening an output stream creates the file but not its folders. Folders that already exist are
  // fine, and an existing document is truncated and replaced.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << json;
}

}  // namespace tools::bot
