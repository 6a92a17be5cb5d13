// The pure steps of a commit on a committed base: the checks of a proposed
// change's shape, the one sequence counter, the preparation of a decision,
// the next ledger and the intent that marks the transaction. Nothing here
// touches the disk; the functions are safe from several threads.
//
// What one commit appends, with N the next sequence number:
//   decision                     action   change                    outcome
//   none                         -        N                         -
//   "accept", "split", "link"    N        N+1, ActionSeq N          N+2 "landed"
//   "refuse", "unresolved"       N        N+1, no ActionSeq         -
#ifndef TOLQPROTOCOL_TRANSACTION_COMMIT_SHAPE_H_
#define TOLQPROTOCOL_TRANSACTION_COMMIT_SHAPE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/transaction/intent.h"

namespace tolq {

// Stages a decision's documents into files once the next sequence number
// is known: (committed ledger, next sequence number, files).
using StoryPrepareStep =
    std::function<base::Error(const Ledger& committed, int64_t next, std::map<std::string, std::string>& files)>;

// The shape checks, in order (each wrapping ErrNotConform()): committed
// fields filled by the caller, or an "import" with an action ("%w: caller
// supplied committed change fields"); an action with a Seq or of an unknown
// kind ("%w: invalid proposed story decision"); without an action a kind
// other than "authoredEdit", "import", "pendingExtraction", "sceneResult",
// "graphDeposit" ("%w: decision-linked change needs its action"); then
// validateDecisionChangeAgreement.
base::Error validateCommitShape(const std::optional<LedgerAction>& action, const LedgerChange& change);

// With an action, the change kind that its decision requires ("%w: story
// decision and change kinds disagree"), and for "refuse", "unresolved" and
// "link" the decision's At and Actor on the change ("%w: terminal
// adjudication actor or time differs from its decision").
base::Error validateDecisionChangeAgreement(const std::optional<LedgerAction>& action, const LedgerChange& change);

// 1 plus the largest Seq in the runs, actions, changes and outcomes.
int64_t nextStorySequence(const Ledger& ledger);

// Runs the preparation step: without an action "%w: prepared story change
// lacks a decision"; without a step nothing.
base::Error prepareStoryCommit(const StoryPrepareStep& step, const std::optional<LedgerAction>& action,
                               const Ledger& ledger, int64_t next, std::map<std::string, std::string>& files);

// The next ledger and the committed change.
struct NextLedger {
  Ledger ledger;
  LedgerChange change;
};

// A copy of ledger with the staged entities laid over its entities and the
// action, change and outcome of the table above appended, validated
// (Validate's error unchanged); the committed ledger stays as it is.
base::Result<NextLedger> buildNextLedger(const Ledger& ledger, const std::optional<LedgerAction>& action, int64_t next,
                                         const LedgerSnapshotReference& target, const LedgerChange& head,
                                         const LedgerChange& change, const std::vector<LedgerEntity>& staged);
// The same, built on the committed ledger's own lists instead of a copy:
// for a caller that is done with the committed ledger (it is left empty).
base::Result<NextLedger> buildNextLedger(Ledger&& ledger, const std::optional<LedgerAction>& action, int64_t next,
                                         const LedgerSnapshotReference& target, const LedgerChange& head,
                                         const LedgerChange& change, const std::vector<LedgerEntity>& staged);

// The intent of the commit: v1 with the committed change's ActionSeq, or v2
// with the last action's Seq and terminalDecisionDigest for a "refuse" or
// "unresolved" decision.
base::Result<StoryTransactionIntent> storyCommitIntent(const LedgerSnapshotReference& target,
                                                       const std::optional<LedgerAction>& action,
                                                       const LedgerChange& head, const LedgerChange& committed,
                                                       const Ledger& next);

}  // namespace tolq

#endif  // TOLQPROTOCOL_TRANSACTION_COMMIT_SHAPE_H_
