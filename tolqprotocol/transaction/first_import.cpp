#include "tolqprotocol/transaction/first_import.h"

#include <optional>
#include <vector>

#include "base/format.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/history_store.h"
#include "tolqprotocol/history/package_reader.h"
#include "tolqprotocol/history/read_session.h"
#include "tolqprotocol/history/served_check.h"
#include "tolqprotocol/history/snapshot_capture.h"
#include "tolqprotocol/history/worker_pool.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/transaction/commit.h"
#include "tolqprotocol/transaction/intent.h"
#include "tolqprotocol/transaction/ledger_actions.h"
#include "tolqprotocol/transaction/publish.h"
#include "tolqprotocol/transaction/recovery.h"
#include "tolqprotocol/transaction/staged_ahead.h"
#include "tolqprotocol/transaction/txn_files.h"

namespace tolq {

base::Result<LedgerChange> commitInitialStoryData(const base::Context& ctx, const std::string& root,
                                                  std::map<std::string, std::string> files,
                                                  std::vector<LedgerEntity> staged, const LedgerChange& change) {
  base::Result<std::unique_ptr<StoryLock>> taken = AcquireStoryLock(ctx, root, StoryLockMode::kExclusive);
  if (!taken.ok()) return taken.error();
  std::unique_ptr<StoryLock> lock = std::move(*taken);  // released on every way out
  // Nothing in a commit asks what its readers saw of the served files.
  StoryReadSession session(*lock, StoryReadSession::Observations::kNotKept);
  if (base::Error err = recoverPendingStoryTransactionsLocked(ctx, root, &session)) return err;
  base::Result<std::optional<Ledger>> existing = readRecoveryLedger(root);
  if ((existing.ok() && existing->has_value()) || (!existing.ok() && !packageFileMissing(root, "story/ledger.json"))) {
    return base::Errorf("%w: first import needs an absent ledger", ErrNotConform());
  }
  if (!existing.ok()) return existing.error();
  if (base::Error err = checkEmptyStoryDataLocked(ctx, root)) return err;
  if (change.seq != 0 || change.parent_seq != 0 || !change.snapshot.path.empty() || !change.snapshot.digest.empty() ||
      change.kind != "import" || change.action_seq != 0) {
    return base::Errorf("%w: invalid first import change fields", ErrNotConform());
  }
  // The served files are staged from the proposed bytes on threads of
  // their own while the capture writes the history's copies of them; every
  // staging is durable before the intent, and publication renames them
  // rather than reading each blob back. A staging's error comes after the
  // capture's.
  std::vector<StagedAheadStoryFiles::File> ahead(files.size());
  {
    std::vector<const std::pair<const std::string, std::string>*> items;
    items.reserve(files.size());
    for (const auto& item : files) items.push_back(&item);
    (void)forEachConcurrently(base::Background(), static_cast<int64_t>(items.size()), [&](int64_t i) {
      const auto& [path, bytes] = *items[static_cast<size_t>(i)];
      ahead[static_cast<size_t>(i)] = {
          StorySnapshotFile{path, snapshotDigest(bytes), static_cast<int64_t>(bytes.size())}, bytes};
    });
  }
  std::optional<StagedAheadStoryFiles> staged_ahead;
  if (!ahead.empty()) {
    if (base::Error err = ensureStoryTransactionDirectory(root)) return err;
    staged_ahead.emplace(root, std::move(ahead));
  }
  // Only the snapshot's reference is kept: the publication reads the
  // manifest itself, so the capture's copy of every entry goes here.
  LedgerSnapshotReference first;
  {
    base::Result<CapturedSnapshot> captured =
        captureStorySnapshotFromBase(ctx, root, &session, {}, {}, files, {}, std::nullopt);
    if (!captured.ok()) return captured.error();
    first = captured->ref;
  }
  if (staged_ahead) {
    if (base::Error err = staged_ahead->Wait()) return err;
  }
  // The history holds the files now and the staging has their copies: the
  // bytes are let go before the publication, which reads neither.
  std::map<std::string, std::string>().swap(files);
  LedgerChange committed = change;
  committed.seq = 1;
  committed.snapshot = first;
  Ledger ledger;
  ledger.schema_version = std::string(kLedgerSchemaVersion);
  base::Result<std::vector<LedgerEntity>> entities = overlayLedgerEntities({}, std::move(staged));
  if (!entities.ok()) return entities.error();
  ledger.entities = std::move(*entities);
  ledger.changes.push_back(committed);
  if (base::Error err = ledger.Validate()) return err;
  StoryTransactionIntent intent;
  intent.schema_version = std::string(kIntentV1);
  intent.change_id = committed.id;
  intent.target_snapshot = first;
  // The snapshot's objects are durable before the intent names them.
  if (base::Error err = session.staged().sync()) {
    return base::Errorf("tolq: sync story history directories: %w", err);
  }
  if (base::Error err = stageStoryTransactionIntent(ctx, root, &session, intent)) return err;
  if (base::Error err =
          publishStorySnapshotTargetAhead(ctx, root, &session, "", "", first.path, first.digest,
                                          AheadStoryTransactionTemp(), staged_ahead ? &*staged_ahead : nullptr)) {
    return err;
  }
  if (base::Error err = writeStoryLedgerCommit(ctx, root, &session, ledger)) {
    if (auto landed = finishLandedAfterError(ctx, root, &session, intent, committed, false)) return *landed;
    return err;
  }
  if (base::Error err = removeStoryTransactionIntent(root, committed.id)) {
    return *finishLandedAfterError(ctx, root, &session, intent, committed, true);
  }
  return committed;
}

}  // namespace tolq
