// Reading a package's committed story data: the files of the head snapshot
// as served, under the story-transaction lock held shared, after every
// interrupted transaction has been recovered. Readers of one package run
// together; commits, restores and guarded writes (exclusive) wait for them.
// Safe from several threads and processes.
//
//   base::Result<tolq::CommittedStoryData> d = tolq::ReadCommittedStoryData(ctx, "../film");
//   if (!d.ok()) return d.error();
//   const std::string& text = d->files.at("text.fountain");
#ifndef TOLQPROTOCOL_TRANSACTION_COMMITTED_READ_H_
#define TOLQPROTOCOL_TRANSACTION_COMMITTED_READ_H_

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/history/served_check.h"
#include "tolqprotocol/history/snapshot_manifest.h"
#include "tolqprotocol/ledger/ledger.h"

namespace tolq {

class StoryLock;
class StoryReadSession;

// A package's committed story data; read-only for its users.
struct CommittedStoryData {
  std::string root;                          // absolute, links resolved
  LedgerChange change;                       // a copy of the head change
  std::map<std::string, std::string> files;  // every served file of the head snapshot, assets included
  std::shared_ptr<const Ledger> ledger;      // the validated ledger as read
};

// The committed story data of the package at path. Errors: the root's
// resolution ("tolq: resolve story package path: %w", "tolq: resolve story
// package directory: %w"), the lock's and recovery's, the ledger reader's,
// "%w: package has no committed v3 story-data state" without a ledger or a
// change, the manifest's, and the StoryDataConflict of served files that
// differ from the head.
base::Result<CommittedStoryData> ReadCommittedStoryData(const base::Context& ctx, const std::string& path);

// The committed story data of root (resolved, as resolveStoryPackageRoot
// gives it) read under a hold the caller already has on root's
// story-transaction lock, taken with acquireStoryReadLockRecovered; for a
// reader that keeps one hold across this and other reads, since a second
// acquisition in the same process would wait on its own hold. The errors of
// ReadCommittedStoryData after the lock.
base::Result<CommittedStoryData> readCommittedStoryDataLocked(const base::Context& ctx, const std::string& root,
                                                              StoryLock& lock);

// readCommittedStoryDataLocked keeping the bytes only of the files keep
// accepts; every served file is still compared.
base::Result<CommittedStoryData> readCommittedStoryDataLockedWith(const base::Context& ctx, const std::string& root,
                                                                  StoryLock& lock, const ServedKeepTest& keep);

// A step of a committed read run under the same shared hold, after the
// served files were compared: the read so far and the head manifest.
using CommittedReadStep = std::function<base::Error(StoryReadSession* session, const StorySnapshotManifest& manifest,
                                                    CommittedStoryData* data)>;

// ReadCommittedStoryData keeping the bytes only of the files keep accepts
// (every served file is still compared), then step (when given) under the
// same hold; its error is returned.
base::Result<CommittedStoryData> readCommittedStoryDataWith(const base::Context& ctx, const std::string& path,
                                                            const ServedKeepTest& keep, const CommittedReadStep& step);

// ReadCommittedStoryData with the same lock, recovery, checks and errors,
// but no file bytes kept: files is empty. For readers that need only the
// ledger and the proof that the served files equal the head.
base::Result<CommittedStoryData> readCommittedStoryState(const base::Context& ctx, const std::string& path);

// The ledger of root, read while session's lock is held, with at least one
// change (else `missing`) and the served files proven equal to its head's
// snapshot. Errors: readRecoveryLedger's, `missing`, the head's
// StoryDataConflict and the manifest's.
base::Result<Ledger> readCheckedLedgerLocked(const base::Context& ctx, const std::string& root,
                                             StoryReadSession* session, const base::Error& missing);

// The story-transaction lock of root held shared, with every waiting intent
// recovered first: when intents wait, the shared hold is given up, the
// exclusive one taken, the intents recovered and the hold downgraded; then
// the package is checked once more (and all of it done again when intents
// wait again or the downgrade lost the hold). The lock's and recovery's
// errors are returned.
base::Result<std::unique_ptr<StoryLock>> acquireStoryReadLockRecovered(const base::Context& ctx,
                                                                       const std::string& root);

}  // namespace tolq

#endif  // TOLQPROTOCOL_TRANSACTION_COMMITTED_READ_H_
