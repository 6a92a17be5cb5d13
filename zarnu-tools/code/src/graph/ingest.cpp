/*
 * Turns a story model into graph nodes and edges inside one transaction. IngestAll checks its
 * input, begins the transaction and passes it to ingestInto, which stages the story, then its
 * scenes, characters and locations with a membership edge each, then the edges among those
 * members, and commits. Node ids come from the model, while edge ids are generated at staging. A
 * failed step returns its error up the chain, gaining a prefix at several levels, and IngestAll
 * then rolls back.
 */
#include "zarnu-tools/code/src/graph/ingest.h"

#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/timefmt.h"
#include "base/ulid.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/common/errors.h"
#include "zarnu-tools/code/src/graph/storage/payloads.h"
#include "zarnu-tools/code/src/graph/storage/validate.h"
#include "zarnu-tools/code/src/graph/truncate.h"
#include "zarnu-tools/code/src/tolq/assets.h"
#include "zarnu-tools/code/src/tolq/package.h"

namespace tools::graph {

namespace {

using storage::Edge;
using storage::Node;
using storage::Transaction;

// Marshals a payload to JSON text. A failure becomes a kValidationError worded by marshal_words,
// so callers can return the error as it stands.
template <class T>
base::Result<std::string> encode(const T& payload, std::string_view marshal_words) {
  base::Result<std::string> bytes = jsonx::Marshal(payload);
  if (!bytes.ok()) return common::WrapError(common::kValidationError, std::string(marshal_words), bytes.error());
  return bytes;
}

// Validates before staging, so a node that fails validation never reaches the transaction. The
// size is left out of this check. The message tells which half failed, as in "ingestScenes:
// validate node: ...".
base::Error stageNode(const base::Context& ctx, Transaction& tx, Node& node, std::string_view step) {
  if (base::Error err = storage::ValidateNodeExceptSize(node)) return base::Errorf("%s: validate node: %w", step, err);
  if (base::Error err = tx.CreateNode(ctx, node)) return base::Errorf("%s: create node: %w", step, err);
  return base::Error();
}

// Makes, validates and stages one edge. prefix words the id failure
// ("ingestScenes: %w"), step the validation and staging failures.
base::Error stageEdge(const base::Context& ctx, Transaction& tx, std::string_view type, const std::string& from,
                      const std::string& to, const std::string& story_id, std::string metadata,
                      std::string_view id_step, std::string_view step) {
  // The id is generated, not derived from the edge's ends or type, so it cannot be used to find
  // the same relation again after another ingest.
  base::Result<std::string> id = base::GenerateEntityID("edge_");
  if (!id.ok()) return base::Errorf("%s: %w", id_step, id.error());
  Edge e;
  e.id = std::move(*id);
  e.type = std::string(type);
  e.from_id = from;
  e.to_id = to;
  e.story_id = story_id;
  e.metadata.text = std::move(metadata);
  if (base::Error err = storage::ValidateEdgeExceptSize(e)) return base::Errorf("%s: validate edge: %w", step, err);
  if (base::Error err = tx.CreateEdge(ctx, e)) return base::Errorf("%s: create edge: %w", step, err);
  return base::Error();
}

// A member node with its encoded payload, and its membership edge from the
// story.
template <class T>
base::Error stageMember(const base::Context& ctx, Transaction& tx, const std::string& story_id, std::string_view type,
                        const std::string& id, const T& payload, std::string_view marshal_words,
                        std::string_view edge_type, std::string_view step) {
  base::Result<std::string> bytes = encode(payload, marshal_words);
  if (!bytes.ok()) return bytes.error();
  Node n;
  n.id = id;
  n.type = std::string(type);
  n.story_id = story_id;
  n.data.text = std::move(*bytes);
  if (base::Error err = stageNode(ctx, tx, n, step)) return err;
  // The edge comes after its node, and the story node was staged before any member, so both ends
  // are already in the transaction. step is passed twice because id failures and staging failures
  // share one prefix here.
  return stageEdge(ctx, tx, edge_type, story_id, id, story_id, "", step, step);
}

// The Story node's creation time: the info document's createdAt when it
// reads and parses as RFC 3339, else unset so the store stamps the ingest
// time.
storage::Timestamp storyCreatedAt(const std::string& path) {
  storage::Timestamp t;
  base::Result<tolq::Info> info = tolqpkg::LoadInfo(path);
  if (!info.ok()) return t;
  base::Result<base::Time> parsed = base::ParseRFC3339(info->created_at);
  if (parsed.ok()) t.time = *parsed;
  return t;
}

// The story node names itself as its story: id and story_id are equal. It gets no membership edge,
// and the edges of all members start from it.
base::Error ingestStoryNode(const base::Context& ctx, Transaction& tx, const tolqpkg::Model& model) {
  storage::StoryData data;
  data.title = model.title;
  data.medium = "screenplay";
  base::Result<std::string> bytes = encode(data, "failed to marshal story data");
  if (!bytes.ok()) return bytes.error();
  Node n;
  n.id = model.story_id;
  n.type = std::string(storage::kNodeStory);
  n.story_id = model.story_id;
  n.data.text = std::move(*bytes);
  n.created_at = storyCreatedAt(model.path);
  return stageNode(ctx, tx, n, "ingestStoryNode");
}

base::Error ingestScenes(const base::Context& ctx, Transaction& tx, const tolqpkg::Model& model) {
  for (const tolq::ModelScene& scene : model.scenes) {
    storage::SceneData data;
    data.index = scene.index;
    data.slugline = scene.slugline;
    data.time_of_day = scene.time_of_day;
    // The synopsis is the scene's own text, cut to kSynopsisLimit, not a separately written
    // summary.
    data.synopsis = TruncateUTF8ToBytes(scene.text, kSynopsisLimit);
    if (base::Error err = stageMember(ctx, tx, model.story_id, storage::kNodeScene, scene.id, data,
                                      "failed to marshal scene data", storage::kEdgeHasScene, "ingestScenes")) {
      return err;
    }
  }
  return base::Error();
}

// A trait of the profile, or empty.
std::string trait(const tolq::CharacterProfile& profile, const std::string& key) {
  auto found = profile.traits.find(key);
  return found == profile.traits.end() ? std::string() : found->second;
}

// Merges three sources: the counts and names of the model, the optional profile, and the
// appearance document read from the package. total_lines must be the sum over all characters of
// the model, since is_main is a share of it.
storage::CharacterData characterData(const tolqpkg::Model& model, const tolqpkg::ModelCharacter& c,
                                     int64_t total_lines) {
  storage::CharacterData d;
  d.name = c.name;
  d.short_name = c.short_name;
  d.dialogue_lines = c.dialogue_lines;
  d.words = c.words;
  d.scene_count = c.scene_count;
  d.is_speaking = c.dialogue_lines > 0;
  d.attention_tier = c.AttentionTier();
  // The dialogue count alone decides the source: one line or more gives "parser", none gives
  // "llm", in step with is_speaking.
  d.source = c.dialogue_lines > 0 ? "parser" : "llm";
  d.first_scene = c.first_scene;
  d.aliases = c.aliases;
  // Main means at least a tenth of all dialogue lines. Of 200 lines, 20 give 0.1 and qualify,
  // while 19 give 0.095 and do not. The zero test comes first to avoid dividing by zero, so a
  // story without dialogue has no main character.
  d.is_main = total_lines != 0 && static_cast<double>(c.dialogue_lines) / static_cast<double>(total_lines) >= 0.1;
  // Without a profile, importance and the trait fields keep their defaults.
  if (c.profile) {
    const tolq::CharacterProfile& p = *c.profile;
    d.importance = p.importance;
    d.age = trait(p, "age");
    d.gender = trait(p, "gender");
    d.ethnicity = trait(p, "ethnicity");
    d.gender_confidence = trait(p, "gender_confidence");
    d.age_confidence = trait(p, "age_confidence");
    // Only the exact text "true" sets the flag; a missing trait or "True" leaves it false.
    d.gender_inferred = trait(p, "gender_inferred") == "true";
    d.age_inferred = trait(p, "age_inferred") == "true";
  }
  // Read from disk for each character, so model.path must still lead to the package during the
  // ingest. A failed load is not an error: the character is staged without a description.
  base::Result<tolq::CharacterAppearance> appearance = tolqpkg::LoadAppearance(model.path, c.id);
  if (appearance.ok()) d.physical_description = appearance->physical_description;
  return d;
}

base::Error ingestCharacters(const base::Context& ctx, Transaction& tx, const tolqpkg::Model& model) {
  // A pass of its own, because the first character's is_main already needs the complete total.
  int64_t total_lines = 0;
  for (const tolqpkg::ModelCharacter& c : model.characters) total_lines += c.dialogue_lines;
  for (const tolqpkg::ModelCharacter& c : model.characters) {
    if (base::Error err =
            stageMember(ctx, tx, model.story_id, storage::kNodeCharacter, c.id, characterData(model, c, total_lines),
                        "failed to marshal character data", storage::kEdgeHasCharacter, "ingestCharacters")) {
      return err;
    }
  }
  return base::Error();
}

base::Error ingestLocations(const base::Context& ctx, Transaction& tx, const tolqpkg::Model& model) {
  for (const tolq::ModelLocation& l : model.locations) {
    storage::LocationData data;
    data.name = l.name;
    data.scene_count = l.scene_count;
    // The model's kind is copied unchanged, with no mapping of its values.
    data.int_ext = l.kind;
    data.first_scene = l.first_scene;
    if (base::Error err =
            stageMember(ctx, tx, model.story_id, storage::kNodeLocation, l.id, data, "failed to marshal location data",
                        storage::kEdgeHasLocation, "ingestLocations")) {
      return err;
    }
  }
  return base::Error();
}

// Links each listed character to the scene, the edge running from character to scene. is_speaking
// comes from the story-wide map: a character with five lines in one scene and none in another gets
// true on both edges.
base::Error ingestSceneAppearances(const base::Context& ctx, Transaction& tx, const std::string& story_id,
                                   const tolq::ModelScene& scene, const std::map<std::string, bool>& speaking) {
  for (const std::string& character_id : scene.characters) {
    storage::AppearsInMetadata meta;
    // An id the model's character list lacks counts as not speaking; its edge is still staged.
    auto found = speaking.find(character_id);
    meta.is_speaking = found != speaking.end() && found->second;
    base::Result<std::string> bytes = encode(meta, "failed to marshal appears_in metadata");
    if (!bytes.ok()) return bytes.error();
    if (base::Error err = stageEdge(ctx, tx, storage::kEdgeAppearsIn, character_id, scene.id, story_id,
                                    std::move(*bytes), "ingestRelationships", "ingestRelationships")) {
      return err;
    }
  }
  return base::Error();
}

base::Error ingestSceneLocation(const base::Context& ctx, Transaction& tx, const std::string& story_id,
                                const tolq::ModelScene& scene) {
  // A scene without a location is valid and simply gets no SET_IN edge.
  if (scene.location_id.empty()) return base::Error();
  storage::SetInMetadata meta;
  meta.time_of_day = scene.time_of_day;
  base::Result<std::string> bytes = encode(meta, "failed to marshal set_in metadata");
  if (!bytes.ok()) return bytes.error();
  return stageEdge(ctx, tx, storage::kEdgeSetIn, scene.id, scene.location_id, story_id, std::move(*bytes),
                   "ingestRelationships", "ingestRelationships");
}

// One CO_OCCURS_WITH edge per pair of positions i < j of a scene's
// character list, from the character at i to the one at j, made in (from,
// to) byte order.
base::Error deriveCoOccurrences(const base::Context& ctx, Transaction& tx, const tolqpkg::Model& model) {
  // Collects over all scenes before staging, so a pair gets one edge however often it recurs.
  // Scenes s1 [a, b, c] and s2 [a, b] give (a, b) with [s1, s2], and (a, c) and (b, c) with [s1].
  // The key keeps list order, so a scene listing b before a counts under (b, a).
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> pairs;
  for (const tolq::ModelScene& scene : model.scenes) {
    const std::vector<std::string>& ids = scene.characters;
    for (size_t i = 0; i < ids.size(); ++i) {
      // Starting at i + 1 visits each pair of positions once: four characters give six pairs, and
      // a list of one or none gives nothing.
      for (size_t j = i + 1; j < ids.size(); ++j) pairs[{ids[i], ids[j]}].push_back(scene.id);
    }
  }
  for (auto& [pair, scenes] : pairs) {
    storage::CoOccursWithMetadata meta;
    // The count must be taken before the next line moves the list away.
    meta.frequency = static_cast<int64_t>(scenes.size());
    meta.scenes = std::move(scenes);
    base::Result<std::string> bytes = encode(meta, "failed to marshal co_occurs_with metadata");
    if (!bytes.ok()) return bytes.error();
    if (base::Error err = stageEdge(ctx, tx, storage::kEdgeCoOccursWith, pair.first, pair.second, model.story_id,
                                    std::move(*bytes), "deriveCoOccurrences", "deriveCoOccurrences")) {
      return err;
    }
  }
  return base::Error();
}

// Needs the scenes, characters and locations staged first, since its edges join them. The speaking
// map is built once here and shared by all scenes.
base::Error ingestRelationships(const base::Context& ctx, Transaction& tx, const tolqpkg::Model& model) {
  std::map<std::string, bool> speaking;
  for (const tolqpkg::ModelCharacter& c : model.characters) speaking[c.id] = c.dialogue_lines > 0;
  for (const tolq::ModelScene& scene : model.scenes) {
    if (base::Error err = ingestSceneAppearances(ctx, tx, model.story_id, scene, speaking)) return err;
    if (base::Error err = ingestSceneLocation(ctx, tx, model.story_id, scene)) return err;
  }
  if (base::Error err = deriveCoOccurrences(ctx, tx, model)) {
    // Prefixes add up on the way out: a refused edge reads "IngestAll: ingest relationships:
    // ingestRelationships: derive co occurrences: deriveCoOccurrences: create edge: ...".
    return base::Errorf("ingestRelationships: derive co occurrences: %w", err);
  }
  return base::Error();
}

// Every step after the transaction has begun; the caller rolls back on a
// failure.
base::Error ingestInto(const base::Context& ctx, Transaction& tx, const tolqpkg::Model& model) {
  // The order matters: the story comes first because membership edges start at it, and
  // relationships come last because they refer to the members staged between.
  if (base::Error err = ingestStoryNode(ctx, tx, model)) return base::Errorf("IngestAll: %w", err);
  if (base::Error err = ingestScenes(ctx, tx, model)) return base::Errorf("IngestAll: ingest scenes: %w", err);
  if (base::Error err = ingestCharacters(ctx, tx, model)) {
    return base::Errorf("IngestAll: ingest characters: %w", err);
  }
  if (base::Error err = ingestLocations(ctx, tx, model)) return base::Errorf("IngestAll: ingest locations: %w", err);
  if (base::Error err = ingestRelationships(ctx, tx, model)) {
    return base::Errorf("IngestAll: ingest relationships: %w", err);
  }
  // A failed commit also returns an error, so IngestAll calls Rollback after it, as after a failed
  // step.
  if (base::Error err = tx.Commit()) {
    return common::WrapError(common::kTransactionRollback, "failed to commit ingest transaction", err);
  }
  return base::Error();
}

}  // namespace

Ingester::Ingester(storage::Storage& store)
    : store_(store), log_(logging::Default()->With({{"component", "graph.ingester"}})) {}

Ingester NewIngester(storage::Storage& store) { return Ingester(store); }

base::Error Ingester::IngestAll(const base::Context& ctx, const tolqpkg::Model* model) {
  // This check and the two on the model come before BeginTx, so a cancelled context, a null model
  // or an empty story id returns with no transaction to undo.
  if (base::Error err = ctx.Err()) {
    return common::WrapError(common::kGeneralError, "ingest context is not active", err);
  }
  if (model == nullptr) return common::NewError(common::kValidationError, "TOLQ model is nil");
  if (model->story_id.empty()) return common::NewError(common::kValidationError, "TOLQ model has no story ID");
  log_->Debug("Starting ingest", {{"story_id", model->story_id},
                                  {"scene_count", model->scenes.size()},
                                  {"character_count", model->characters.size()},
                                  {"location_count", model->locations.size()}});
  base::Result<std::unique_ptr<Transaction>> tx = store_.BeginTx(ctx);
  if (!tx.ok()) return base::Errorf("IngestAll: %w", tx.error());
  if (base::Error err = ingestInto(ctx, **tx, *model)) {
    (void)(*tx)->Rollback();
    // The result of the rollback is dropped, so the caller sees the error that caused it.
    return err;
  }
  log_->Debug("Ingest completed", {{"story_id", model->story_id}});
  return base::Error();
}

// Reads the whole package before any transaction begins, so an unreadable one leaves the store
// untouched. The model is a local, valid only until IngestAll returns.
base::Error Ingester::IngestAllByPath(const base::Context& ctx, const std::string& path) {
  base::Result<tolqpkg::Model> model = tolqpkg::ReadModel(path);
  if (!model.ok()) return base::Errorf("IngestAllByPath: %w", model.error());
  return IngestAll(ctx, &*model);
}

}  // namespace tools::graph
