/*
 * Checks a proposed story change against its optional decision, builds the ledger that would
 * follow, and describes the step as an intent that recovery can act on. Proposals must arrive
 * without sequence numbers or snapshot, because these are assigned when the next ledger is built.
 * Numbering starts from one past the highest in use and runs through action, change and outcome in
 * that order. The intent is made last, since it needs the numbered change and, for some decisions,
 * the numbered action.
 */
#include "tolqprotocol/transaction/commit_shape.h"

#include <algorithm>

#include "base/format.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/transaction/ledger_actions.h"

namespace tolq {

namespace {

// Terminal decisions still add a change, of kind adjudication, but that change gets no action_seq
// and therefore no outcome.
bool isTerminal(const std::string& kind) { return kind == "refuse" || kind == "unresolved"; }

bool appliesChange(const std::string& kind) { return kind == "accept" || kind == "split" || kind == "link"; }

}  // namespace

// An import must come without a decision. Without an action only the listed plain kinds pass, so a
// merge on its own is refused; with one, the kinds must also agree.
base::Error validateCommitShape(const std::optional<LedgerAction>& action, const LedgerChange& change) {
  if (change.seq != 0 || change.parent_seq != 0 || !change.snapshot.path.empty() || !change.snapshot.digest.empty() ||
      change.action_seq != 0 || (change.kind == "import" && action)) {
    return base::Errorf("%w: caller supplied committed change fields", ErrNotConform());
  }
  if (action) {
    if (action->seq != 0 || (!appliesChange(action->kind) && !isTerminal(action->kind))) {
      return base::Errorf("%w: invalid proposed story decision", ErrNotConform());
    }
  } else {
    static const char* const kPlain[] = {"authoredEdit", "import", "pendingExtraction", "sceneResult", "graphDeposit"};
    if (std::find(std::begin(kPlain), std::end(kPlain), change.kind) == std::end(kPlain)) {
      return base::Errorf("%w: decision-linked change needs its action", ErrNotConform());
    }
  }
  return validateDecisionChangeAgreement(action, change);
}

// A decision kind that none of the cases names leaves agree false and is refused. For example,
// accept with merge passes, while accept with adjudication fails.
base::Error validateDecisionChangeAgreement(const std::optional<LedgerAction>& action, const LedgerChange& change) {
  if (!action) return base::Error();
  const std::string& a = action->kind;
  const std::string& c = change.kind;
  bool agree = false;
  if (a == "accept") agree = c == "merge" || c == "relationDeposit";
  if (a == "split") agree = c == "identityCorrection";
  if (a == "link") agree = c == "endpointLink";
  if (isTerminal(a)) agree = c == "adjudication";
  if (!agree) return base::Errorf("%w: story decision and change kinds disagree", ErrNotConform());
  // For these kinds the change must carry the decision's own actor and time. An accept or a split
  // may differ from its change in both.
  if ((isTerminal(a) || a == "link") && (change.at != action->at || change.actor != action->actor)) {
    return base::Errorf("%w: terminal adjudication actor or time differs from its decision", ErrNotConform());
  }
  return base::Error();
}

// All four lists share one numbering, so the maximum is taken across them. With the last change at
// 6 and its outcome at 7 the result is 8; an empty ledger gives 1.
int64_t nextStorySequence(const Ledger& ledger) {
  int64_t top = 0;
  for (const LedgerRun& r : ledger.runs) top = std::max(top, r.seq);
  for (const LedgerAction& a : ledger.actions) top = std::max(top, a.seq);
  for (const LedgerChange& c : ledger.changes) top = std::max(top, c.seq);
  for (const LedgerOutcome& o : ledger.outcomes) top = std::max(top, o.seq);
  return top + 1;
}

// Without a step there is nothing to prepare, which is a success. A step may change files in
// place, and it requires a decision.
base::Error prepareStoryCommit(const StoryPrepareStep& step, const std::optional<LedgerAction>& action,
                               const Ledger& ledger, int64_t next, std::map<std::string, std::string>& files) {
  if (!step) return base::Error();
  if (!action) return base::Errorf("%w: prepared story change lacks a decision", ErrNotConform());
  return step(ledger, next, files);
}

namespace {

// Lays the staged entities over out's entities (those of the committed
// ledger) and appends the action, change and outcome, then validates.
base::Result<NextLedger> appendNextChange(NextLedger out, const std::optional<LedgerAction>& action, int64_t next,
                                          const LedgerSnapshotReference& target, const LedgerChange& head,
                                          const LedgerChange& change, const std::vector<LedgerEntity>& staged) {
  base::Result<std::vector<LedgerEntity>> entities = overlayLedgerEntities(out.ledger.entities, staged);
  if (!entities.ok()) return entities.error();
  out.ledger.entities = std::move(*entities);
  LedgerChange c = change;
  // With next at 5, an accept gives action 5, change 6 and outcome 7; a refuse gives action 5 and
  // change 6; a plain edit gives change 5.
  int64_t n = next;
  if (action) {
    LedgerAction a = *action;
    a.seq = n;
    out.ledger.actions.push_back(std::move(a));
    if (appliesChange(action->kind)) c.action_seq = n;
    ++n;
  }
  c.seq = n;
  // The parent is the head change's own number, not n - 1, since actions and outcomes take numbers
  // between two changes.
  c.parent_seq = head.seq;
  c.snapshot = target;
  out.ledger.changes.push_back(c);
  if (c.action_seq != 0) {
    LedgerOutcome o;
    o.seq = c.seq + 1;
    o.at = c.at;
    o.action_seq = c.action_seq;
    o.status = "landed";
    o.change_seq = c.seq;
    out.ledger.outcomes.push_back(std::move(o));
  }
  // Validated after all appends, so the caller gets either a complete valid ledger or an error.
  if (base::Error err = out.ledger.Validate()) return err;
  out.change = std::move(c);
  return out;
}

// Room in each list for what appendNextChange appends, so that a list is
// not moved again when it grows.
void reserveNextChange(Ledger& ledger, const Ledger& committed) {
  ledger.changes.reserve(committed.changes.size() + 1);
  ledger.actions.reserve(committed.actions.size() + 1);
  ledger.outcomes.reserve(committed.outcomes.size() + 1);
}

}  // namespace

base::Result<NextLedger> buildNextLedger(const Ledger& ledger, const std::optional<LedgerAction>& action, int64_t next,
                                         const LedgerSnapshotReference& target, const LedgerChange& head,
                                         const LedgerChange& change, const std::vector<LedgerEntity>& staged) {
  NextLedger out;
  // Reserving comes before the copy: vector copy assignment reuses storage that is large enough,
  // so copy and append share one allocation.
  reserveNextChange(out.ledger, ledger);
  out.ledger = ledger;  // every list is copied; the committed ledger stays unchanged
  return appendNextChange(std::move(out), action, next, target, head, change, staged);
}

base::Result<NextLedger> buildNextLedger(Ledger&& ledger, const std::optional<LedgerAction>& action, int64_t next,
                                         const LedgerSnapshotReference& target, const LedgerChange& head,
                                         const LedgerChange& change, const std::vector<LedgerEntity>& staged) {
  NextLedger out;
  out.ledger = std::move(ledger);
  // Here the order is reversed, because the move replaces the lists together with their storage.
  // The caller's ledger is given up even when validation then fails.
  reserveNextChange(out.ledger, out.ledger);
  return appendNextChange(std::move(out), action, next, target, head, change, staged);
}

base::Result<StoryTransactionIntent> storyCommitIntent(const LedgerSnapshotReference& target,
                                                       const std::optional<LedgerAction>& action,
                                                       const LedgerChange& head, const LedgerChange& committed,
                                                       const Ledger& next) {
  StoryTransactionIntent intent;
  intent.schema_version = std::string(kIntentV1);
  intent.change_id = committed.id;
  intent.base_change_seq = head.seq;
  intent.base_snapshot = head.snapshot;
  intent.target_snapshot = target;
  intent.action_seq = committed.action_seq;
  // The decision is read from the new ledger and not from the argument, because only that copy has
  // its sequence number. It must therefore be the last action in next. Other commits keep version
  // 1 without decision fields.
  if (action && isTerminal(action->kind) && !next.actions.empty()) {
    const LedgerAction& decision = next.actions.back();
    base::Result<std::string> digest = terminalDecisionDigest(decision);
    if (!digest.ok()) return digest.error();
    intent.schema_version = std::string(kIntentV2);
    intent.decision_seq = decision.seq;
    intent.decision_digest = std::move(*digest);
  }
  return intent;
}

}  // namespace tolq
