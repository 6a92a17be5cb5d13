/*
 * Turns the analysis of a scene, character or location into a graph node whose data is a JSON
 * object, stores the node, and links it by an edge to the entity analysed. Each save builds its
 * node completely before it writes to storage, so a value that cannot be encoded changes nothing
 * there. A scene save first deletes the earlier analyses it finds for the same scene, while the
 * other two only add. Failures come back under kCodeRecordsNotWritten, except for the edges
 * between characters, whose failures are only logged.
 */
#include "zarnu-tools/code/src/bot/graphsave.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/ulid.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/fingerprint.h"
#include "zarnu-tools/code/src/bot/revisionmemo.h"
#include "zarnu-tools/code/src/common/logging/logger.h"

namespace tools::bot {
namespace {

using errors::kCodeRecordsNotWritten;
using errors::NewBotErrorWithCause;
using graph::storage::Edge;
using graph::storage::Node;

// Sets key to the JSON form of value.
template <class T>
base::Error put(JSONMap& data, const std::string& key, const T& value) {
  // The encoded text is stored as a raw value, so marshalling the whole map later embeds it
  // instead of quoting it again. On failure the key is left untouched; a second put on the same
  // key replaces the first.
  base::Result<std::string> text = jsonx::Marshal(value);
  if (!text.ok()) return text.error();
  data[key] = jsonx::RawValue{*text};
  return base::Error();
}

// An empty provider or model leaves its key out altogether, so readers see a missing key and not
// an empty string. The model is written under two keys, which must stay equal.
void putModel(JSONMap& data, const std::string& provider, const std::string& model) {
  if (!provider.empty()) (void)put(data, "provider", provider);
  if (!model.empty()) {
    (void)put(data, "model", model);
    (void)put(data, "llm_model", model);
  }
}

std::string timestampText(const Timestamp& t) { return base::FormatRFC3339(t.time); }

// Elements that are not strings are skipped and the order is kept: ["a", 1, "b"] gives "a", "b".
std::vector<std::string> stringsOf(const tolq::JsonValue& list) {
  std::vector<std::string> out;
  for (const tolq::JsonValue& e : list.array) {
    if (e.kind == tolq::JsonValue::Kind::kString) out.push_back(e.string);
  }
  return out;
}

// An id given by the caller wins; only an empty one leads to a generated id.
base::Result<std::string> analysisID(const std::string& given) {
  if (!given.empty()) return given;
  return GenerateAnalysisID();
}

// Marshals the data before filling the node, so a failure yields no half-built node. story_id may
// be empty, as it is for characters and locations.
base::Result<Node> makeNode(const std::string& id, std::string_view type, const std::string& story_id,
                            const JSONMap& data) {
  base::Result<std::string> text = jsonx::Marshal(data);
  if (!text.ok()) return text.error();
  Node n;
  n.id = id;
  n.type = std::string(type);
  n.story_id = story_id;
  n.data.text = std::move(*text);
  return n;
}

// Builds the node in two layers: first the typed fields of the analysis, then values from the full
// JSON answer, which may add to or replace them.
base::Result<Node> sceneNode(const SceneAnalysis& a, const std::string& given) {
  base::Result<std::string> id = analysisID(given);
  if (!id.ok()) return id.error();
  JSONMap data;
  base::Error err;
  // Each put runs whatever the ones before it returned. Their errors are joined and checked once
  // after the last field, so one report can cover several bad fields.
  err = base::Join(err, put(data, "scene_id", a.scene_id));
  err = base::Join(err, put(data, "scene_index", a.scene_index));
  err = base::Join(err, put(data, "mood", a.mood));
  err = base::Join(err, put(data, "pacing", a.pacing));
  err = base::Join(err, put(data, "theme", a.theme));
  err = base::Join(err, put(data, "turning_point", a.turning_point));
  err = base::Join(err, put(data, "summary", a.summary));
  err = base::Join(err, put(data, "key_moments", a.key_moments));
  // A default for plot_points, replaced further down when the full analysis has its own plot
  // beats.
  err = base::Join(err, put(data, "plot_points", a.key_moments));
  err = base::Join(err, put(data, "timestamp", timestampText(a.created_at)));
  err = base::Join(err, put(data, "confidence", 0.95));
  if (err) return err;
  putModel(data, a.provider, a.model);
  tolq::JsonValue full;
  // The full answer is optional. If it is empty, fails strict parsing or is not an object, this
  // block is skipped without an error and the typed fields stand alone.
  if (!a.full_analysis_json.text.empty() && !full.UnmarshalJSON(a.full_analysis_json.text, jsonx::Strict()) &&
      full.kind == tolq::JsonValue::Kind::kObject) {
    if (auto t = full.object.find("title");
        t != full.object.end() && t->second.kind == tolq::JsonValue::Kind::kString && !t->second.string.empty()) {
      (void)put(data, "title", t->second.string);
    }
    if (auto n = full.object.find("narrative");
        n != full.object.end() && n->second.kind == tolq::JsonValue::Kind::kObject) {
      const auto& narrative = n->second.object;
      if (auto th = narrative.find("themes");
          th != narrative.end() && th->second.kind == tolq::JsonValue::Kind::kArray) {
        (void)put(data, "themes", stringsOf(th->second));
      }
      // An array found here replaces the default even when it is empty: key moments ["a"] with
      // plot_beats [] store plot_points as []. Any other kind of value leaves the default in
      // place.
      if (auto pb = narrative.find("plot_beats");
          pb != narrative.end() && pb->second.kind == tolq::JsonValue::Kind::kArray) {
        (void)put(data, "plot_points", stringsOf(pb->second));
      }
    }
  }
  return makeNode(*id, "SceneAnalysis", a.story_id, data);
}

// The edge runs from the analysis node to the entity it describes. metadata must already be JSON
// text, since it is stored as given.
base::Error createEdge(const base::Context& ctx, graph::storage::Storage& storage, std::string_view type,
                       const std::string& from, const std::string& to, const std::string& story_id,
                       std::string metadata) {
  base::Result<std::string> id = base::GenerateEntityID("edge_");
  if (!id.ok()) return NewBotErrorWithCause(kCodeRecordsNotWritten, "failed to generate edge ID", id.error());
  Edge e;
  e.id = *id;
  e.type = std::string(type);
  e.from_id = from;
  e.to_id = to;
  e.story_id = story_id;
  e.metadata.text = std::move(metadata);
  if (base::Error err = storage.CreateEdge(ctx, e)) {
    return NewBotErrorWithCause(kCodeRecordsNotWritten, "failed to create analysis edge", err);
  }
  return base::Error();
}

base::Error saveNodeAndEdge(const base::Context& ctx, graph::storage::Storage& storage, Node node,
                            std::string_view what, std::string_view edge_type, const std::string& entity_id) {
  // The node is created first because the edge refers to its id; if that fails, no edge is
  // attempted.
  if (base::Error err = storage.CreateNode(ctx, node)) {
    return NewBotErrorWithCause(kCodeRecordsNotWritten, "failed to save " + std::string(what) + " analysis node", err);
  }
  return createEdge(ctx, storage, edge_type, node.id, entity_id, node.story_id, "{}");
}

}  // namespace

// Appends a ULID to a fixed prefix. ULIDs begin with their creation time, so ids made in different
// milliseconds sort in the order they were made.
base::Result<std::string> GenerateAnalysisID() {
  base::Result<std::string> ulid = base::GenerateULID();
  if (!ulid.ok()) return base::Errorf("GenerateAnalysisID: %w", ulid.error());
  return "analysis_" + *ulid;
}

namespace {

// The "scene_id" of a stored scene analysis.
struct sceneRef {
  std::string scene_id;
  static const jsonx::RecordDesc& JsonFields() {
    // Built on first use and never deleted, so it stays usable while other static objects are
    // being destroyed.
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("scene_id", &sceneRef::scene_id)});
    return *d;
  }
};

