// QueryEngine answers the fixed questions the graph commands ask of a
// package's story graph: the entities of a type, the context of a scene, of
// a character and of a location, and the edges matching a filter. It reads
// the graph only through Storage. The result records are a wire format that
// other programs parse: every list is written [] when empty, never null,
// and comes in the order of the store's listings (the order their edges
// were stored, so the same graph gives the same lists); readers that need
// another order sort.
//
// Beyond the first lookups of a context query nothing fails: a neighbour
// that cannot be fetched or decoded is left out. An engine holds no state
// of its own and is as thread-safe as its store.
//
//   graph::QueryEngine q = graph::NewQueryEngine(**store);
//   base::Result<graph::CharacterContext> c = q.QueryCharacterContext(ctx, id);
//   jsonx::WritePretty(std::cout, *c);
#ifndef TOOLS_GRAPH_QUERY_H_
#define TOOLS_GRAPH_QUERY_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/jsonx/fields.h"
#include "zarnu-tools/code/src/common/logging/logger.h"
#include "zarnu-tools/code/src/graph/storage/storage.h"

namespace tools::graph {

// A character of a scene: "id", "name", "is_speaking" (from its APPEARS_IN
// edge).
struct CharacterInScene {
  std::string id;
  std::string name;
  bool is_speaking = false;
  static const jsonx::RecordDesc& JsonFields();
};

// "scene", "characters", "location" (left out when there is none).
struct SceneContext {
  storage::Node scene;
  std::vector<CharacterInScene> characters;
  std::optional<storage::Node> location;
  static const jsonx::RecordDesc& JsonFields();
};

// A scene of a character: "id", "slugline", "is_speaking".
struct SceneInContext {
  std::string id;
  std::string slugline;
  bool is_speaking = false;
  static const jsonx::RecordDesc& JsonFields();
};

// A location of a character: "id", "name", "frequency" (the character's
// scenes set there).
struct LocationInContext {
  std::string id;
  std::string name;
  int64_t frequency = 0;
  static const jsonx::RecordDesc& JsonFields();
};

// Another character met: "id", "name", "frequency", "scenes".
struct CharacterInteraction {
  std::string id;
  std::string name;
  int64_t frequency = 0;
  std::vector<std::string> scenes;
  static const jsonx::RecordDesc& JsonFields();
};

// "character", "scenes", "locations", "co_occurrences".
struct CharacterContext {
  storage::Node character;
  std::vector<SceneInContext> scenes;
  std::vector<LocationInContext> locations;
  std::vector<CharacterInteraction> co_occurrences;
  static const jsonx::RecordDesc& JsonFields();
};

// A scene of a location: "id", "slugline".
struct SceneInLocation {
  std::string id;
  std::string slugline;
  static const jsonx::RecordDesc& JsonFields();
};

// A character of a location: "id", "name", "frequency", "scenes",
// "is_speaking".
struct CharacterInLocation {
  std::string id;
  std::string name;
  int64_t frequency = 0;
  std::vector<std::string> scenes;
  bool is_speaking = false;
  static const jsonx::RecordDesc& JsonFields();
};

// "location", "scenes", "characters".
struct LocationContext {
  storage::Node location;
  std::vector<SceneInLocation> scenes;
  std::vector<CharacterInLocation> characters;
  static const jsonx::RecordDesc& JsonFields();
};

class QueryEngine {
 public:
  // An engine over store, which must outlive it; logs through the default
  // logger with component "graph.query".
  explicit QueryEngine(storage::Storage& store);

  // The nodes matching the given conditions, with no offset or limit; the
  // listing's error unwrapped.
  base::Result<storage::NodeQuery> QueryEntities(const base::Context& ctx, const std::optional<std::string>& type,
                                                 const std::optional<std::string>& source,
                                                 const std::optional<std::string>& story_id);
  // The scene, the characters appearing in it and its first location.
  // "QuerySceneContext: %w" around a failed lookup; a node that is not a
  // Scene gives a NodeError (code 2015) "node is not a scene".
  base::Result<SceneContext> QuerySceneContext(const base::Context& ctx, const std::string& scene_id);
  // The character, its scenes, the locations of those scenes and the
  // characters it co-occurs with (the first edge met for each wins).
  // "QueryCharacterContext: %w"; NodeError "node is not a character".
  base::Result<CharacterContext> QueryCharacterContext(const base::Context& ctx, const std::string& character_id);
  // The location, the scenes set there and the characters of those scenes.
  // "QueryLocationContext: %w"; NodeError "node is not a location".
  base::Result<LocationContext> QueryLocationContext(const base::Context& ctx, const std::string& location_id);
  // The edges matching the given conditions, with no offset or limit.
  base::Result<storage::EdgeQuery> QueryRelationships(const base::Context& ctx, const std::optional<std::string>& type,
                                                      const std::optional<std::string>& from_id,
                                                      const std::optional<std::string>& to_id,
                                                      const std::optional<std::string>& story_id);

 private:
  storage::Storage& store_;
  std::shared_ptr<logging::Logger> log_;
};

// A QueryEngine over store.
QueryEngine NewQueryEngine(storage::Storage& store);

}  // namespace tools::graph

#endif  // TOOLS_GRAPH_QUERY_H_
