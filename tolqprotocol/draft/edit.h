// Authored edits with retry: commitStoryDraft opens a fresh draft on the
// committed state, runs the caller's step on it and commits it as one
// change of kind "authoredEdit"; a commit that lost a race with another
// writer starts over on the new state, up to five attempts with the store's
// back-off between them. EditStoryData is the form whose edit always asks
// for the commit. StoryLedgerVersion tells which ledger schema a package
// carries. Safe from several threads and processes; the step may run up to
// five times and must derive everything from its draft.
//
//   base::Result<tolq::LedgerChange> c = tolq::EditStoryData(ctx, root,
//       [&](tolq::StoryDataDraft* d) { return tolq::StageStoryDocument(ctx, d, "", info); }, change);
#ifndef TOLQPROTOCOL_DRAFT_EDIT_H_
#define TOLQPROTOCOL_DRAFT_EDIT_H_

#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/ledger/ledger_records.h"

namespace tolq {

// The attempts commitStoryDraft makes at most.
inline constexpr int kStoryDraftAttempts = 5;

// A draft step: changes the draft and reports whether it changed anything.
using StoryDraftStep = std::function<base::Result<bool>(StoryDataDraft* draft)>;

// How an attempt commits its draft; the draft's own Commit unless a test
// puts another in place.
using StoryDraftCommitter = std::function<base::Result<LedgerChange>(const base::Context& ctx, StoryDataDraft* draft,
                                                                     const LedgerChange& change)>;

// Up to five attempts, each: the back-off for its number (the context's
// error ends the loop), BeginStoryDataDraft with gate (the gate's error
// ends the operation), the step (its error, or no change, ends the
// operation without a commit), then the commit with the change's kind set
// to "authoredEdit". Only a commit error wrapping ErrChanged() starts the
// next attempt; after the fifth, "tolq: gave up after 5 attempts: %w" with
// the last one. Failures give an empty change.
base::Result<LedgerChange> commitStoryDraft(const base::Context& ctx, const std::string& root,
                                            const StoryDraftStep& step, const LedgerChange& change,
                                            const StoryDraftGate& gate = nullptr);

// commitStoryDraft with a step that runs edit and always asks for the
// commit.
base::Result<LedgerChange> EditStoryData(const base::Context& ctx, const std::string& root,
                                         const std::function<base::Error(StoryDataDraft* draft)>& edit,
                                         const LedgerChange& change, const StoryDraftGate& gate = nullptr);

// The "schemaVersion" of the package's story/ledger.json, read with the
// ordinary durable Load; its errors unchanged (a package without a ledger
// gives one wrapping ErrNotFound()).
base::Result<std::string> StoryLedgerVersion(const base::Context& ctx, const std::string& root);

// StoryLedgerVersion for a reader that holds no story lock: a ledger
// missing or unreadable is read again once the writers holding the
// package's story lock are done (an undo or a restore by Git puts the
// ledger back in place under it), the lock file opened read-only and
// nothing created (lock/writer_wait.h). Not for a holder of the package's
// lock, whose own hold the wait would wait out.
base::Result<std::string> StoryLedgerVersionAfterWriters(const base::Context& ctx, const std::string& root);

// Puts committer in place of the draft's own Commit for its lifetime; for
// tests, set while nothing else commits.
class ScopedStoryDraftCommitterForTesting {
 public:
  explicit ScopedStoryDraftCommitterForTesting(StoryDraftCommitter committer);
  ~ScopedStoryDraftCommitterForTesting();
  ScopedStoryDraftCommitterForTesting(const ScopedStoryDraftCommitterForTesting&) = delete;
  ScopedStoryDraftCommitterForTesting& operator=(const ScopedStoryDraftCommitterForTesting&) = delete;

 private:
  StoryDraftCommitter previous_;
};

}  // namespace tolq

#endif  // TOLQPROTOCOL_DRAFT_EDIT_H_
