// The first-import commit: the first committed state of a package without
// a ledger. It captures the files as the first snapshot, creates the v3
// ledger with one "import" change (Seq 1, no parent, no action, no
// outcome) and publishes the snapshot as the served files, in the durable
// order of every story transaction (snapshot, intent, publication, ledger,
// intent removal) under the story-transaction lock held exclusively. A
// failed publication leaves its intent for the next holder of the lock,
// whose recovery rolls the import back; a ledger write that failed after
// its rename, or a failed intent removal, reports the landed change.
// Safe from several threads and processes.
#ifndef TOLQPROTOCOL_TRANSACTION_FIRST_IMPORT_H_
#define TOLQPROTOCOL_TRANSACTION_FIRST_IMPORT_H_

#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/ledger/ledger.h"

namespace tolq {

// The committed change, or: the lock's error; recovery's; "%w: first import
// needs an absent ledger" when story/ledger.json exists, whatever it holds;
// the conflict of already served story data; "%w: invalid first import
// change fields" unless the change has no Seq, parent, snapshot or action
// and the kind "import"; the entity rules; Validate's; and the errors of
// capture, staging, publication, ledger write and removal unchanged.
base::Result<LedgerChange> commitInitialStoryData(const base::Context& ctx, const std::string& root,
                                                  std::map<std::string, std::string> files,
                                                  std::vector<LedgerEntity> staged, const LedgerChange& change);

}  // namespace tolq

#endif  // TOLQPROTOCOL_TRANSACTION_FIRST_IMPORT_H_
