// A person's alias edits on a character: AddCharacterAlias registers a
// further name for it and writes it into the profile's authored aliases;
// retireCharacterAlias removes an authored alias, or rejects a name the
// screenplay introduced; SetCharacterAliases makes a wanted list the
// authored aliases in one change. A retired name that bound records still
// carry stays registered as "observed". All are authored edits committed by
// commitStoryDraft, and may commit nothing when nothing has to change.
//
// Safe from several threads and processes, as every authored edit.
//
//   base::Result<tolq::LedgerChange> c = tolq::AddCharacterAlias(ctx, root, {id, "Bobby", change});
//   if (c.ok() && c->seq == 0) { /* the name was already the character's */ }
#ifndef TOLQPROTOCOL_EDITS_ALIASES_H_
#define TOLQPROTOCOL_EDITS_ALIASES_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/ledger/ledger_records.h"
#include "tolqprotocol/story/name_registry.h"

namespace tolq {

// The input of the alias operations.
struct CharacterAliasEdit {
  std::string character_id;
  std::string alias;    // the name as the person wrote it
  LedgerChange change;  // the change template: identifier, time, actor
};

// The input of SetCharacterAliases.
struct CharacterAliasSet {
  std::string character_id;
  std::vector<std::string> aliases;  // the authored aliases wanted, as the person wrote them
  LedgerChange change;               // the change template: identifier, time, actor
};

// What a retirement did, once it committed.
struct AliasRetirement {
  bool observed = false;             // the name stays registered as "observed"
  std::vector<std::string> records;  // the bound records that carry it, ascending
  LedgerChange change;               // the committed change
};

// Adds the alias. The name must be registrable under the character rules
// with origin "authored". The edit reads the aliased character; a key of
// another character is "%w: %q already names %s" (ErrChanged()); a key
// that already names this character as "parsed" or "authored" commits
// nothing (an empty change). Otherwise the entry becomes the trimmed alias,
// "authored", and the profile gains the alias unless one of its authored
// aliases already normalises to the key.
base::Result<LedgerChange> AddCharacterAlias(const base::Context& ctx, const std::string& root,
                                             const CharacterAliasEdit& edit);

// Retires the alias with origin "authored" (removes it from the profile) or
// any other origin (adds its key to the profile's rejected aliases). The key
// is NormalizeName of the alias and must name this character with exactly
// that origin ("%w: %q is not a %s alias of %s"); an authored alias must be
// on the profile ("%w: %q is not on %s's profile"); both ErrNotConform().
// With bound records named by the key the entry stays as "observed",
// otherwise it goes.
base::Result<AliasRetirement> retireCharacterAlias(const base::Context& ctx, const std::string& root,
                                                   std::string_view origin, const CharacterAliasEdit& edit);

// Makes aliases the character's authored aliases in one change. Every name
// must be registrable under the character rules with origin "authored"
// (checked before the package is read). On the draft: each authored alias
// of the profile that no wanted name normalises to leaves the profile, and
// its registry entry goes as retireCharacterAlias lets an authored one go;
// then each wanted name is added as AddCharacterAlias adds it. A name that
// normalises to the character's display name is never an alias: it is not
// added, and its registry entry stays. Nothing to change commits nothing
// (an empty change).
base::Result<LedgerChange> SetCharacterAliases(const base::Context& ctx, const std::string& root,
                                               const CharacterAliasSet& set);

// Internal steps, shared by the alias edits and the creation.

// Registers alias, whose key is key, as an "authored" name of profile's
// character and lists it on the profile unless one of its authored aliases
// already normalises to key. False, with nothing changed, when key already
// names the character as "parsed" or "authored"; "%w: %q already names %s"
// (ErrChanged()) when it names another character.
base::Result<bool> addAuthoredCharacterName(CharacterRegistry& registry, CharacterProfile& profile,
                                            const std::string& key, const std::string& alias);

// Lets the registry entry under key go, or keeps it as "observed" when bound
// records of character_id carry the name; those records, ascending.
base::Result<std::vector<std::string>> releaseCharacterName(const StoryDataDraft* draft, CharacterRegistry& registry,
                                                            std::string_view character_id, const std::string& key);

// The bound entity appearances and the references bound to an entity in the
// draft that carry character_id and a name whose key is key, their ids
// ascending. A record file that does not decode is "%w: decode %s: %v"
// (ErrNotConform()).
base::Result<std::vector<std::string>> boundRecordsNamed(const StoryDataDraft* draft, std::string_view character_id,
                                                         std::string_view key);

// Stages the profile under its id, then the registry, with the ordinary
// staging; the first error.
base::Error stageAliasDocuments(const base::Context& ctx, StoryDataDraft* draft, const CharacterRegistry& registry,
                                const CharacterProfile& profile);

}  // namespace tolq

#endif  // TOLQPROTOCOL_EDITS_ALIASES_H_
