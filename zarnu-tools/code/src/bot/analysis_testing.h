// Test support for the analysis records: a graph store that shuffles every
// listing (so no code leans on listing order), a story package imported
// from a short screenplay, and scene analyses stored the way the analysis
// commands store them.
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_ANALYSIS_TESTING_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_ANALYSIS_TESTING_H_

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/error.h"
#include "zarnu-tools/code/src/bot/provenance.h"
#include "zarnu-tools/code/src/graph/storage/memory.h"

namespace tools::bot {

// MemoryStorage whose node and edge listings come out in a seeded random
// order.
class ShufflingStorage : public graph::storage::Storage {
 public:
  explicit ShufflingStorage(uint32_t seed = 7) : rng_(seed) {}
  graph::storage::MemoryStorage& inner() { return inner_; }

  base::Result<std::unique_ptr<graph::storage::Transaction>> BeginTx(const base::Context& ctx) override;
  base::Error Close() override;
  base::Error CreateEdge(const base::Context& ctx, graph::storage::Edge& edge) override;
  base::Error CreateNode(const base::Context& ctx, graph::storage::Node& node) override;
  base::Error DeleteEdge(const base::Context& ctx, const std::string& id) override;
  base::Error DeleteNode(const base::Context& ctx, const std::string& id) override;
  base::Result<graph::storage::Edge> GetEdge(const base::Context& ctx, const std::string& id) override;
  base::Result<std::vector<graph::storage::Edge>> GetIncomingEdges(
      const base::Context& ctx, const std::string& node_id,
      const std::optional<graph::storage::EdgeType>& type) override;
  base::Result<graph::storage::Node> GetNode(const base::Context& ctx, const std::string& id) override;
  base::Result<std::vector<graph::storage::Edge>> GetOutgoingEdges(
      const base::Context& ctx, const std::string& node_id,
      const std::optional<graph::storage::EdgeType>& type) override;
  base::Result<graph::storage::EdgeQuery> ListEdges(const base::Context& ctx,
                                                    const std::optional<graph::storage::EdgeFilter>& filter) override;
  base::Result<graph::storage::NodeQuery> ListNodes(const base::Context& ctx,
                                                    const std::optional<graph::storage::NodeFilter>& filter) override;
  base::Error Open(const base::Context& ctx) override;
  base::Error Ping(const base::Context& ctx) override;
  base::Error UpdateEdge(const base::Context& ctx, graph::storage::Edge& edge) override;
  base::Error UpdateNode(const base::Context& ctx, graph::storage::Node& node) override;

 private:
  graph::storage::MemoryStorage inner_;
  std::mt19937 rng_;
};

// A node of the given type, story and JSON data, stored in storage.
void PutNode(graph::storage::Storage& storage, const std::string& id, const std::string& type,
             const std::string& story_id, const std::string& data);

// Imports the screenplay text into dir/pkg and returns the package root;
// the test fails on an import error.
std::string ImportFixture(const std::string& dir, const std::string& screenplay);

// The ids of the package's scenes in story order.
std::vector<std::string> SceneIDs(const std::string& root);

// Stores answer as the analysis of scene_id the way the scene command does:
// the input fingerprint over the scene's composed text (or text when
// given), the earlier scenes as prior scenes (all of them when prior is
// absent), the provenance merged in, written through the store. Returns
// the fingerprint.
std::string StoreSceneAnalysis(const std::string& root, const std::string& scene_id, const std::string& answer,
                               const PromptFingerprint& prompt,
                               const std::optional<std::vector<std::string>>& prior = std::nullopt,
                               const std::optional<std::string>& text = std::nullopt);

// Writes a document at the analysis path of kind and id directly, as an
// earlier producer did, without the store's checks.
void WriteRawAnalysis(const std::string& root, const std::string& kind, const std::string& id, const std::string& json);

}  // namespace tools::bot

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_ANALYSIS_TESTING_H_
