/*
 * Ties the relations a model reports to known entity ids. BuildRelationRoster collects the names
 * and ids of one scene, DecodeSceneRelationExtraction refuses an answer with gaps, and
 * ResolveRelationEndpoints looks up both ends of each relation in the roster. The roster's prompt
 * text and its lookup keys are filled from the same entities, and both building and lookup must
 * normalise names with the same functions, or listed names would no longer be found. A malformed
 * answer fails as a whole, while an unknown name leaves just its own relation unresolved.
 */
#include "zarnu-tools/code/src/bot/relations.h"

#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "tolqprotocol/entity/object_names.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/tolq/cast.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::bot {

using jsonx::Field;

// None of these members has an omit flag. On decoding, an absent member leaves its string empty,
// which is what the checks in DecodeSceneRelationExtraction look for.
const jsonx::RecordDesc& LLMSceneRelation::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("from", &LLMSceneRelation::from),
      Field("to", &LLMSceneRelation::to),
      Field("relation", &LLMSceneRelation::relation),
      Field("statement", &LLMSceneRelation::statement),
  });
  return *d;
}

const jsonx::RecordDesc& LLMSceneEntity::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("name", &LLMSceneEntity::name),
      Field("entity_kind", &LLMSceneEntity::entity_kind),
      Field("presence", &LLMSceneEntity::presence),
  });
  return *d;
}

const jsonx::RecordDesc& LLMSceneEntityObject::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({Field("name", &LLMSceneEntityObject::name)});
  return *d;
}

const jsonx::RecordDesc& LLMSceneLocation::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({Field("name", &LLMSceneLocation::name)});
  return *d;
}

const jsonx::RecordDesc& LLMSceneEntityExtraction::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("entities", &LLMSceneEntityExtraction::entities),
      Field("objects", &LLMSceneEntityExtraction::objects),
      Field("locations", &LLMSceneEntityExtraction::locations),
      Field("relations", &LLMSceneEntityExtraction::relations),
  });
  return *d;
}

// The character map is asked first, so a name shared by a character and an object gives the
// character's id. A name that normalises to nothing finds no entry, because registerKey refuses
// empty keys.
std::optional<std::string> RelationRoster::IDFor(std::string_view name) const {
  if (auto it = characters_.find(tolqpkg::NormalizeCharacterNameKey(name)); it != characters_.end()) {
    return it->second;
  }
  if (auto it = objects_.find(tolq::NormalizeObjectName(name)); it != objects_.end()) return it->second;
  return std::nullopt;
}

namespace {

// Registration order decides who owns a shared key, so the calls in BuildRelationRoster must keep
// their order.
void registerKey(std::map<std::string, std::string>& keys, const std::string& key, const std::string& id) {
  if (key.empty()) return;
  keys.emplace(key, id);  // a key already registered keeps its first id
}

// The names are taken by value so that sorting leaves the caller's list alone; the sort makes the
// prompt text independent of the order in the model.
std::string group(const std::string& title, std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::vector<std::string> lines{title + ":"};
  for (const std::string& n : names) lines.push_back("- " + n);
  return base::Join(lines, "\n");
}

}  // namespace

base::Result<RelationRoster> BuildRelationRoster(const std::string& root, const std::string& scene_id) {
  base::Result<tolqpkg::Model> model = tolqpkg::ReadModel(root);
  if (!model.ok()) return base::Errorf("BuildRelationRoster: %w", model.error());
  const tolq::ModelScene* scene = nullptr;
  for (const tolq::ModelScene& s : model->scenes) {
    if (s.id == scene_id) {
      scene = &s;
      break;
    }
  }
  // This separates a wrong scene id from a known scene without entities, which succeeds with the
  // fallback text.
  if (scene == nullptr) return base::Errorf("BuildRelationRoster: scene %s is not in package %s", scene_id, root);
  RelationRoster roster;
  std::vector<std::string> characters, objects, locations;
  for (const tolqpkg::ModelCharacter& c : model->characters) {
    // A character belongs if either its scene list or one of its appearances names the scene;
    // objects below are matched by appearances alone.
    bool belongs = std::find(c.scene_ids.begin(), c.scene_ids.end(), scene_id) != c.scene_ids.end();
    for (const tolq::SceneAppearance& a : c.appearances) belongs = belongs || a.scene_id == scene_id;
    if (!belongs) continue;
    // Both the script name and the display name lead to the same id, but only the display name
    // goes into the prompt.
    registerKey(roster.characters_, tolqpkg::NormalizeCharacterNameKey(c.script_name), c.id);
    registerKey(roster.characters_, tolqpkg::NormalizeCharacterNameKey(c.name), c.id);
    characters.push_back(c.name);
  }
  if (!scene->location_id.empty()) {
    for (const tolq::ModelLocation& l : model->locations) {
      if (l.id != scene->location_id) continue;
      // The location shares the character map and is registered after the characters. With a
      // character ANNA in a place called ANNA, the name stands for the character, though the
      // prompt lists both.
      registerKey(roster.characters_, tolqpkg::NormalizeCharacterNameKey(l.script_name), l.id);
      registerKey(roster.characters_, tolqpkg::NormalizeCharacterNameKey(l.name), l.id);
      locations.push_back(l.name);
      break;
    }
  }
  for (const tolq::ModelObject& o : model->objects) {
    bool belongs = false;
    for (const tolq::SceneAppearance& a : o.appearances) belongs = belongs || a.scene_id == scene_id;
    if (!belongs) continue;
    std::string key = tolq::NormalizeObjectName(o.name);
    // An object whose name normalises to nothing could not be looked up, so it is kept out of the
    // prompt as well.
    if (key.empty()) continue;
    // Two objects with the same key are both listed in the prompt, but the lookup gives the id of
    // the first.
    registerKey(roster.objects_, key, o.id);
    objects.push_back(o.name);
  }
  std::vector<std::string> groups;
  if (!characters.empty()) groups.push_back(group("Characters", characters));
  if (!objects.empty()) groups.push_back(group("Objects", objects));
  if (!locations.empty()) groups.push_back(group("Location", locations));
  roster.prompt_text = groups.empty() ? "No known entities for this scene." : base::Join(groups, "\n\n");
  return roster;
}

