// The bind correction: a person moves an entity appearance or a reference
// that a model or the system bound automatically to another character,
// possibly a new one. The correction is one person "split" decision on the
// record (change kind "identityCorrection") that carries the automatic
// acceptance's proposal, so the vetoes treat it as a refusal of that same
// proposal: a later model or system verdict that proposes it again is
// vetoed.
//
// Safe from several threads and processes: the correction commits once
// under the package's story-transaction lock held exclusively; a conflict
// is returned to the caller, not retried.
//
//   base::Result<tolq::LedgerChange> c = tolq::CorrectCharacterBind(
//       ctx, root, "appear_01...", "character_01...", "Ana", "2026-01-02T03:04:05Z", change_id, "");
#ifndef TOLQPROTOCOL_EDITS_BIND_CORRECTION_H_
#define TOLQPROTOCOL_EDITS_BIND_CORRECTION_H_

#include <string>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/ledger/ledger_records.h"

namespace tolq {

// Moves record_id to new_character_id. Refusals, wrapping ErrNotConform()
// unless noted: "%w: invalid bind correction identity or actor", "%w: bind
// correction time is not RFC 3339", "%w: a bind correction needs a
// committed v3 story state"; then, wrapping ErrChanged(), "%w: a bind
// correction needs a reference bound to a character" / "%w: a bind
// correction needs a bound appearance", "%w: the record is already bound to
// %s", "%w: %q is still an %s alias of %s; remove or reject it first";
// "%w: a bind correction needs the original automatic acceptance"; "%w:
// character %s has a profile but is not indexed" (ErrChanged()). A missing
// record is ErrNotFound().
//
// An appearance's new character gains the scene as "described" (a new
// character is created from the record's name and indexed, with no
// registry name); the previous one loses its "described" appearance in the
// scene unless another of its bound appearances there is on the current
// screenplay text. A reference changes no scene appearance.
base::Result<LedgerChange> CorrectCharacterBind(const base::Context& ctx, const std::string& root,
                                                const std::string& record_id, const std::string& new_character_id,
                                                const std::string& actor, const std::string& at,
                                                const std::string& change_id, const std::string& note);

}  // namespace tolq

#endif  // TOLQPROTOCOL_EDITS_BIND_CORRECTION_H_
