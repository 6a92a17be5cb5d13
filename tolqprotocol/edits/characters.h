// A person's character edits: CreateCharacter gives a new character its
// index entry, its profile and one "observed" registry name; DeleteCharacter
// takes all of that away again once no script name, scene appearance or
// other story file holds the character. Both are authored edits committed
// by commitStoryDraft (one "authoredEdit" change, retried on a fresh draft
// when another writer won the race). Also the readers and refusals the
// alias operations share.
//
// Safe from several threads and processes: every attempt works on its own
// draft and the commit takes the package's story-transaction lock.
//
//   base::Result<tolq::LedgerChange> c =
//       tolq::CreateCharacter(ctx, root, {"character_01...", "ANNA", change});
#ifndef TOLQPROTOCOL_EDITS_CHARACTERS_H_
#define TOLQPROTOCOL_EDITS_CHARACTERS_H_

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

// The input of CreateCharacter.
struct CharacterCreation {
  std::string id;                         // the new "character_" identifier, minted by the caller
  std::string name;                       // the display name as the person wrote it
  LedgerChange change;                    // the change template: identifier, time, actor
  std::vector<std::string> aliases = {};  // authored aliases registered in the same change
};

// The input of DeleteCharacter.
struct CharacterDeletion {
  std::string id;
  LedgerChange change;
};

// Creates the character. Before any draft opens the name must be
// registrable under the character rules with origin "observed", and the id
// a "character_" ULID ("%w: %q is not a character ID", ErrChanged()). The
// edit refuses, each wrapping ErrChanged(), an indexed id ("character %s is
// already indexed"), an existing profile ("character %s already has a
// profile") and a taken key ("%q already names %s"); then it registers the
// trimmed name, lists the id and stages profile, index and registry. Each
// alias must be registrable with origin "authored" (checked first too) and
// is added as AddCharacterAlias adds one; one that normalises to the name
// is left out.
base::Result<LedgerChange> CreateCharacter(const base::Context& ctx, const std::string& root,
                                           const CharacterCreation& req);

// Deletes the character: readAliasedCharacter, refuseUndeletableCharacter,
// then every registry name of it and every index entry go, and the profile
// is removed.
base::Result<LedgerChange> DeleteCharacter(const base::Context& ctx, const std::string& root,
                                           const CharacterDeletion& req);

// An indexed character's registry and profile: "tolq: character %s is not
// indexed: %w" (ErrNotFound()) when the index lacks id; the profile read's
// and the registry's (loadCharacterRegistry) errors unchanged.
struct AliasedCharacter {
  CharacterRegistry registry;
  CharacterProfile profile;
};
base::Result<AliasedCharacter> readAliasedCharacter(const StoryDataDraft* draft, std::string_view id);

// The refusals of a deletion, in order: a "parsed" or "introduced" name
// ("%w: %s holds the %s name %q; the script names it", ErrNotConform(); the
// first such entry in key order), scene appearances on the profile ("%w:
// character %s appears in %d scenes", ErrStillReferred()), then
// refuseReferredCharacter.
base::Error refuseUndeletableCharacter(const StoryDataDraft* draft, std::string_view id,
                                       const CharacterRegistry& registry, const CharacterProfile& profile);

// The referral scan with the kind word "character", the character's profile
// and the character registry left out (their naming errors joined).
base::Error refuseReferredCharacter(const StoryDataDraft* draft, std::string_view id);

}  // namespace tolq

#endif  // TOLQPROTOCOL_EDITS_CHARACTERS_H_
