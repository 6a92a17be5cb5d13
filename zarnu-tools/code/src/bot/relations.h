// Scene relation extraction answers: the known-entity roster of one scene
// (its characters, its location and its objects, with the roster's prompt
// text and the lookup of a name to an entity id), the decoding and checking
// of a relation answer, and the resolution of each relation's endpoints. An
// endpoint that is not on the roster is reported, never guessed. Also the
// decoding of a scene entity-extraction answer and the beat extractor the
// scene analyzer holds. Nothing here is stored. Stateless; a roster is
// plain data.
//
//   base::Result<RelationRoster> roster = BuildRelationRoster(root, scene_id);
//   base::Result<std::vector<LLMSceneRelation>> rels = DecodeSceneRelationExtraction(answer);
//   std::vector<ObservedRelationOutcome> out = ResolveRelationEndpoints(*roster, *rels);
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_RELATIONS_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_RELATIONS_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "tolqprotocol/jsonx/fields.h"
#include "zarnu-tools/code/src/bot/entityregistry.h"
#include "zarnu-tools/code/src/bot/providers/contract.h"
#include "zarnu-tools/code/src/graph/storage/storage.h"

namespace tools::bot {

// The known entities of one scene.
class RelationRoster {
 public:
  // The roster as the prompt shows it: "Characters:", "Objects:" and
  // "Location:" groups of "- name" lines, names sorted, blank lines between
  // groups; "No known entities for this scene." without any.
  std::string prompt_text;

  // The id a name stands for: by the character name key (characters and
  // the location), else by the object-name key.
  std::optional<std::string> IDFor(std::string_view name) const;

 private:
  friend base::Result<RelationRoster> BuildRelationRoster(const std::string& root, const std::string& scene_id);
  std::map<std::string, std::string> characters_;  // character name key -> id
  std::map<std::string, std::string> objects_;     // object name key -> id
};

// One relation as the model writes it.
struct LLMSceneRelation {
  std::string from;       // "from"
  std::string to;         // "to"
  std::string relation;   // "relation"
  std::string statement;  // "statement"
  static const jsonx::RecordDesc& JsonFields();
};

// The outcome of one relation's endpoints.
struct ObservedRelationOutcome {
  LLMSceneRelation relation;
  std::string from_id;  // set only when resolved
  std::string to_id;    // set only when resolved
  bool resolved = false;
  std::string reason;  // empty when resolved
};

// One entity of an entity-extraction answer.
struct LLMSceneEntity {
  std::string name;         // "name"
  std::string entity_kind;  // "entity_kind"
  std::string presence;     // "presence"
  static const jsonx::RecordDesc& JsonFields();
};

// One object of an entity-extraction answer.
struct LLMSceneEntityObject {
  std::string name;  // "name"
  static const jsonx::RecordDesc& JsonFields();
};

// One location of an entity-extraction answer.
struct LLMSceneLocation {
  std::string name;  // "name"
  static const jsonx::RecordDesc& JsonFields();
};

// A scene entity-extraction answer.
struct LLMSceneEntityExtraction {
  std::vector<LLMSceneEntity> entities;       // "entities"
  std::vector<LLMSceneEntityObject> objects;  // "objects"
  std::vector<LLMSceneLocation> locations;    // "locations"
  std::vector<LLMSceneRelation> relations;    // "relations"
  static const jsonx::RecordDesc& JsonFields();
};

// Builds the roster of the scene from the package's model:
// "BuildRelationRoster: %w" when it cannot be read, "BuildRelationRoster:
// scene %s is not in package %s" when no scene has the id.
base::Result<RelationRoster> BuildRelationRoster(const std::string& root, const std::string& scene_id);

// The relations of an answer, refused (code 3002) when it does not decode,
// has no "relations", or a relation has an empty member.
base::Result<std::vector<LLMSceneRelation>> DecodeSceneRelationExtraction(std::string_view answer);

// One outcome per relation, in order.
std::vector<ObservedRelationOutcome> ResolveRelationEndpoints(const RelationRoster& roster,
                                                              const std::vector<LLMSceneRelation>& relations);

// The entity-extraction answer of text; all lists empty when text is empty
// or does not decode.
LLMSceneEntityExtraction decodeSceneEntities(std::string_view text);

// What the scene analyzer keeps for relation extraction.
struct BeatExtractor {
  std::shared_ptr<providers::Provider> provider;
  std::shared_ptr<EntityRegistry> registry;
  graph::storage::Storage* storage = nullptr;
};

BeatExtractor NewBeatExtractor(std::shared_ptr<providers::Provider> provider, std::shared_ptr<EntityRegistry> registry,
                               graph::storage::Storage* storage);

}  // namespace tools::bot

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_RELATIONS_H_
