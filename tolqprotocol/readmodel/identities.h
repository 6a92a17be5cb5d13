// The identities of the read model: one record for each character, location
// and object the story index lists, in index order, with a display name
// folded from its name registry and its profile, the screenplay's name for
// it, every name it is known by, its scene figures and the scenes that
// mention it. Internal to the read model; everything here is stateless and
// safe from several threads.
//
//   foldedNames f = foldRegistryEntries(entries, characterNameRules());
//   std::vector<std::string> all = unionNames(f.aliases[id], profile.authored_aliases, NormalizeName);
#ifndef TOLQPROTOCOL_READMODEL_IDENTITIES_H_
#define TOLQPROTOCOL_READMODEL_IDENTITIES_H_

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/entity/object_registry.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/readmodel/doc_source.h"
#include "tolqprotocol/readmodel/mentions.h"
#include "tolqprotocol/readmodel/model.h"
#include "tolqprotocol/story/name_registry.h"
#include "tolqprotocol/story/name_rules.h"
#include "tolqprotocol/story/story_index.h"

namespace tolq {

// One name of a registry: the key it is filed under, the identity, the name
// as written and its origin.
struct registryEntry {
  std::string key;
  std::string id;
  std::string authored;
  NameOrigin origin;
};

// The names folded out of one registry, by identity id.
struct foldedNames {
  std::map<std::string, std::string, std::less<>> primary;               // display names
  std::map<std::string, std::string, std::less<>> script;                // first parsed names
  std::map<std::string, std::vector<std::string>, std::less<>> aliases;  // every name, folded
};

// Folds entries (in any order) under rules' normaliser. Walked by key, then
// id: the first "authored" name of an id is its display name; the first
// "parsed" name its script name, and its display name while it has no
// authored one; failing both, the first "observed" or "introduced" name.
// Names of any other origin only join the aliases, which every name does.
foldedNames foldRegistryEntries(std::vector<registryEntry> entries, const nameRules& rules);

// existing followed by each added name, trimmed of White_Space, that is not
// empty and whose normalised form none of the names before it has.
std::vector<std::string> unionNames(std::vector<std::string> existing, const std::vector<std::string>& added,
                                    std::string (*normalize)(std::string_view));

// The registries and profiles the identities are read from, each loaded
// ahead of readIdentities: load(i) makes the i-th of size() loads, and may
// run for distinct i on several threads at once.
struct identityLoads {
  aheadLoad<CharacterRegistry> character_registry;
  aheadLoad<LocationRegistry> location_registry;
  aheadLoad<ObjectRegistry> object_registry;
  std::vector<aheadLoad<CharacterProfile>> characters;  // index order
  std::vector<aheadLoad<LocationProfile>> locations;    // index order
  std::vector<aheadLoad<ObjectProfile>> objects;        // index order

  explicit identityLoads(const StoryIndex& index);
  size_t size() const;
  void load(const base::Context& ctx, const docSource& src, size_t i);
};

// The entries of the package's character, location and object registries,
// as decoded; none when a registry could not be loaded (absent included).
std::vector<registryEntry> characterRegistryEntries(const base::Result<Handle<CharacterRegistry>>& reg);
std::vector<registryEntry> locationRegistryEntries(const base::Result<Handle<LocationRegistry>>& reg);
std::vector<registryEntry> objectRegistryEntries(const base::Result<Handle<ObjectRegistry>>& reg);

// What one scene's dialogue counts for one tallied character.
struct speakerLine {
  size_t slot = 0;  // the character's place in its speakerTally
  int64_t lines = 0;
  int64_t words = 0;
};

// What the model's scenes say of one speaking character.
struct speakerFigures {
  std::vector<std::string> scene_ids;  // speaking scenes, in model order
  int64_t lines = 0;                   // dialogue events, all scenes
  int64_t words = 0;                   // words of those events
};

// The speaking figures of a set of characters, added up scene by scene in
// model order. linesOf may run on several threads at once; add may not.
class speakerTally {
 public:
  explicit speakerTally(const std::vector<std::string>& characters);

  // The lines of scene's dialogue and words maps spoken by the tallied
  // characters (entries with no lines left out).
  std::vector<speakerLine> linesOf(const ModelScene& scene) const;
  // Adds the lines of the scene scene_id, the next scene in model order.
  void add(const std::string& scene_id, const std::vector<speakerLine>& lines);
  // The figures of id; null when it is not tallied or never speaks.
  const speakerFigures* figuresOf(std::string_view id) const;

 private:
  std::vector<std::string> ids_;         // distinct, ascending
  std::vector<speakerFigures> figures_;  // by slot
};

// Appends to model the characters, then the locations, then the objects of
// index, from their registries and profiles in loads (a load not made yet
// is made here) and the speaking figures in speakers (a tally of the
// index's characters over model's scenes); a profile that cannot be loaded
// appends its id with the load reason to model's incomplete entries.
// model's scenes must be read already.
void readIdentities(const base::Context& ctx, const docSource& src, const StoryIndex& index,
                    const MentionsMap& mentions, identityLoads& loads, const speakerTally& speakers, Model* model);

}  // namespace tolq

#endif  // TOLQPROTOCOL_READMODEL_IDENTITIES_H_
