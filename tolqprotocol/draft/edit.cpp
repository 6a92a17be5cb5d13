/*
 * Runs an open, step and commit loop in which each round drops its draft and begins again from
 * whatever is committed by then. EditStoryData turns an edit that only returns an error into a
 * step that reports true, so both entry points share that loop. The commit goes through a
 * process-wide slot that is empty unless a test fills it. The ledger version reads stand apart:
 * one load, repeated at most once after waiting for writers.
 */
#include "tolqprotocol/draft/edit.h"

#include "base/format.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/lock/writer_wait.h"
#include "tolqprotocol/store/backoff.h"
#include "tolqprotocol/store/handle.h"

namespace tolq {

namespace {

// Allocated once and never freed, so the slot stays usable while other statics are being
// destroyed.
StoryDraftCommitter& committerSlot() {
  static StoryDraftCommitter* c = new StoryDraftCommitter;
  return *c;
}

}  // namespace

base::Result<LedgerChange> commitStoryDraft(const base::Context& ctx, const std::string& root,
                                            const StoryDraftStep& step, const LedgerChange& change,
                                            const StoryDraftGate& gate) {
  LedgerChange authored = change;
  authored.kind = "authoredEdit";
  base::Error last;
  for (int attempt = 0; attempt < kStoryDraftAttempts; ++attempt) {
    if (base::Error err = backoff(ctx, attempt)) return err;
    base::Result<std::unique_ptr<StoryDataDraft>> draft = BeginStoryDataDraft(ctx, root, gate);
    if (!draft.ok()) return draft.error();
    base::Result<bool> changed = step(draft->get());
    if (!changed.ok()) return changed.error();
    // No change counts as success with a default LedgerChange, so a caller has to look at the
    // change itself to tell this from a commit.
    if (!*changed) return LedgerChange{};
    const StoryDraftCommitter& committer = committerSlot();
    base::Result<LedgerChange> committed =
        committer ? committer(ctx, draft->get(), authored) : (*draft)->Commit(ctx, authored);
    if (committed.ok()) return committed;
    // Only the commit's own conflict loops; an ErrChanged returned by the step has already left
    // the function above.
    if (!base::Is(committed.error(), ErrChanged())) return committed.error();
    last = committed.error();
  }
  return base::Errorf("tolq: gave up after %d attempts: %w", kStoryDraftAttempts, last);
}

base::Result<LedgerChange> EditStoryData(const base::Context& ctx, const std::string& root,
                                         const std::function<base::Error(StoryDataDraft* draft)>& edit,
                                         const LedgerChange& change, const StoryDraftGate& gate) {
  return commitStoryDraft(
      ctx, root,
      [&](StoryDataDraft* draft) -> base::Result<bool> {
        if (base::Error err = edit(draft)) return err;
        return true;
      },
      change, gate);
}

base::Result<std::string> StoryLedgerVersion(const base::Context& ctx, const std::string& root) {
  base::Result<Handle<Ledger>> ledger = Load<Ledger>(ctx, root, "");
  if (!ledger.ok()) return ledger.error();
  return ledger->Value()->schema_version;
}

base::Result<std::string> StoryLedgerVersionAfterWriters(const base::Context& ctx, const std::string& root) {
  base::Result<std::string> version = StoryLedgerVersion(ctx, root);
  if (version.ok()) return version;
  base::Result<bool> waited = WaitOutStoryLockWriters(ctx, root);
  // When the wait fails or reports false the first load's error is returned, so the caller learns
  // about the ledger and not about the wait.
  if (!waited.ok() || !*waited) return version;
  return StoryLedgerVersion(ctx, root);
}

ScopedStoryDraftCommitterForTesting::ScopedStoryDraftCommitterForTesting(StoryDraftCommitter committer)
    : previous_(std::move(committerSlot())) {
  committerSlot() = std::move(committer);
}

ScopedStoryDraftCommitterForTesting::~ScopedStoryDraftCommitterForTesting() { committerSlot() = std::move(previous_); }

}  // namespace tolq
