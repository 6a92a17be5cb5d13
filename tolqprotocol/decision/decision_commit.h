// The decision commit: every verdict, correction, declaration and split is
// one ledger action and one change, committed through
// commitExistingStoryDataWithPreparedActionAtBase on the base a draft was
// opened on. With N one more than the highest Seq of the ledger's runs,
// actions, changes and outcomes:
//   "accept", "split", "link"   action N, change N+1 with ActionSeq N, outcome N+2 "landed"
//   "refuse", "unresolved"      action N, change N+1 without ActionSeq, no outcome
// commitDecision runs the decision's staging step inside the commit, once N
// is known, against a DecisionLedger of the committed ledger, and hands the
// commit the documents the step staged into the draft.
//
// The staging seam. Each kind of verdict has a staging operation of the
// form (ctx, draft, action, ledger, seq, files, adjudication) -> error that
// checks the claim against the draft's files (grounding, digests, vetoes,
// model evidence), completes the action (its proposal, its model decision)
// and stages the decided documents into the draft without committing. A
// single decision runs it through commitDecision; a batched run opens one
// draft and one DecisionLedger over the committed ledger, runs the staging
// operations one after another with seq first, first+1, ..., and after each
// one sets the action's Seq and appends it to the DecisionLedger, so that
// later decisions of the run see it (decision_ledger.h), then commits the
// draft's files as one transaction of its own.
//
// A draft belongs to one caller; these run on its thread.
//
//   tolq::LedgerAction action = tolq::decisionAction(adj.at, adj.actor, adj.actor_type, adj.note,
//                                                    tolq::decisionKindsFor(adj.verdict).action, "entity", id);
//   base::Result<tolq::LedgerChange> c = tolq::commitDecision(ctx, draft, action, change, stage);
#ifndef TOLQPROTOCOL_DECISION_DECISION_COMMIT_H_
#define TOLQPROTOCOL_DECISION_DECISION_COMMIT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/claims/story_bytes.h"
#include "tolqprotocol/decision/decision_ledger.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/ledger/ledger.h"

namespace tolq {

// The ledger kinds a verdict is recorded with.
struct DecisionKinds {
  std::string action;  // "accept", "refuse" or the verdict itself
  std::string change;  // "merge" or "adjudication"
};

// "bound" -> "accept" and "merge"; "refused" -> "refuse" and
// "adjudication"; any other verdict -> the verdict and "adjudication".
DecisionKinds decisionKindsFor(std::string_view verdict);

// A proposed decision: at, actor, actor type, note, kind and target set;
// no Seq and no proposal (the staging step sets it).
LedgerAction decisionAction(std::string_view at, std::string_view actor, std::string_view actor_type,
                            std::string_view note, std::string_view kind, std::string_view target_kind,
                            std::string_view target_id);

// A change template: id, at, kind and actor; the commit fills the rest.
LedgerChange decisionChange(std::string_view id, std::string_view at, std::string_view kind, std::string_view actor);

// One decision's staging inside its commit: (draft, the action to
// complete, the ledger to check against, the Seq the action takes, the
// draft's files) -> error. It changes only the draft and the action.
using DecisionStage = std::function<base::Error(StoryDataDraft* draft, LedgerAction& action, DecisionLedger& ledger,
                                                int64_t seq, const StoryFileMap& files)>;

// Commits action and change on the draft's base: under the exclusive
// story-transaction lock the commit loads the base, numbers the decision,
// runs stage with a DecisionLedger of the committed ledger, the number N
// and the draft's files, captures what the draft then holds, and appends
// the records of the table above. Returns the committed change; the draft
// is not marked committed and is dropped by the caller. Every error of the
// commit (a moved base "%w: story draft base changed from sequence %d to
// %d", shape, lock, snapshot, ledger) and of stage is returned unchanged;
// nothing is committed on a failure before the intent is staged.
base::Result<LedgerChange> commitDecision(const base::Context& ctx, StoryDataDraft* draft, const LedgerAction& action,
                                          const LedgerChange& change, const DecisionStage& stage);

// The members of a verdict that its ledger records take.
struct VerdictHeader {
  std::string_view record_id;  // the decided record: the action's target
  std::string_view verdict;    // "bound", "refused" or "unresolved"
  std::string_view actor, actor_type, at, change_id, note;
};

// The single-verdict operation after its input check: opens a draft on the
// package at root (its error; without a committed base the non-conformance
// "%w: " + no_base), builds the action of target kind target_kind and the
// change from v and the verdict's kinds, and commits them with stage.
base::Result<LedgerChange> commitVerdict(const base::Context& ctx, const std::string& root,
                                         std::string_view target_kind, const VerdictHeader& v, std::string_view no_base,
                                         const DecisionStage& stage);

// Whether text has something other than Unicode White_Space.
bool notBlank(std::string_view text);

}  // namespace tolq

#endif  // TOLQPROTOCOL_DECISION_DECISION_COMMIT_H_
