#include "tolqprotocol/transaction/committed_read.h"

#include "base/format.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/read_session.h"
#include "tolqprotocol/history/served_check.h"
#include "tolqprotocol/history/snapshot_read.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/store/storyroot.h"
#include "tolqprotocol/transaction/recovery.h"
#include "tolqprotocol/transaction/txn_files.h"

namespace tolq {

base::Result<std::unique_ptr<StoryLock>> acquireStoryReadLockRecovered(const base::Context& ctx,
                                                                       const std::string& root) {
  for (;;) {
    base::Result<std::unique_ptr<StoryLock>> shared = AcquireStoryLock(ctx, root, StoryLockMode::kShared);
    if (!shared.ok()) return shared.error();
    if (!storyTransactionsPending(root)) return shared;
    // Two holds of one process exclude each other: give up the shared one
    // before asking for the exclusive one, and downgrade after recovery.
    (*shared)->Release();
    base::Result<std::unique_ptr<StoryLock>> exclusive = AcquireStoryLock(ctx, root, StoryLockMode::kExclusive);
    if (!exclusive.ok()) return exclusive.error();
    std::unique_ptr<StoryLock> lock = std::move(*exclusive);
    {
      StoryReadSession session(*lock);
      if (base::Error err = recoverPendingStoryTransactionsLocked(ctx, root, &session)) return err;
    }
    if (base::Error err = lock->Downgrade()) {
      if (lock->held()) return err;
      continue;  // the hold was lost in the conversion: start again
    }
    // Another writer may have been interrupted between the release and the
    // exclusive hold; its intent is recovered by the next round.
    if (storyIntentsWaiting(root)) continue;
    return lock;
  }
}

base::Result<CommittedStoryData> ReadCommittedStoryData(const base::Context& ctx, const std::string& path) {
  base::Result<std::string> root = resolveStoryPackageRoot(path);
  if (!root.ok()) return root.error();
  base::Result<std::unique_ptr<StoryLock>> lock = acquireStoryReadLockRecovered(ctx, *root);
  if (!lock.ok()) return lock.error();
  return readCommittedStoryDataLocked(ctx, *root, **lock);
}

base::Result<CommittedStoryData> readCommittedStoryDataLocked(const base::Context& ctx, const std::string& root,
                                                              StoryLock& lock) {
  StoryReadSession session(lock);
  base::Result<std::optional<Ledger>> ledger = readRecoveryLedger(root);
  if (!ledger.ok()) return ledger.error();
  if (!ledger->has_value() || (*ledger)->changes.empty()) {
    return base::Errorf("%w: package has no committed v3 story-data state", ErrNotConform());
  }
  auto shared_ledger = std::make_shared<const Ledger>(std::move(**ledger));
  const LedgerChange& head = shared_ledger->changes.back();
  base::Result<std::shared_ptr<const StorySnapshotManifest>> manifest =
      readStorySnapshotManifestLocked(ctx, root, &session, head.snapshot.path, head.snapshot.digest);
  if (!manifest.ok()) return manifest.error();
  base::Result<std::map<std::string, std::string>> files =
      readStoryDataAgainstManifestLocked(ctx, root, &session, **manifest, [](const std::string&) { return true; });
  if (!files.ok()) return files.error();
  CommittedStoryData out;
  out.root = root;
  out.change = head;
  out.files = std::move(*files);
  out.ledger = std::move(shared_ledger);
  return out;
}

}  // namespace tolq
