// The story transaction on a committed base: turns a draft's proposed story
// files into the next change of a package whose ledger holds committed
// changes, in one durable order under the package's story-transaction lock
// held exclusively for the whole course:
//   1. recover waiting transactions; load the base (the ledger, its head
//      and the head's manifest) and require the served files to equal it;
//   2. check the change's shape; number from 1 plus the largest Seq; run
//      the preparation step; refuse a retire of authored data;
//   3. capture the target snapshot into the history, build and validate
//      the next ledger and the intent; sync the history directories the
//      capture touched;
//   4. stage the intent; record the action; publish the served files;
//      write the ledger; remove the intent.
// A change has landed exactly when it is the last change of the committed
// ledger. After a failure from the action record on, the commit recovers at
// once where its decision or the ledger asks for it, and reports the change
// whenever the ledger ends with it: a ledger write that failed after its
// rename, or an intent removal that failed, reports the landed change (the
// intent then waits for the next holder when it could not be removed). A
// failed publication or action record reports the step's error (joined
// with a recovery error on a second line); a terminal decision found landed
// after recovery is reported landed. A change without decision whose
// publication failed leaves its intent to the next holder.
//
// Safe from several threads and processes: commits of one package are
// serialised by the lock, and a commit whose base moved fails with an error
// wrapping ErrChanged().
//
//   base::Result<tolq::LedgerChange> c = tolq::commitExistingStoryDataWithPreparedActionAtBase(
//       ctx, root, files, carried, std::nullopt, base_seq, observed, change, nullptr);
#ifndef TOLQPROTOCOL_TRANSACTION_COMMIT_H_
#define TOLQPROTOCOL_TRANSACTION_COMMIT_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/history/read_session.h"
#include "tolqprotocol/history/snapshot_manifest.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/transaction/commit_shape.h"
#include "tolqprotocol/transaction/intent.h"

namespace tolq {

class StoryReadSession;

// Makes the served files equal a target snapshot: (ctx, root, lock, base
// path, base digest, target path, target digest).
using StoryPublishFunc =
    std::function<base::Error(const base::Context&, const std::string&, StoryReadSession*, std::string_view,
                              std::string_view, std::string_view, std::string_view)>;
// Records the decision action of a staged transaction.
using StoryAppendActionFunc = std::function<base::Error(const base::Context&, const std::string&, StoryReadSession*,
                                                        const StoryTransactionIntent&, const LedgerAction&)>;

// The plan of one commit.
struct StoryCommitIO {
  LedgerChange change;                        // the caller fills id, at, kind and actor
  StoryPrepareStep prepare_step;              // optional
  StoryPublishFunc publish;                   // none: publishStorySnapshotTarget
  StoryAppendActionFunc append_action;        // none: appendStoryDecisionActionLocked
  std::vector<LedgerEntity> staged_entities;  // sorted by ID; empty for decisions
};

// The served-file observations a draft made, by snapshot path.
using StoryObservations = std::map<std::string, ServedObservation>;

// The general commit; the committed change with Seq, ParentSeq, Snapshot
// and (where set) ActionSeq filled, or the error.
base::Result<LedgerChange> commitExistingStoryDataWithPreparedActionAndIO(
    const base::Context& ctx, const std::string& root, std::map<std::string, std::string> files,
    const std::map<std::string, StorySnapshotFile>& carried, const std::optional<LedgerAction>& action,
    int64_t base_seq, const StoryObservations& observed, const StoryCommitIO& io);

// The entry of the decision operations: the general commit with the
// standard publication and appender and no staged entities.
base::Result<LedgerChange> commitExistingStoryDataWithPreparedActionAtBase(
    const base::Context& ctx, const std::string& root, std::map<std::string, std::string> files,
    const std::map<std::string, StorySnapshotFile>& carried, const std::optional<LedgerAction>& action,
    int64_t base_seq, const StoryObservations& observed, const LedgerChange& change,
    const StoryPrepareStep& prepare_step);

// The base of a commit.
struct StoryCommitBase {
  Ledger ledger;
  std::shared_ptr<const StorySnapshotManifest> manifest;
  LedgerChange head;
};

// Recovers waiting transactions, reads the ledger ("%w: existing story
// transaction needs a committed v3 base" without a change), checks base_seq
// ("%w: story draft base changed from sequence %d to %d" wrapping
// ErrChanged(); 0 accepts any head), reads the head manifest, records the
// draft's observations in the session when it keeps observations, requires
// the served files to equal the head (the conflict otherwise) and marks the
// head's blobs verified. before_served_check, when set, is called with the base once its
// manifest is read, before the served files are.
base::Result<StoryCommitBase> loadStoryCommitBase(
    const base::Context& ctx, const std::string& root, StoryReadSession* session, int64_t base_seq,
    const StoryObservations& observed,
    const std::function<void(const StoryCommitBase&)>& before_served_check = nullptr);

// After a failed publication or ledger write: a terminal decision goes to
// recoverTerminalDecisionAfterError, an application to
// recoverFailedStoryApplication; a change without decision keeps err and
// its intent.
base::Result<LedgerChange> recoverStoryCommitError(const base::Context& ctx, const std::string& root,
                                                   StoryReadSession* session, const base::Error& err,
                                                   const StoryTransactionIntent& intent, const LedgerChange& change);

// Recovers now; the ledger's last change when it is change (the decision
// landed), else err (joined with a recovery or ledger read error).
base::Result<LedgerChange> recoverTerminalDecisionAfterError(const base::Context& ctx, const std::string& root,
                                                             StoryReadSession* session, const base::Error& err,
                                                             const StoryTransactionIntent& intent,
                                                             const LedgerChange& change);

// Recovers now; err, joined with the recovery's error when it failed.
base::Error recoverFailedStoryApplication(const base::Context& ctx, const std::string& root, StoryReadSession* session,
                                          const base::Error& err, const StoryTransactionIntent& intent);

// After the ledger write or the intent removal of change failed: when the
// ledger ends with the change, recovers at once and reports the change;
// with removal_only the change is reported even when recovery fails (the
// ledger write was complete). Returns none when the ledger does not end
// with the change (the caller's own failure handling applies then).
std::optional<base::Result<LedgerChange>> finishLandedAfterError(const base::Context& ctx, const std::string& root,
                                                                 StoryReadSession* session,
                                                                 const StoryTransactionIntent& intent,
                                                                 const LedgerChange& change, bool removal_only);

}  // namespace tolq

#endif  // TOLQPROTOCOL_TRANSACTION_COMMIT_H_
