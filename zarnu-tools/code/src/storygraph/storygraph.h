// The story graph document: a package's co-appearance graph with the
// characters' names and, on each edge, a summary of its stored relationship
// synthesis. Missing or malformed synthesis files never fail the document.
// Everything runs on the caller's thread.
#ifndef TOOLS_STORYGRAPH_STORYGRAPH_H_
#define TOOLS_STORYGRAPH_STORYGRAPH_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "tolqprotocol/jsonx/fields.h"
#include "zarnu-tools/code/src/relationships/coappearance.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::storygraph {

// The summary of an edge's synthesis file.
struct Synthesis {
  std::string relationship_type;                // left out when empty
  std::string trajectory;                       // left out when empty
  std::string confidence;                       // left out when empty
  std::vector<std::string> evidence_scene_ids;  // left out when empty
  bool skipped = false;                         // always written
  std::string skip_reason;                      // the file's "reason"; left out when empty
  static const jsonx::RecordDesc& JsonFields();
};

struct Node {
  std::string character_id;
  std::string name;  // the id when the model has no name for it
  int64_t scene_count = 0;
  int64_t dialogue_lines = 0;
  static const jsonx::RecordDesc& JsonFields();
};

struct Edge {
  std::string a;
  std::string b;
  std::string a_name;
  std::string b_name;
  int64_t weight = 0;
  std::vector<std::string> shared_scene_ids;
  std::string first_shared_scene_id;
  std::string last_shared_scene_id;
  std::optional<Synthesis> synthesis;  // left out when absent
  static const jsonx::RecordDesc& JsonFields();
};

struct StoryGraph {
  std::string schema_version = "1.0.0";
  std::string story_id;
  std::string title;  // left out when empty
  int64_t total_scenes = 0;
  std::vector<Node> nodes;
  std::vector<Edge> edges;
  static const jsonx::RecordDesc& JsonFields();
};

// Gives an edge id's synthesis, none, or an error.
using SynthesisLoader = std::function<base::Result<std::optional<Synthesis>>(const std::string& edge_id)>;
// Called with each edge id, in edge order, before its synthesis is looked up.
using EdgeHook = std::function<void(const std::string& edge_id)>;

// The document of the package at root ("storygraph: %w" when its read model
// cannot be read).
base::Result<StoryGraph> LoadFromTOLQ(const std::string& root, const EdgeHook& hook = nullptr);

// The document of a graph; a loader error leaves the edge without synthesis.
StoryGraph Assemble(const std::string& title, const std::vector<tolqpkg::ModelCharacter>& characters,
                    const SynthesisLoader& loader, const relationships::Graph& graph);

// Reads <root>/analysis/relationships/synthesis/<edge id>.json: none when
// missing, "storygraph: read synthesis %s: %w" on another read failure.
SynthesisLoader DiskSynthesisLoader(const std::string& root);

// The six members of a synthesis file, names matched without regard to
// case; none for empty bytes; "storygraph: decode synthesis: %w".
base::Result<std::optional<Synthesis>> DecodeSynthesis(std::string_view bytes);

// The document as printed: two-space indent, a final newline.
base::Result<std::string> Document(const StoryGraph& graph);

}  // namespace tools::storygraph

#endif  // TOOLS_STORYGRAPH_STORYGRAPH_H_
