// Re-identification: gives a package a new story identifier in every story
// document that carries it (info.json, the screenplay view, the story index
// and each composition the index lists), as one committed "authoredEdit"
// change, and then in package-stage.json. The daemon uses it to give a
// copied project its own identity. Safe from several threads and
// processes: the change goes through the retrying edit of draft/edit.h.
//
//   base::Result<tolq::LedgerChange> c = tolq::ReidentifyPackage(ctx, root, fresh_story_id, change);
#ifndef TOLQPROTOCOL_PORTABILITY_REIDENTIFY_H_
#define TOLQPROTOCOL_PORTABILITY_REIDENTIFY_H_

#include <string>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/ledger/ledger_records.h"

namespace tolq {

// Commits the new identifier, then sets it in package-stage.json when that
// record can be read. Errors: "%w: %q is not a story id" (ErrInvalidEntityID(),
// before anything is read); the edit's and its commit's, with an empty
// change; "tolq: reidentify package-stage.json: %w" together with the
// committed change (as the error's payload, see ReidentifiedChange).
base::Result<LedgerChange> ReidentifyPackage(const base::Context& ctx, const std::string& root,
                                             const std::string& story_id, const LedgerChange& change);

// The change that a failed package-stage step carries; null for other
// errors.
const LedgerChange* ReidentifiedChange(const base::Error& err);

// Sets the identifier in the draft's info, screenplay view, index and
// listed compositions, staging each; the first failure is returned.
base::Error restageStoryIdentity(const base::Context& ctx, StoryDataDraft* draft, const std::string& story_id);

}  // namespace tolq

#endif  // TOLQPROTOCOL_PORTABILITY_REIDENTIFY_H_
