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

base::Result<Ledger> readCheckedLedgerLocked(const base::Context& ctx, const std::string& root,
                                             StoryReadSession* session, const base::Error& missing) {
  base::Result<std::optional<Ledger>> ledger = readRecoveryLedger(root);
  if (!ledger.ok()) return ledger.error();
  if (!ledger->has_value() || (*ledger)->changes.empty()) return missing;
  const LedgerChange& head = (*ledger)->changes.back();
  if (base::Error err =
          checkStoryDataAgainstSnapshotLocked(ctx, root, session, head.snapshot.path, head.snapshot.digest)) {
    return err;
  }
  return std::move(**ledger);
}

namespace {

// The committed read under a hold the caller has: the files keep accepts
// (every served file is still compared), then step under the same hold.
base::Result<CommittedStoryData> readCommittedUnderHold(const base::Context& ctx, const std::string& root,
                                                        StoryLock& lock, const ServedKeepTest& keep,
                                                        const CommittedReadStep& step) {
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
  // Only a step may ask the session what was seen of the served files;
  // without one, nothing is recorded.
  base::Result<std::map<std::string, std::string>> files =
      readStoryDataAgainstManifestRecordingInto(ctx, root, step ? &session.observations() : nullptr, **manifest, keep);
  if (!files.ok()) return files.error();
  CommittedStoryData out;
  out.root = root;
  out.change = head;
  out.files = std::move(*files);
  out.ledger = std::move(shared_ledger);
  if (step) {
    if (base::Error err = step(&session, **manifest, &out)) return err;
  }
  return out;
}

bool keepAll(const std::string&) { return true; }

}  // namespace

base::Result<CommittedStoryData> ReadCommittedStoryData(const base::Context& ctx, const std::string& path) {
  return readCommittedStoryDataWith(ctx, path, keepAll, nullptr);
}

base::Result<CommittedStoryData> readCommittedStoryDataLocked(const base::Context& ctx, const std::string& root,
                                                              StoryLock& lock) {
  return readCommittedUnderHold(ctx, root, lock, keepAll, nullptr);
}

base::Result<CommittedStoryData> readCommittedStoryDataLockedWith(const base::Context& ctx, const std::string& root,
                                                                  StoryLock& lock, const ServedKeepTest& keep) {
  return readCommittedUnderHold(ctx, root, lock, keep, nullptr);
}

base::Result<CommittedStoryData> readCommittedStoryDataWith(const base::Context& ctx, const std::string& path,
                                                            const ServedKeepTest& keep, const CommittedReadStep& step) {
  base::Result<std::string> root = resolveStoryPackageRoot(path);
  if (!root.ok()) return root.error();
  base::Result<std::unique_ptr<StoryLock>> lock = acquireStoryReadLockRecovered(ctx, *root);
  if (!lock.ok()) return lock.error();
  return readCommittedUnderHold(ctx, *root, **lock, keep, step);
}

base::Result<CommittedStoryData> readCommittedStoryState(const base::Context& ctx, const std::string& path) {
  return readCommittedStoryDataWith(ctx, path, ServedKeepTest(), nullptr);
}

}  // namespace tolq
