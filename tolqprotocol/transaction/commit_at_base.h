// The plain commit of a draft's file set at its base, with no ledger action:
// the graph deposit and the pending-extraction commit turn their drafts into
// one change with it.
//
//   base::Result<tolq::LedgerChange> c = tolq::commitExistingStoryDataAtBase(
//       ctx, root, files, carried, base_seq, observed, change);
//   if (!c.ok() && base::Is(c.error(), tolq::ErrChanged())) { /* new draft, retry */ }
#ifndef TOLQPROTOCOL_TRANSACTION_COMMIT_AT_BASE_H_
#define TOLQPROTOCOL_TRANSACTION_COMMIT_AT_BASE_H_

#include <cstdint>
#include <map>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/history/snapshot_manifest.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/transaction/commit.h"

namespace tolq {

// Commits files (with the base's carried assets) as change (id, at, kind
// and actor filled) on the package at root under the exclusive
// story-transaction lock, with the standard publication and no action.
// Returns the committed change (seq, parentSeq and snapshot filled). A base
// of 0 is "%w: existing story transaction needs a committed v3 base"; a
// ledger whose head moved past base_seq is "%w: story draft base changed
// from sequence %d to %d" wrapping ErrChanged(); every other error of the
// commit is returned unchanged. Nothing is written on a failure.
base::Result<LedgerChange> commitExistingStoryDataAtBase(const base::Context& ctx, const std::string& root,
                                                         std::map<std::string, std::string> files,
                                                         const std::map<std::string, StorySnapshotFile>& carried,
                                                         int64_t base_seq, const StoryObservations& observed,
                                                         const LedgerChange& change);

}  // namespace tolq

#endif  // TOLQPROTOCOL_TRANSACTION_COMMIT_AT_BASE_H_
