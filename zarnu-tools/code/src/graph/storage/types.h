// The records of the story graph: typed nodes joined by directed, typed
// edges, each carrying a JSON payload, and the filters and query results of
// the store's listings. Node and edge types are plain texts: any text can be
// stored, and only the validators (validate.h) restrict them to the seven
// node types and ten edge types named here. Plain values, safe to copy; they
// share nothing with a store.
//
//   storage::Node n;
//   n.id = "scene_01ARYZ6S41TSV4RRFFQ69G5FAV";
//   n.type = std::string(storage::kNodeScene);
//   n.data.text = R"({"index":0,"slugline":"INT. HOUSE"})";
#ifndef TOOLS_GRAPH_STORAGE_TYPES_H_
#define TOOLS_GRAPH_STORAGE_TYPES_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolqprotocol/jsonx/fields.h"
#include "tolqprotocol/jsonx/raw.h"
#include "tolqprotocol/story/signal_event.h"

namespace tools::graph::storage {

using NodeType = std::string;
using EdgeType = std::string;

// A time stamp written as RFC 3339 text with up to nine fractional digits;
// its zero value (0001-01-01T00:00:00Z) means unset.
using Timestamp = tolq::SignalEventTime;

// The seven node types.
inline constexpr std::string_view kNodeStory = "Story";
inline constexpr std::string_view kNodeScene = "Scene";
inline constexpr std::string_view kNodeCharacter = "Character";
inline constexpr std::string_view kNodeLocation = "Location";
inline constexpr std::string_view kNodeSceneAnalysis = "SceneAnalysis";
inline constexpr std::string_view kNodeBeat = "Beat";
inline constexpr std::string_view kNodeObject = "Object";

// The ten edge types.
inline constexpr std::string_view kEdgeHasScene = "HAS_SCENE";
inline constexpr std::string_view kEdgeHasCharacter = "HAS_CHARACTER";
inline constexpr std::string_view kEdgeHasLocation = "HAS_LOCATION";
inline constexpr std::string_view kEdgeAppearsIn = "APPEARS_IN";
inline constexpr std::string_view kEdgeSetIn = "SET_IN";
inline constexpr std::string_view kEdgeCoOccursWith = "CO_OCCURS_WITH";
inline constexpr std::string_view kEdgeHasBeat = "HAS_BEAT";
inline constexpr std::string_view kEdgeAnalysisInferred = "ANALYSIS_INFERRED";
inline constexpr std::string_view kEdgeHasObject = "HAS_OBJECT";
inline constexpr std::string_view kEdgeObjectAppearsIn = "OBJECT_APPEARS_IN";

// The id prefix a node type wants ("scene_" for Scene); empty for
// SceneAnalysis and for any type outside the seven.
std::string_view NodeIDPrefix(std::string_view type);
// Whether type is one of the seven node types.
bool IsValidNodeType(std::string_view type);
// Whether type is one of the ten edge types.
bool IsValidEdgeType(std::string_view type);

// One node. JSON: "id", "type", "story_id", "data" (the payload as the same
// JSON value; null when empty), "created_at", "updated_at".
struct Node {
  std::string id;
  NodeType type;
  std::string story_id;
  jsonx::RawValue data;  // the type's payload, already encoded
  Timestamp created_at;  // set by a store's write when left zero
  Timestamp updated_at;  // set by every store write

  static const jsonx::RecordDesc& JsonFields();
};

// One directed edge. JSON: "id", "type", "from_id", "to_id", "story_id",
// "metadata" (null when absent), "created_at", "updated_at".
struct Edge {
  std::string id;  // "edge_" and a ULID
  EdgeType type;
  std::string from_id;
  std::string to_id;
  std::string story_id;
  jsonx::RawValue metadata;  // empty text: absent
  Timestamp created_at;
  Timestamp updated_at;

  static const jsonx::RecordDesc& JsonFields();
};

// Which nodes a listing keeps: every present member must hold. source
// matches a node whose payload is a JSON object with a top-level string
// member "source" equal to it. offset and limit take effect above 0.
struct NodeFilter {
  std::optional<NodeType> type;
  std::optional<std::string> story_id;
  std::optional<std::string> source;
  int64_t limit = 0;
  int64_t offset = 0;

  static const jsonx::RecordDesc& JsonFields();
};

// Which edges a listing keeps, with the same rules as NodeFilter.
struct EdgeFilter {
  std::optional<EdgeType> type;
  std::optional<std::string> from_id;
  std::optional<std::string> to_id;
  std::optional<std::string> story_id;
  int64_t limit = 0;
  int64_t offset = 0;

  static const jsonx::RecordDesc& JsonFields();
};

// A node listing: "nodes" and "total" (the matches before offset and limit).
struct NodeQuery {
  std::vector<Node> nodes;
  int64_t total = 0;

  static const jsonx::RecordDesc& JsonFields();
};

// An edge listing: "edges" and "total".
struct EdgeQuery {
  std::vector<Edge> edges;
  int64_t total = 0;

  static const jsonx::RecordDesc& JsonFields();
};

}  // namespace tools::graph::storage

#endif  // TOOLS_GRAPH_STORAGE_TYPES_H_
