// The ledger entities of a story-data draft: the identity records a commit
// writes into the ledger beside the story files. An import stages one per
// scene, element, location and character; a commit replaces the base entity
// of the same id with the staged one.
//
//   std::optional<tolq::LedgerEntity> was = tolq::BaseLedgerEntity(draft, id);
//   if (base::Error err = tolq::StageLedgerEntity(draft, next)) return err;
#ifndef TOLQPROTOCOL_DRAFT_LEDGER_ENTITIES_H_
#define TOLQPROTOCOL_DRAFT_LEDGER_ENTITIES_H_

#include <optional>
#include <string_view>

#include "base/error.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/ledger/ledger_records.h"

namespace tolq {

// Stages a copy of entity in draft under its id, replacing an earlier
// staged one. Refuses a draft that is not writable ("%w: story-data draft
// is absent or already committed") and an entity that breaks the ledger's
// entity rule against the base entity of its id, if any
// (checkLedgerEntityUpdate: "%w: ledger entity %q needs an id, a sourceKey
// and a scene, character, location or element type", "%w: ledger entity %s
// cannot change type", ...); the draft is unchanged then.
base::Error StageLedgerEntity(StoryDataDraft* draft, const LedgerEntity& entity);

// A deep copy of the base entity with id (made through the deterministic
// JSON encoding), or none when the draft is absent, has no such entity, or
// the copy cannot be made. Changing the copy never changes the draft.
std::optional<LedgerEntity> BaseLedgerEntity(const StoryDataDraft* draft, std::string_view id);

}  // namespace tolq

#endif  // TOLQPROTOCOL_DRAFT_LEDGER_ENTITIES_H_
