/*
 * Builds the story graph document of a package and prints it as JSON. LoadFromTOLQ reads the
 * model, derives the co-appearance graph and passes Assemble a loader that looks up one synthesis
 * file per edge. Assemble copies the graph, adds names and attaches what the loader finds. A model
 * that cannot be read ends the load, while a failed synthesis lookup only leaves its edge without
 * one. The field tables decide the keys and which of them are left out when empty.
 */
#include "zarnu-tools/code/src/storygraph/storygraph.h"

#include <map>

#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/syserror.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/tolq/package.h"

namespace tools::storygraph {

const jsonx::RecordDesc& Synthesis::JsonFields() {
  using S = Synthesis;
  // Built once on the first call and never freed, so the returned reference stays valid until the
  // process ends. The other tables here work the same way.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("relationship_type", &S::relationship_type, jsonx::kOmitEmpty),
      jsonx::Field("trajectory", &S::trajectory, jsonx::kOmitEmpty),
      jsonx::Field("confidence", &S::confidence, jsonx::kOmitEmpty),
      jsonx::Field("evidence_scene_ids", &S::evidence_scene_ids, jsonx::kOmitEmpty),
      jsonx::Field("skipped", &S::skipped),
      jsonx::Field("skip_reason", &S::skip_reason, jsonx::kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& Node::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("character_id", &Node::character_id),
      jsonx::Field("name", &Node::name),
      jsonx::Field("scene_count", &Node::scene_count),
      jsonx::Field("dialogue_lines", &Node::dialogue_lines),
  });
  return *d;
}

const jsonx::RecordDesc& Edge::JsonFields() {
  // Only synthesis may be left out; an empty scene list or a zero weight is still written.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("a", &Edge::a),
      jsonx::Field("b", &Edge::b),
      jsonx::Field("a_name", &Edge::a_name),
      jsonx::Field("b_name", &Edge::b_name),
      jsonx::Field("weight", &Edge::weight),
      jsonx::Field("shared_scene_ids", &Edge::shared_scene_ids),
      jsonx::Field("first_shared_scene_id", &Edge::first_shared_scene_id),
      jsonx::Field("last_shared_scene_id", &Edge::last_shared_scene_id),
      jsonx::Field("synthesis", &Edge::synthesis, jsonx::kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& StoryGraph::JsonFields() {
  using G = StoryGraph;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("schema_version", &G::schema_version),
      jsonx::Field("story_id", &G::story_id),
      jsonx::Field("title", &G::title, jsonx::kOmitEmpty),
      jsonx::Field("total_scenes", &G::total_scenes),
      jsonx::Field("nodes", &G::nodes),
      jsonx::Field("edges", &G::edges),
  });
  return *d;
}

namespace {

// The six members as a synthesis file names them.
struct FileSynthesis {
  std::string relationship_type;
  std::string trajectory;
  std::string confidence;
  std::vector<std::string> evidence_scene_ids;
  bool skipped = false;
  // Becomes skip_reason in the document. This difference in key is why files are read through
  // their own table and not through Synthesis.
  std::string reason;
  static const jsonx::RecordDesc& JsonFields() {
    using F = FileSynthesis;
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("relationship_type", &F::relationship_type),
        jsonx::Field("trajectory", &F::trajectory),
        jsonx::Field("confidence", &F::confidence),
        jsonx::Field("evidence_scene_ids", &F::evidence_scene_ids),
        jsonx::Field("skipped", &F::skipped),
        jsonx::Field("reason", &F::reason),
    });
    return *d;
  }
};

}  // namespace

base::Result<std::optional<Synthesis>> DecodeSynthesis(std::string_view bytes) {
  // Empty bytes mean no synthesis, not a decode error. Any input that decodes gives a value, also
  // when it is a skip record.
  if (bytes.empty()) return std::optional<Synthesis>();
  FileSynthesis f;
  if (base::Error err = jsonx::Unmarshal(bytes, &f, jsonx::Lenient())) {
    return base::Errorf("storygraph: decode synthesis: %w", err);
  }
  // Filled by position, so the order must follow the members of Synthesis. The first three are all
  // strings, and swapping them would still compile.
  return std::optional<Synthesis>(
      Synthesis{f.relationship_type, f.trajectory, f.confidence, f.evidence_scene_ids, f.skipped, f.reason});
}

