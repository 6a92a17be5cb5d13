// The cast of a story package: the characters of the parsed story joined
// with their character documents (by the name registry) and with the scenes
// of the read model, then the characters known only from their documents.
// Reads from disk on every call; nothing is kept. Safe from several threads.
//
//   base::Result<std::vector<tools::tolqpkg::CastMember>> cast = tools::tolqpkg::LoadCast("film.tolq");
#ifndef TOOLS_TOLQ_CAST_H_
#define TOOLS_TOLQ_CAST_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/readmodel/model.h"
#include "tolqprotocol/story/name_registry.h"
#include "tolqprotocol/story/screenplay_view.h"

namespace tools::tolqpkg {

// One name of a member: "authored" or "parser".
struct Alias {
  std::string value;   // "value"
  std::string origin;  // "origin"
};

// One scene of a member: "parser" for a scene of the story model, else the
// document's own origin.
struct CastScene {
  std::string scene_id;  // "sceneId"
  std::string origin;    // "origin"
};

struct CastMember {
  std::string id;                 // empty when a screenplay name resolves to no identifier
  std::string name;               // the document's name when set, else the screenplay's
  std::string script_name;        // the parsed story's name; empty for document-only members
  std::string short_name;         // the document's
  std::vector<Alias> aliases;     // authored first, then the screenplay's
  std::vector<CastScene> scenes;  // screenplay appearances first, then the document's
  int64_t scene_count = 0;        // distinct scene identifiers of scenes
  int64_t dialogue_lines = 0;
  int64_t words = 0;
  double percentage = 0;
  bool is_main = false;
  bool projected = false;  // from a character of the parsed story
  std::optional<tolq::CharacterProfile> profile;

  // The scene identifiers of scenes, in order, repeats kept.
  std::vector<std::string> SceneIDs() const;
  // The values of aliases, in order.
  std::vector<std::string> AliasValues() const;
  // The values of the "authored" aliases, in order.
  std::vector<std::string> AuthoredAliases() const;
  // "parser" for a member of the parsed story, else "llm".
  std::string Origin() const;
  // "extra", "principal" or "under_five": a valid profile override wins;
  // else no dialogue line "extra", five lines or 50 words "principal".
  std::string AttentionTier() const;
  // The name keys of script_name and then name, each once and not empty.
  std::vector<std::string> IdentityKeys() const;
};

// White-space runs made one space, ends trimmed, Unicode upper case.
std::string NormalizeCharacterNameKey(std::string_view name);

// The registry's identifier for NormalizeName(name); empty without one.
std::string ResolveCharacterName(const tolq::CharacterRegistry* registry, std::string_view name);

// The character registry of the package, or none when it cannot be loaded.
std::optional<tolq::CharacterRegistry> LoadCharacterNameRegistry(const std::string& path);

// The names of the folders of story/character that are character
// identifiers and hold a character.json, sorted; empty without the folder;
// "read character document dir: %w".
base::Result<std::vector<std::string>> ListCharacterDocumentIDs(const std::string& path);

// Every loadable character document by its folder's identifier, its id set
// to that identifier ("LoadCharacterDocuments: %w").
base::Result<std::map<std::string, tolq::CharacterProfile>> LoadCharacterDocuments(const std::string& path);

// The story's characters in its order, then document-only characters by
// identifier.
// The cast of the package: the parsed story ("LoadCast: %w"), the
// character documents ("LoadCast: %w"), the registry and the read model's
// scenes (none when the model cannot be read).
base::Result<std::vector<CastMember>> LoadCast(const std::string& path);

std::vector<CastMember> JoinCast(const tolq::Story* story, const std::map<std::string, tolq::CharacterProfile>& docs,
                                 const tolq::CharacterRegistry* registry, const std::vector<tolq::ModelScene>& scenes);

}  // namespace tools::tolqpkg

#endif  // TOOLS_TOLQ_CAST_H_