base::Result<std::vector<LLMSceneRelation>> DecodeSceneRelationExtraction(std::string_view answer) {
  using errors::kCodeMalformed;
  struct relationAnswer {
    // The optional tells an absent or null list, which is refused, from an empty list, which is a
    // valid answer with no relations.
    std::optional<std::vector<LLMSceneRelation>> relations;
    static const jsonx::RecordDesc& JsonFields() {
      static const auto* d = new jsonx::RecordDesc({Field("relations", &relationAnswer::relations)});
      return *d;
    }
  };
  relationAnswer decoded;
  if (base::Error err = jsonx::Unmarshal(answer, &decoded)) {
    return errors::NewBotErrorWithCause(
        kCodeMalformed, "relation extraction response did not decode against scene-relations-schema.json", err);
  }
  if (!decoded.relations) {
    return errors::NewBotError(
        kCodeMalformed,
        "relation extraction response has no relations field (scene-relations-schema.json requires it)");
  }
  // Checking stops at the first gap, in the order from, to, relation, statement, and names the
  // zero-based index. Only emptiness counts: a statement of two spaces passes.
  for (size_t i = 0; i < decoded.relations->size(); ++i) {
    const LLMSceneRelation& r = (*decoded.relations)[i];
    const char* problem = nullptr;
    if (r.from.empty()) {
      problem = "relation %d has an empty from endpoint";
    } else if (r.to.empty()) {
      problem = "relation %d has an empty to endpoint";
    } else if (r.relation.empty()) {
      problem = "relation %d has an empty relation label";
    } else if (r.statement.empty()) {
      problem = "relation %d has an empty grounding statement";
    }
    if (problem != nullptr) return errors::NewBotError(kCodeMalformed, base::Sprintf(problem, i));
  }
  return std::move(*decoded.relations);
}

std::vector<ObservedRelationOutcome> ResolveRelationEndpoints(const RelationRoster& roster,
                                                              const std::vector<LLMSceneRelation>& relations) {
  // An outcome is added for unresolved relations too, so result i belongs to relation i.
  std::vector<ObservedRelationOutcome> out;
  for (const LLMSceneRelation& r : relations) {
    ObservedRelationOutcome o;
    o.relation = r;
    std::optional<std::string> from = roster.IDFor(r.from);
    std::optional<std::string> to = roster.IDFor(r.to);
    if (!from && !to) {
      o.reason = base::Sprintf("neither endpoint %q nor %q is in the scene's known-entity roster", r.from, r.to);
    } else if (!from) {
      o.reason = base::Sprintf("endpoint %q is not in the scene's known-entity roster", r.from);
    } else if (!to) {
      // The ids are compared, not the names, so two spellings of one entity are caught as a
      // self-relation.
      o.reason = base::Sprintf("endpoint %q is not in the scene's known-entity roster", r.to);
    } else if (*from == *to) {
      o.reason = base::Sprintf("both endpoints (%q, %q) resolve to the same entity %s \u2014 a self-relation", r.from,
                               r.to, *from);
    } else {
      // Ids are copied in this branch alone; when one end is known and the other is not, both id
      // members stay empty.
      o.resolved = true;
      o.from_id = *from;
      o.to_id = *to;
    }
    out.push_back(std::move(o));
  }
  return out;
}

LLMSceneEntityExtraction decodeSceneEntities(std::string_view text) {
  LLMSceneEntityExtraction out;
  if (text.empty()) return out;
  // A failed decode may have filled part of out, so a fresh value is returned instead. Callers
  // cannot tell this from an empty answer.
  if (jsonx::Unmarshal(text, &out)) return LLMSceneEntityExtraction{};
  return out;
}

BeatExtractor NewBeatExtractor(std::shared_ptr<providers::Provider> provider, std::shared_ptr<EntityRegistry> registry,
                               graph::storage::Storage* storage) {
  // The two shared pointers are moved in and share ownership; storage is a plain pointer that the
  // extractor does not delete, so it must outlive its use.
  return BeatExtractor{std::move(provider), std::move(registry), storage};
}

}  // namespace tools::bot
