/*
 * Backs the story graph's records with two lookup tables and one JSON descriptor per record. The
 * node table pairs a type name with the prefix its ids carry, and both the prefix lookup and the
 * node type check scan it, so a type added there is known to both. Edge types have a plain list of
 * their own. Descriptors bind JSON member names to struct fields; each is built on first use and
 * then shared by its callers.
 */
#include "zarnu-tools/code/src/graph/storage/types.h"

#include "tolqprotocol/jsonx/jsonx.h"

namespace tools::graph::storage {

namespace {

struct TypePrefix {
  std::string_view type;
  std::string_view prefix;
};

// The size must equal the number of rows. With a larger size the spare row would hold an empty
// type, and IsValidNodeType("") would return true. SceneAnalysis is listed with an empty prefix so
// that it still counts as valid.
constexpr std::array<TypePrefix, 7> kNodeTypes = {{
    {kNodeStory, "story_"},
    {kNodeScene, "scene_"},
    {kNodeCharacter, "character_"},
    {kNodeLocation, "location_"},
    {kNodeSceneAnalysis, ""},
    {kNodeBeat, "beat_"},
    {kNodeObject, "object_"},
}};

// The same holds for this count: a spare slot would make the empty edge type valid.
constexpr std::array<std::string_view, 10> kEdgeTypes = {
    kEdgeHasScene,     kEdgeHasCharacter, kEdgeHasLocation,      kEdgeAppearsIn, kEdgeSetIn,
    kEdgeCoOccursWith, kEdgeHasBeat,      kEdgeAnalysisInferred, kEdgeHasObject, kEdgeObjectAppearsIn,
};

}  // namespace

std::string_view NodeIDPrefix(std::string_view type) {
  for (const TypePrefix& t : kNodeTypes) {
    if (t.type == type) return t.prefix;
  }
  // An unknown type gives the same empty result as SceneAnalysis; IsValidNodeType tells the two
  // apart.
  return {};
}

bool IsValidNodeType(std::string_view type) {
  for (const TypePrefix& t : kNodeTypes) {
    if (t.type == type) return true;
  }
  return false;
}

bool IsValidEdgeType(std::string_view type) {
  for (std::string_view t : kEdgeTypes) {
    if (t == type) return true;
  }
  return false;
}

const jsonx::RecordDesc& Node::JsonFields() {
  // Allocated once and never freed, so the reference stays usable even while other statics are
  // destroyed at exit. Initialising a function-local static is thread-safe. The descriptors below
  // follow the same pattern.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &Node::id),
      jsonx::Field("type", &Node::type),
      jsonx::Field("story_id", &Node::story_id),
      jsonx::Field("data", &Node::data),
      jsonx::Field("created_at", &Node::created_at),
      jsonx::Field("updated_at", &Node::updated_at),
  });
  return *d;
}

const jsonx::RecordDesc& Edge::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &Edge::id),
      jsonx::Field("type", &Edge::type),
      jsonx::Field("from_id", &Edge::from_id),
      jsonx::Field("to_id", &Edge::to_id),
      jsonx::Field("story_id", &Edge::story_id),
      jsonx::Field("metadata", &Edge::metadata),
      jsonx::Field("created_at", &Edge::created_at),
      jsonx::Field("updated_at", &Edge::updated_at),
  });
  return *d;
}

const jsonx::RecordDesc& NodeFilter::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("type", &NodeFilter::type),
      jsonx::Field("story_id", &NodeFilter::story_id),
      jsonx::Field("source", &NodeFilter::source),
      jsonx::Field("limit", &NodeFilter::limit),
      jsonx::Field("offset", &NodeFilter::offset),
  });
  return *d;
}

const jsonx::RecordDesc& EdgeFilter::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("type", &EdgeFilter::type),
      jsonx::Field("from_id", &EdgeFilter::from_id),
      jsonx::Field("to_id", &EdgeFilter::to_id),
      jsonx::Field("story_id", &EdgeFilter::story_id),
      jsonx::Field("limit", &EdgeFilter::limit),
      jsonx::Field("offset", &EdgeFilter::offset),
  });
  return *d;
}

const jsonx::RecordDesc& NodeQuery::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("nodes", &NodeQuery::nodes),
      jsonx::Field("total", &NodeQuery::total),
  });
  return *d;
}

const jsonx::RecordDesc& EdgeQuery::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("edges", &EdgeQuery::edges),
      jsonx::Field("total", &EdgeQuery::total),
  });
  return *d;
}

}  // namespace tools::graph::storage
