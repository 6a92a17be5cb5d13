// The head of a package's committed story data: which ledger change the
// package stands at, and that change's snapshot. Every commit, restore and
// recovery that changes committed story data replaces the ledger, so two
// reads that give the same head saw the same committed story data; readers
// that keep something derived from that data (a read model, stage-one
// contexts) key it by the head and check the head again before reuse.
//
// A read takes the package's story-transaction lock shared, after every
// interrupted transaction is recovered, and decodes the ledger; when the
// process decoded the package's ledger before and the ledger still has that
// size and ends in the same bytes from the head change on (which every
// commit changes, since it appends a change with a new id), only those
// bytes are read again. Safe from several threads and processes.
//
//   base::Result<std::optional<tolq::CommittedHead>> h = tolq::ReadCommittedHead(ctx, root);
//   if (h.ok() && *h && **h == kept_head) { ... reuse what was derived at kept_head ... }
#ifndef TOLQPROTOCOL_TRANSACTION_COMMITTED_HEAD_H_
#define TOLQPROTOCOL_TRANSACTION_COMMITTED_HEAD_H_

#include <optional>
#include <string>

#include "base/context.h"
#include "base/result.h"

namespace tolq {

// One committed state of a package.
struct CommittedHead {
  std::string change_id;        // the ledger's last change
  std::string snapshot_digest;  // that change's snapshot digest

  bool operator==(const CommittedHead&) const = default;
};

// The package's head now: none (and no error) when the package has no
// story/ledger.json or its ledger holds no change. Errors: the root's
// resolution, the lock's (ErrStoryLockFilesystem() where the file system
// cannot carry it) and recovery's, and readRecoveryLedger's.
base::Result<std::optional<CommittedHead>> ReadCommittedHead(const base::Context& ctx, const std::string& root);

}  // namespace tolq

#endif  // TOLQPROTOCOL_TRANSACTION_COMMITTED_HEAD_H_