// The scene id of a stored analysis, none when its text does not decode.
// Each save looks at every analysis stored before it, so each stored
// version is decoded once.
std::optional<std::string> storedSceneID(uint64_t revision, const std::string& text) {
  // The result depends on the text alone, so it holds for as long as a revision stands for the
  // same text. The lambda must not come to use anything else, or a remembered answer could be
  // wrong.
  static auto* ids = new RevisionMemo<std::optional<std::string>>(4096);
  return ids->Of(revision, text, [](const std::string& t) -> std::optional<std::string> {
    sceneRef ref;
    if (jsonx::Unmarshal(t, &ref)) return std::nullopt;
    return ref.scene_id;
  });
}

}  // namespace

// Works in a fixed order: build the node, collect the earlier analyses of the scene, delete them,
// then store the new node and its edge.
base::Error SaveSceneAnalysis(const base::Context& ctx, graph::storage::Storage& storage, const SceneAnalysis& analysis,
                              const std::string& analysis_id) {
  base::Result<Node> node = sceneNode(analysis, analysis_id);
  if (!node.ok()) {
    return NewBotErrorWithCause(kCodeRecordsNotWritten, "failed to create scene analysis node",
                                base::Errorf("createSceneAnalysisNode: %w", node.error()));
  }
  // The id is read back from the node's own JSON, so both sides of the comparison below have gone
  // through the same encoding and decoding.
  sceneRef mine;
  if (base::Error err = jsonx::Unmarshal(node->data.text, &mine)) {
    return NewBotErrorWithCause(kCodeRecordsNotWritten, "failed to read the scene id from the analysis being saved",
                                err);
  }
  // Without a scene id nothing is searched for or deleted; otherwise stored analyses with an empty
  // id would all count as the same scene.
  if (!mine.scene_id.empty()) {
    graph::storage::NodeFilter filter;
    filter.type = "SceneAnalysis";
    // With a story id, only analyses of that story can be superseded. Without one, the filter is
    // by type alone.
    if (!node->story_id.empty()) filter.story_id = node->story_id;
    // The earlier analyses of the scene, found in place and removed after.
    std::vector<std::string> superseded;
    base::Error listed = storage.VisitNodes(ctx, filter, [&](const Node& old, uint64_t revision) {
      // A stored node with the id being saved is never put on the delete list.
      if (old.id == node->id) return;
      std::optional<std::string> theirs = storedSceneID(revision, old.data.text);
      // A stored analysis that does not decode has no id to compare, so it is left alone. The ids
      // are only collected here, so storage is not changed while it is being visited.
      if (theirs && *theirs == mine.scene_id) superseded.push_back(old.id);
    });
    if (listed) return NewBotErrorWithCause(kCodeRecordsNotWritten, "failed to list existing scene analyses", listed);
    for (const std::string& old : superseded) {
      // The first failed delete ends the save, before the new analysis is written.
      if (base::Error err = storage.DeleteNode(ctx, old)) {
        return NewBotErrorWithCause(
            kCodeRecordsNotWritten,
            base::Sprintf("failed to remove the superseded analysis of scene %s", mine.scene_id), err);
      }
    }
  }
  return saveNodeAndEdge(ctx, storage, std::move(*node), "scene", "ANALYZED_SCENE", analysis.scene_id);
}

