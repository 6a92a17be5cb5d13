// EntityRegistry is the fixed view of one story's scenes, characters and
// locations that an analysis run reads while it builds prompts: the graph
// nodes of that story, loaded once, then only read. EntityResolver ties a
// name observed in a model's answer to one of those characters (the cast
// identity). A registry serves one thread at a time and takes no lock.
//
//   EntityRegistry reg(story_id);
//   if (base::Error err = reg.LoadAll(ctx, storage)) return err;
//   base::Result<CharacterInfo> c = reg.GetCharacter(id);
//   std::optional<CharacterInfo> who = EntityResolver(&reg).CastIdentity("THE DOCTOR.");
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_ENTITYREGISTRY_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_ENTITYREGISTRY_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "zarnu-tools/code/src/graph/storage/storage.h"

namespace tools::bot {

// A scene row: node id and the data members "index", "slugline",
// "time_of_day", "synopsis".
struct SceneInfo {
  std::string id;
  int64_t index = 0;
  std::string slugline;
  std::string time_of_day;
  std::string synopsis;
};

// A character row: node id and "name", "short_name", "dialogue_lines",
// "words", "scene_count", "is_speaking", "source", "attention_tier".
struct CharacterInfo {
  std::string id;
  std::string name;
  std::string short_name;
  int64_t dialogue_lines = 0;
  int64_t words = 0;
  int64_t scene_count = 0;
  bool is_speaking = false;
  std::string source;
  std::string attention_tier;
};

// A location row: node id and "name", "scene_count", "int_ext".
struct LocationInfo {
  std::string id;
  std::string name;
  int64_t scene_count = 0;
  std::string int_ext;
};

class EntityRegistry {
 public:
  // An empty registry for the story.
  explicit EntityRegistry(std::string story_id);

  // Each adds the story's nodes of exactly the type "Scene", "Character" or
  // "Location"; nodes loaded before stay. A failed listing is code 3003
  // "failed to load scenes" (characters, locations) with the cause.
  base::Error LoadScenes(const base::Context& ctx, graph::storage::Storage& storage);
  base::Error LoadCharacters(const base::Context& ctx, graph::storage::Storage& storage);
  base::Error LoadLocations(const base::Context& ctx, graph::storage::Storage& storage);
  // Scenes, characters, locations; stops at the first failure ("load
  // scenes: %w", ...).
  base::Error LoadAll(const base::Context& ctx, graph::storage::Storage& storage);

  // The row of a loaded node: code 3003 "scene not found: <id>" (character,
  // location) when it is not loaded, 3008 "invalid scene data" with the
  // cause when its data does not decode.
  base::Result<SceneInfo> GetScene(const std::string& id) const;
  base::Result<CharacterInfo> GetCharacter(const std::string& id) const;
  base::Result<LocationInfo> GetLocation(const std::string& id) const;

  // One row per loaded node whose data decodes, in ascending id order, so
  // every run sees the same order.
  std::vector<CharacterInfo> ListCharacters() const;
  std::vector<LocationInfo> ListLocations() const;

  // The number of scenes loaded.
  int64_t SceneCount() const { return static_cast<int64_t>(scenes_.size()); }
  const std::string& story_id() const { return story_id_; }

 private:
  base::Error load(const base::Context& ctx, graph::storage::Storage& storage, std::string_view type,
                   std::string_view what, std::map<std::string, graph::storage::Node>& into);

  std::string story_id_;
  std::map<std::string, graph::storage::Node> scenes_;
  std::map<std::string, graph::storage::Node> characters_;
  std::map<std::string, graph::storage::Node> locations_;
};

// A view of one registry that ties observed names to its characters.
class EntityResolver {
 public:
  explicit EntityResolver(const EntityRegistry* registry) : registry_(registry) {}

  // The character an observed name means: first a character whose name or
  // short name has the same key (case, spacing, punctuation and one leading
  // determiner ignored), then one whose name or short name of three or
  // more characters stands whole inside the observed phrase; the first in
  // id order wins. None when nothing matches or the key is empty.
  std::optional<CharacterInfo> CastIdentity(std::string_view observed) const;

 private:
  const EntityRegistry* registry_;
};

// The observed-name key with word breaks: trimmed, lower-cased, NFC, one
// leading determiner ("the", "a", "an", "my", "your", "his", "her", "its",
// "our", "their") and a space stripped when something is left, letters and
// decimal digits kept, runs of spaces, hyphens and underscores made one
// space, everything else dropped: "Jean-Luc  Picard" gives "jean luc picard".
std::string NormalizeObservedNameKeepingWordBreaks(std::string_view name);
// The same key with every space removed: "jeanlucpicard".
std::string NormalizeObservedName(std::string_view name);

}  // namespace tools::bot

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_ENTITYREGISTRY_H_
