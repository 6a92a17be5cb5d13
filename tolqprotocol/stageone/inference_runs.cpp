/*
 * Adds one accounting record to a package's ledger. The field checks run first and need no lock;
 * everything from recovery to the publisher's write then happens under one exclusive lock, so the
 * sequence number chosen is still the next one when the file is replaced. Under the lock the order
 * is: recover, read, check the served files against the head change's snapshot, look for a retry,
 * number, validate, publish.
 */
#include "tolqprotocol/stageone/inference_runs.h"

#include <algorithm>
#include <memory>

#include "base/timefmt.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/history/read_session.h"
#include "tolqprotocol/history/served_check.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/transaction/commit_shape.h"
#include "tolqprotocol/transaction/recovery.h"
#include "tolqprotocol/transaction/txn_files.h"

namespace tolq {

base::Error validateNewLedgerRun(const LedgerRun& run) {
  // The caller must leave seq at 0, since the number is only known under the lock. An absent cost
  // passes, as does 0; -1 does not.
  const bool ok = run.seq == 0 && ValidateEntityID(run.id, "run_") && !run.producer.empty() && !run.provider.empty() &&
                  !run.model.empty() && run.prompt_tokens >= 0 && run.completion_tokens >= 0 && run.calls >= 0 &&
                  (!run.cost_micros.has_value() || *run.cost_micros >= 0);
  if (!ok) return Nonconform("invalid Stage 1 inference run");
  return base::Error();
}

base::Result<std::optional<LedgerRun>> committedRunRetry(const std::vector<LedgerRun>& runs, LedgerRun run) {
  auto stored = std::find_if(runs.begin(), runs.end(), [&](const LedgerRun& r) { return r.id == run.id; });
  if (stored == runs.end()) return std::optional<LedgerRun>();
  // A retry arrives with seq 0 while the stored run has, say, 8; taking over the stored number
  // keeps that from counting as a difference.
  run.seq = stored->seq;
  // Through JSON and back, so that omitted and empty members compare alike.
  base::Result<std::string> bytes = jsonx::Marshal(run);
  if (!bytes.ok()) return base::Errorf("tolq: encode inference run retry: %w", bytes.error());
  LedgerRun again;
  if (base::Error err = jsonx::Unmarshal(*bytes, &again)) return Nonconform("decode inference run retry: %v", err);
  if (!(again == *stored)) return base::Errorf("%w: inference run ID has different accounting", ErrChanged());
  return std::optional<LedgerRun>(*stored);
}

base::Result<LedgerRun> appendStageOneInferenceRunWithPublisher(const base::Context& ctx, const std::string& root,
                                                                const StageOneLedgerPublisher& publish, LedgerRun run) {
  if (base::Error err = validateNewLedgerRun(run)) return err;
  if (!base::ParseRFC3339(run.at).ok()) return Nonconform("invalid Stage 1 inference run time");
  base::Result<std::unique_ptr<StoryLock>> taken = AcquireStoryLock(ctx, root, StoryLockMode::kExclusive);
  if (!taken.ok()) return taken.error();
  std::unique_ptr<StoryLock> lock = std::move(*taken);  // released on every way out
  StoryReadSession session(*lock);
  // Must come before the ledger is read: recovery may settle an interrupted commit, and the ledger
  // read next is the base of the whole replacement file.
  if (base::Error err = recoverPendingStoryTransactionsLocked(ctx, root, &session)) return err;
  base::Result<std::optional<Ledger>> read = readRecoveryLedger(root);
  if (!read.ok()) return read.error();
  if (!read->has_value() || (*read)->changes.empty()) {
    return Nonconform("inference accounting needs committed v3 story history");
  }
  Ledger ledger = std::move(**read);
  // Refers into ledger.changes, which must stay untouched while head is in use; only runs grows
  // below.
  const LedgerChange& head = ledger.changes.back();
  if (base::Error err =
          checkStoryDataAgainstSnapshotLocked(ctx, root, &session, head.snapshot.path, head.snapshot.digest)) {
    return err;
  }
  base::Result<std::optional<LedgerRun>> retry = committedRunRetry(ledger.runs, run);
  if (!retry.ok()) return retry.error();
  if (retry->has_value()) return **retry;
  run.seq = nextStorySequence(ledger);
  ledger.runs.push_back(run);
  if (base::Error err = ledger.Validate()) return err;
  base::Result<std::string> bytes = jsonx::Marshal(ledger);
  if (!bytes.ok()) return base::Errorf("tolq: encode Stage 1 inference run: %w", bytes.error());
  // The last point where cancellation stops the append, as the publisher is not given the context.
  if (base::Error err = ctx.Err()) return err;
  if (base::Error err = publish(root, root + "/story/ledger.json", *bytes)) return err;
  return run;
}

}  // namespace tolq