// Stores the node and its edge, which must succeed, and then adds an edge for each resolved
// relationship, which may fail without failing the save.
base::Error SaveCharacterAnalysis(const base::Context& ctx, graph::storage::Storage& storage,
                                  const CharacterAnalysis& a, const std::string& analysis_id) {
  // Having the build in a lambda brings each of its early returns to one place, where they get the
  // same wrapping.
  auto build = [&]() -> base::Result<Node> {
    base::Result<std::string> id = analysisID(analysis_id);
    if (!id.ok()) return id.error();
    JSONMap data;
    base::Error err;
    err = base::Join(err, put(data, "character_id", a.character_id));
    err = base::Join(err, put(data, "name", a.name));
    err = base::Join(err, put(data, "traits", a.traits));
    err = base::Join(err, put(data, "arc", a.arc));
    err = base::Join(err, put(data, "goals", a.goals));
    err = base::Join(err, put(data, "conflicts", a.conflicts));
    err = base::Join(err, put(data, "relationships", a.relationships));
    err = base::Join(err, put(data, "summary", a.summary));
    err = base::Join(err, put(data, "timestamp", timestampText(a.created_at)));
    err = base::Join(err, put(data, "narrative_role", std::string("character development analysis")));
    if (err) return err;
    putModel(data, a.provider, a.model);
    return makeNode(*id, "CharacterAnalysis", "", data);
  };
  base::Result<Node> node = build();
  if (!node.ok()) {
    return NewBotErrorWithCause(kCodeRecordsNotWritten, "failed to create character analysis node",
                                base::Errorf("createCharacterAnalysisNode: %w", node.error()));
  }
  // Copied now because node is moved from in the next call. build passes an empty story id, so the
  // relationship edges carry an empty one too.
  std::string story_id = node->story_id;
  if (base::Error err =
          saveNodeAndEdge(ctx, storage, std::move(*node), "character", "ANALYZED_CHARACTER", a.character_id)) {
    return err;
  }
  for (const AnalyzedRelationship& rel : a.relationships) {
    // Only relationships matched to a known character get an edge, since the edge needs a target
    // id. The rest are still kept in the node's "relationships" data.
    if (rel.character_resolution != "resolved" || rel.character_id.empty()) continue;
    JSONMap meta;
    (void)put(meta, "relationship_type", rel.relationship_type);
    (void)put(meta, "source", std::string("llm_analysis"));
    base::Result<std::string> text = jsonx::Marshal(meta);
    // err carries the first failure among encoding, id generation and storing, and the later steps
    // are skipped once it is set.
    base::Error err = text.ok() ? base::Error() : text.error();
    if (!err) {
      base::Result<std::string> id = base::GenerateEntityID("edge_");
      if (!id.ok()) {
        err = id.error();
      } else {
        Edge e;
        e.id = *id;
        e.type = "CHARACTER_RELATIONSHIP";
        e.from_id = a.character_id;
        e.to_id = rel.character_id;
        e.story_id = story_id;
        e.metadata.text = *text;
        err = storage.CreateEdge(ctx, e);
      }
    }
    // The analysis itself is already stored, so a failure here is logged and the loop goes on: if
    // the second of three edges fails, the third is still tried and the function returns success.
    if (err) {
      logging::Default()->Warn("could not create relationship edge",
                               {{"from", a.character_id},
                                {"to", rel.character_id},
                                {"error", base::Errorf("createRelationshipEdge: %w", err)}});
    }
  }
  return base::Error();
}

