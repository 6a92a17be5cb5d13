/*
 * Answers each context query by walking outward from one start node over typed edges and
 * flattening what it finds into the result records. The start node is fetched, its type checked
 * and its first edges listed before anything else, and a failure there ends the query. After that,
 * neighbours mostly come through fetchDecoded, whose empty result means "skip this one". Maps from
 * id to list position and sets of ids merge repeated neighbours while the lists keep the order of
 * first meeting. The two filter queries pass their conditions straight to the store.
 */
#include "zarnu-tools/code/src/graph/query.h"

#include <map>
#include <set>
#include <utility>

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/graph/storage/node_error.h"
#include "zarnu-tools/code/src/graph/storage/payloads.h"

namespace tools::graph {

namespace {

using jsonx::Field;
using storage::Edge;
using storage::Node;

// The node of id decoded as T, or nothing when either step fails.
template <class T>
std::optional<std::pair<Node, T>> fetchDecoded(const base::Context& ctx, storage::Storage& store,
                                               const std::string& id) {
  base::Result<Node> node = store.GetNode(ctx, id);
  if (!node.ok()) return std::nullopt;
  T data;
  // Unmarshal gives an error that tests true on failure, so this branch is the failing case. Data
  // that does not fit T, such as a string where a number is due, makes the neighbour look the same
  // to the caller as one with no node.
  if (jsonx::Unmarshal(node->data.text, &data)) return std::nullopt;
  return std::make_pair(std::move(*node), std::move(data));
}

// Whether an APPEARS_IN edge marks its character as speaking. Absent metadata and metadata that
// does not decode both count as silent, so such an edge still yields an entry, with is_speaking
// false.
bool appearsInSpeaking(const Edge& edge) {
  storage::AppearsInMetadata meta;
  if (edge.metadata.empty() || jsonx::Unmarshal(edge.metadata.text, &meta)) return false;
  return meta.is_speaking;
}

// The frequency and scenes of a CO_OCCURS_WITH edge; 1 and none when its
// metadata is absent or does not decode.
storage::CoOccursWithMetadata coOccurrenceWeight(const Edge& edge) {
  storage::CoOccursWithMetadata meta;
  if (edge.metadata.empty() || jsonx::Unmarshal(edge.metadata.text, &meta)) {
    // A fresh record is returned instead of meta, so nothing a failed decode may have left in meta
    // reaches the result.
    storage::CoOccursWithMetadata fallback;
    fallback.frequency = 1;
    return fallback;
  }
  return meta;
}

std::string textOr(const std::optional<std::string>& value) { return value ? *value : std::string(); }

}  // namespace

// The order of the fields is the order of the keys in the written JSON, so moving a line changes
// the output text. The table is built once, on the first call, and held through a pointer that is
// not deleted, so it stays usable while other statics are destroyed at exit. The JsonFields
// functions below work the same way.
const jsonx::RecordDesc& CharacterInScene::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("id", &CharacterInScene::id),
      Field("name", &CharacterInScene::name),
      Field("is_speaking", &CharacterInScene::is_speaking),
  });
  return *d;
}

// With kOmitEmpty an unset location leaves out the key altogether, while an empty characters list
// is still written as [].
const jsonx::RecordDesc& SceneContext::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("scene", &SceneContext::scene),
      Field("characters", &SceneContext::characters),
      Field("location", &SceneContext::location, jsonx::kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& SceneInContext::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("id", &SceneInContext::id),
      Field("slugline", &SceneInContext::slugline),
      Field("is_speaking", &SceneInContext::is_speaking),
  });
  return *d;
}

const jsonx::RecordDesc& LocationInContext::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("id", &LocationInContext::id),
      Field("name", &LocationInContext::name),
      Field("frequency", &LocationInContext::frequency),
  });
  return *d;
}

const jsonx::RecordDesc& CharacterInteraction::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("id", &CharacterInteraction::id),
      Field("name", &CharacterInteraction::name),
      Field("frequency", &CharacterInteraction::frequency),
      Field("scenes", &CharacterInteraction::scenes),
  });
  return *d;
}

const jsonx::RecordDesc& CharacterContext::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("character", &CharacterContext::character),
      Field("scenes", &CharacterContext::scenes),
      Field("locations", &CharacterContext::locations),
      Field("co_occurrences", &CharacterContext::co_occurrences),
  });
  return *d;
}

const jsonx::RecordDesc& SceneInLocation::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("id", &SceneInLocation::id),
      Field("slugline", &SceneInLocation::slugline),
  });
  return *d;
}

const jsonx::RecordDesc& CharacterInLocation::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("id", &CharacterInLocation::id),
      Field("name", &CharacterInLocation::name),
      Field("frequency", &CharacterInLocation::frequency),
      Field("scenes", &CharacterInLocation::scenes),
      Field("is_speaking", &CharacterInLocation::is_speaking),
  });
  return *d;
}

const jsonx::RecordDesc& LocationContext::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("location", &LocationContext::location),
      Field("scenes", &LocationContext::scenes),
      Field("characters", &LocationContext::characters),
  });
  return *d;
}