SynthesisLoader DiskSynthesisLoader(const std::string& root) {
  // The lambda keeps its own copy of the directory, so the loader may outlive root. Nothing is
  // read until it is called.
  std::string dir = tolqpkg::RelationshipsSynthesisDir(root);
  return [dir](const std::string& edge_id) -> base::Result<std::optional<Synthesis>> {
    base::Result<std::string> bytes = base::ReadFile(base::filepath::Join({dir, edge_id + ".json"}));
    if (!bytes.ok()) {
      // Only a missing file counts as "none"; other failures, such as a denied read, stay errors
      // for callers that use the loader directly.
      if (base::Is(bytes.error(), base::ErrNotExist())) return std::optional<Synthesis>();
      return base::Errorf("storygraph: read synthesis %s: %w", edge_id, bytes.error());
    }
    return DecodeSynthesis(*bytes);
  };
}

StoryGraph Assemble(const std::string& title, const std::vector<tolqpkg::ModelCharacter>& characters,
                    const SynthesisLoader& loader, const relationships::Graph& graph) {
  std::map<std::string, std::string> names;
  // When an id occurs twice, the later character's name wins.
  for (const tolqpkg::ModelCharacter& c : characters) names[c.id] = c.name;
  auto nameOf = [&names](const std::string& id) {
    auto it = names.find(id);
    // An unknown id and an empty name both fall back to the id: a character c1 with name "" is
    // shown as c1. The end() test must come first, since the iterator may not be read otherwise.
    return it == names.end() || it->second.empty() ? id : it->second;
  };
  StoryGraph doc;
  doc.story_id = graph.story_id;
  doc.title = title;
  doc.total_scenes = graph.total_scenes;
  for (const relationships::Node& n : graph.nodes) {
    doc.nodes.push_back(Node{n.character_id, nameOf(n.character_id), n.scene_count, n.dialogue_lines});
  }
  for (const relationships::Edge& e : graph.edges) {
    Edge out{e.a,
             e.b,
             nameOf(e.a),
             nameOf(e.b),
             e.weight,
             e.shared_scene_ids,
             e.first_shared_scene_id,
             e.last_shared_scene_id,
             std::nullopt};
    // An empty std::function throws when called, so a caller may pass no loader and get edges
    // without synthesis.
    if (loader) {
      base::Result<std::optional<Synthesis>> s = loader(relationships::EdgeID(e.a, e.b));
      // An error is dropped here on purpose of the document's rule: the edge keeps its weight and
      // scenes and has no synthesis key.
      if (s.ok()) out.synthesis = *s;
    }
    doc.edges.push_back(std::move(out));
  }
  return doc;
}

base::Result<StoryGraph> LoadFromTOLQ(const std::string& root, const EdgeHook& hook) {
  base::Result<tolqpkg::Model> model = tolqpkg::ReadModel(root);
  if (!model.ok()) return base::Errorf("storygraph: %w", model.error());
  std::vector<relationships::SceneFacts> scenes = relationships::SceneFactsFromModel(*model);
  relationships::Graph graph = relationships::BuildCoAppearanceGraph(model->story_id, scenes);
  SynthesisLoader disk = DiskSynthesisLoader(root);
  SynthesisLoader loader = disk;
  if (hook) {
    // Hook and disk loader are captured by value. The hook runs before the file is opened, so a
    // file it writes for that edge is already seen by this lookup.
    loader = [hook, disk](const std::string& edge_id) {
      hook(edge_id);
      return disk(edge_id);
    };
  }
  return Assemble(model->title, model->characters, loader, graph);
}

base::Result<std::string> Document(const StoryGraph& graph) {
  base::Result<std::string> text = jsonx::MarshalIndent(graph, "  ");
  // The encoder's error is passed on as it is, without the "storygraph: " prefix used elsewhere.
  if (!text.ok()) return text.error();
  return *text + "\n";
}

}  // namespace tools::storygraph