// Follows the same path as a character save, without the relationship edges: build, wrap any
// failure once, then store the node and its edge. Earlier analyses of the location are not looked
// up.
base::Error SaveLocationAnalysis(const base::Context& ctx, graph::storage::Storage& storage, const LocationAnalysis& a,
                                 const std::string& analysis_id) {
  auto build = [&]() -> base::Result<Node> {
    base::Result<std::string> id = analysisID(analysis_id);
    if (!id.ok()) return id.error();
    JSONMap data;
    base::Error err;
    err = base::Join(err, put(data, "location_id", a.location_id));
    err = base::Join(err, put(data, "name", a.name));
    err = base::Join(err, put(data, "mood", a.mood));
    err = base::Join(err, put(data, "changes", a.changes));
    err = base::Join(err, put(data, "significance", a.significance));
    err = base::Join(err, put(data, "summary", a.summary));
    err = base::Join(err, put(data, "timestamp", timestampText(a.created_at)));
    // The same text as "significance", under a second key; the two must be changed together.
    err = base::Join(err, put(data, "dramatic_function", a.significance));
    if (err) return err;
    putModel(data, a.provider, a.model);
    // As with characters, the node gets no story id, and the edge copies that empty value from the
    // node.
    return makeNode(*id, "LocationAnalysis", "", data);
  };
  base::Result<Node> node = build();
  if (!node.ok()) {
    return NewBotErrorWithCause(kCodeRecordsNotWritten, "failed to create location analysis node",
                                base::Errorf("createLocationAnalysisNode: %w", node.error()));
  }
  return saveNodeAndEdge(ctx, storage, std::move(*node), "location", "ANALYZED_LOCATION", a.location_id);
}

}  // namespace tools::bot