QueryEngine::QueryEngine(storage::Storage& store)
    : store_(store), log_(logging::Default()->With({{"component", "graph.query"}})) {}

QueryEngine NewQueryEngine(storage::Storage& store) { return QueryEngine(store); }

base::Result<storage::NodeQuery> QueryEngine::QueryEntities(const base::Context& ctx,
                                                            const std::optional<std::string>& type,
                                                            const std::optional<std::string>& source,
                                                            const std::optional<std::string>& story_id) {
  // An unset condition is logged as an empty string, so the log line does not tell it from a
  // condition set to "". The filter keeps the difference, as it takes the optionals themselves.
  log_->Debug("Query entities",
              {{"node_type", textOr(type)}, {"source", textOr(source)}, {"story_id", textOr(story_id)}});
  storage::NodeFilter filter;
  filter.type = type;
  filter.source = source;
  filter.story_id = story_id;
  return store_.ListNodes(ctx, filter);
}

base::Result<SceneContext> QueryEngine::QuerySceneContext(const base::Context& ctx, const std::string& scene_id) {
  log_->Debug("Query scene context", {{"scene_id", scene_id}});
  base::Result<Node> scene = store_.GetNode(ctx, scene_id);
  if (!scene.ok()) return base::Errorf("QuerySceneContext: %w", scene.error());
  // A wrong type is reported without the "QuerySceneContext: " prefix that failed lookups get.
  if (scene->type != storage::kNodeScene)
    return storage::NewNodeError(storage::kNodeWrongTypeCode, "node is not a scene");
  base::Result<std::vector<Edge>> appearances =
      store_.GetIncomingEdges(ctx, scene_id, std::string(storage::kEdgeAppearsIn));
  if (!appearances.ok()) return base::Errorf("QuerySceneContext: %w", appearances.error());

  SceneContext out;
  // The fetched node is moved from here, after its type was checked. The edge lookups therefore go
  // by the scene_id argument.
  out.scene = std::move(*scene);
  // One entry per edge, in edge order. Ids are not compared here, so each APPEARS_IN edge stands
  // for itself.
  for (const Edge& e : *appearances) {
    auto character = fetchDecoded<storage::CharacterData>(ctx, store_, e.from_id);
    if (!character) continue;
    out.characters.push_back({character->first.id, character->second.name, appearsInSpeaking(e)});
  }
  // The answer does not depend on the location: a failed listing, no SET_IN edge or a target
  // without a node leaves it unset, and the query still succeeds. Of several SET_IN edges the
  // first listed counts. The node is embedded without decoding its data.
  base::Result<std::vector<Edge>> set_in = store_.GetOutgoingEdges(ctx, scene_id, std::string(storage::kEdgeSetIn));
  if (set_in.ok() && !set_in->empty()) {
    base::Result<Node> location = store_.GetNode(ctx, set_in->front().to_id);
    if (location.ok()) out.location = std::move(*location);
  }
  return out;
}

base::Result<CharacterContext> QueryEngine::QueryCharacterContext(const base::Context& ctx,
                                                                  const std::string& character_id) {
  log_->Debug("Query character context", {{"character_id", character_id}});
  base::Result<Node> character = store_.GetNode(ctx, character_id);
  if (!character.ok()) return base::Errorf("QueryCharacterContext: %w", character.error());
  if (character->type != storage::kNodeCharacter) {
    return storage::NewNodeError(storage::kNodeWrongTypeCode, "node is not a character");
  }
  base::Result<std::vector<Edge>> appearances =
      store_.GetOutgoingEdges(ctx, character_id, std::string(storage::kEdgeAppearsIn));
  if (!appearances.ok()) return base::Errorf("QueryCharacterContext: %w", appearances.error());

  CharacterContext out;
  out.character = std::move(*character);
  // Scenes.
  for (const Edge& e : *appearances) {
    auto scene = fetchDecoded<storage::SceneData>(ctx, store_, e.to_id);
    if (!scene) continue;
    out.scenes.push_back({scene->first.id, scene->second.slugline, appearsInSpeaking(e)});
  }
  // Locations, in the order first counted.
  std::map<std::string, size_t> location_at;
  // Walks the edges again instead of going through out.scenes, so a scene counts for its location
  // even when its own data does not decode. With edges to two readable scenes and an unreadable
  // one, all set at location A, out.scenes gets two entries and A gets frequency 3.
  for (const Edge& e : *appearances) {
    base::Result<std::vector<Edge>> set_in = store_.GetOutgoingEdges(ctx, e.to_id, std::string(storage::kEdgeSetIn));
    if (!set_in.ok() || set_in->empty()) continue;
    const std::string& location_id = set_in->front().to_id;
    // A known location needs no second fetch; its entry is found by position and counted up.
    if (auto known = location_at.find(location_id); known != location_at.end()) {
      ++out.locations[known->second].frequency;
      continue;
    }
    auto location = fetchDecoded<storage::LocationData>(ctx, store_, location_id);
    if (!location) continue;
    // The size before the push is the index of the entry about to be added. An index stays valid
    // when push_back reallocates the vector, which a pointer to the entry would not.
    location_at[location_id] = out.locations.size();
    out.locations.push_back({location_id, location->second.name, 1});
  }
  // Co-occurrences: outgoing edges first, then incoming; the first edge met
  // for another character wins.
  std::vector<Edge> met;
  // The outgoing pass has to come first, because the loop over met keeps the earliest edge for
  // each partner. A listing that fails adds nothing, and the other direction is still used.
  for (bool outgoing : {true, false}) {
    base::Result<std::vector<Edge>> edges =
        outgoing ? store_.GetOutgoingEdges(ctx, character_id, std::string(storage::kEdgeCoOccursWith))
                 : store_.GetIncomingEdges(ctx, character_id, std::string(storage::kEdgeCoOccursWith));
    if (edges.ok()) met.insert(met.end(), edges->begin(), edges->end());
  }
  std::set<std::string> recorded;
  for (const Edge& e : met) {
    // The partner is the end that is not the queried character. Asked about anna, an edge from ben
    // to anna has a from_id other than character_id, so ben is taken.
    const std::string& other = e.from_id == character_id ? e.to_id : e.from_id;
    // Later edges to the same partner are dropped, not added up. An outgoing edge with frequency 2
    // and an incoming one with frequency 5 give 2.
    if (recorded.count(other)) continue;
    auto partner = fetchDecoded<storage::CharacterData>(ctx, store_, other);
    if (!partner) continue;
    recorded.insert(other);
    storage::CoOccursWithMetadata weight = coOccurrenceWeight(e);
    out.co_occurrences.push_back({other, partner->second.name, weight.frequency, std::move(weight.scenes)});
  }
  return out;
}

base::Result<LocationContext> QueryEngine::QueryLocationContext(const base::Context& ctx,
                                                                const std::string& location_id) {
  base::Result<Node> location = store_.GetNode(ctx, location_id);
  if (!location.ok()) return base::Errorf("QueryLocationContext: %w", location.error());
  if (location->type != storage::kNodeLocation) {
    return storage::NewNodeError(storage::kNodeWrongTypeCode, "node is not a location");
  }
  base::Result<std::vector<Edge>> set_in = store_.GetIncomingEdges(ctx, location_id, std::string(storage::kEdgeSetIn));
  if (!set_in.ok()) return base::Errorf("QueryLocationContext: %w", set_in.error());

  LocationContext out;
  out.location = std::move(*location);
  // Scenes, in the order taken.
  std::vector<std::string> taken;
  std::set<std::string> seen;
  for (const Edge& e : *set_in) {
    // Several SET_IN edges from one scene to this location list the scene once.
    if (seen.count(e.from_id)) continue;
    auto scene = fetchDecoded<storage::SceneData>(ctx, store_, e.from_id);
    if (!scene) continue;
    seen.insert(e.from_id);
    // Scenes that decoded are the ones whose characters are gathered below. An unreadable scene
    // adds no one here, although QueryCharacterContext does count it towards its location's
    // frequency.
    taken.push_back(e.from_id);
    out.scenes.push_back({scene->first.id, scene->second.slugline});
  }
  // Characters of those scenes, in the order first recorded.
  std::map<std::string, size_t> character_at;
  for (const std::string& scene_id : taken) {
    base::Result<std::vector<Edge>> appearances =
        store_.GetIncomingEdges(ctx, scene_id, std::string(storage::kEdgeAppearsIn));
    // The scene stays in out.scenes; it just adds no characters.
    if (!appearances.ok()) continue;
    for (const Edge& e : *appearances) {
      auto character = fetchDecoded<storage::CharacterData>(ctx, store_, e.from_id);
      if (!character) continue;
      bool speaking = appearsInSpeaking(e);
      if (auto known = character_at.find(e.from_id); known != character_at.end()) {
        CharacterInLocation& c = out.characters[known->second];
        // frequency rises with each edge, while scenes holds distinct ids. Two edges from one
        // character to the same scene give frequency 2 and a single scene.
        ++c.frequency;
        bool listed = false;
        for (const std::string& s : c.scenes) listed = listed || s == scene_id;
        if (!listed) c.scenes.push_back(scene_id);
        // Speaking in one scene is enough: a silent edge met later does not set the flag back to
        // false.
        if (speaking) c.is_speaking = true;
        continue;
      }
      // Recorded before the push, so the stored size is the new entry's index.
      character_at[e.from_id] = out.characters.size();
      out.characters.push_back({e.from_id, character->second.name, 1, {scene_id}, speaking});
    }
  }
  return out;
}

base::Result<storage::EdgeQuery> QueryEngine::QueryRelationships(const base::Context& ctx,
                                                                 const std::optional<std::string>& type,
                                                                 const std::optional<std::string>& from_id,
                                                                 const std::optional<std::string>& to_id,
                                                                 const std::optional<std::string>& story_id) {
  // The ids are not looked up first, so from_id and to_id need not name existing nodes for the
  // query to run.
  storage::EdgeFilter filter;
  filter.type = type;
  filter.from_id = from_id;
  filter.to_id = to_id;
  filter.story_id = story_id;
  return store_.ListEdges(ctx, filter);
}

}  // namespace tools::graph
