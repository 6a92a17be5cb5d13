// The v3 rules of the ledger (Ledger::ValidateV3, ledger.h): one sequence
// space, the run accounting, the shapes of actions and their model and location
// decisions, the single chain of changes, restores, endpoint links, outcomes and the
// landing of applied changes. Every lookup goes through a hash index built as
// the arrays are walked, so a ledger is checked in time linear in its size.
#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/format.h"
#include "base/strings.h"
#include "tolqprotocol/core/digest_form.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/ledger/location_decision_checks.h"
#include "tolqprotocol/ledger/model_decision_checks.h"
#include "tolqprotocol/ledger/model_decision_question.h"

namespace tolq {

namespace {

constexpr std::array<std::string_view, 3> kActorTypes = {"person", "model", "system"};
// Action and change kinds are separate vocabularies that share just "restore": a link action is
// committed by an "endpointLink" change, and neither "link" nor "split" passes as a change kind.
constexpr std::array<std::string_view, 6> kActionKinds = {"accept", "refuse", "unresolved", "split", "link", "restore"};
constexpr std::array<std::string_view, 6> kTargetKinds = {"change",   "entity",   "identity",
                                                          "location", "relation", "reference"};
// These are the target kinds without "change": a restore must target a change and carries no
// proposal, so a proposal of kind "change" is refused.
constexpr std::array<std::string_view, 5> kProposalKinds = {"entity", "identity", "location", "relation", "reference"};
constexpr std::array<std::string_view, 11> kChangeKinds = {
    "import",          "authoredEdit", "pendingExtraction",  "sceneResult",  "graphDeposit", "merge",
    "relationDeposit", "adjudication", "identityCorrection", "endpointLink", "restore"};

// The snapshot objects of the history store: this prefix, the digest's 64
// hexadecimal digits and this suffix.

// Whether a change may apply an action of this kind.
bool Applicable(std::string_view action_kind) {
  // "refuse" and "unresolved" are left out, so neither a change nor an outcome, not even an
  // "unapplied" one, may refer to such an action.
  return action_kind == "accept" || action_kind == "split" || action_kind == "restore" || action_kind == "link";
}

// The working state of one validation run; it points into the ledger.
struct V3State {
  // One set serves runs, actions, changes and outcomes alike, so a number used by a run cannot
  // come back in another array.
  std::unordered_set<int64_t> seen;
  LedgerRunsByID runs_by_id;
  std::unordered_map<int64_t, const LedgerAction*> actions_by_seq;
  std::unordered_map<int64_t, const LedgerChange*> changes_by_seq;  // the changes accepted so far
  // The string_view keys here and in attempts refer to text inside the ledger's records, so the
  // ledger must outlive the state and stay unmodified while it is in use.
  std::unordered_map<std::string_view, int64_t> change_seq_by_id;   // their IDs
  std::unordered_set<int64_t> landed;                               // change seqs named by "landed"
  std::unordered_set<std::string_view> attempts;                    // attempt IDs named by "failed"

  const LedgerAction* Action(int64_t seq) const {
    auto it = actions_by_seq.find(seq);
    return it == actions_by_seq.end() ? nullptr : it->second;
  }
};

// The sequence rule, applied to every record as it is reached.
base::Error CheckSequence(V3State& state, int64_t seq) {
  // A number of zero or less is refused before the insert; zero has to stay free because
  // action_seq, parent_seq and restored_from_seq use it to mean none. The insert tests for a
  // duplicate and records the number in one step.
  if (seq <= 0 || !state.seen.insert(seq).second) {
    return Nonconform("ledger v3 has an invalid or duplicate sequence %d", seq);
  }
  return base::Error();
}

bool ValidV3Proposal(std::string_view kind, std::string_view id, std::string_view source_digest,
                     std::string_view equivalence_digest) {
  return base::OneOf(kind, kProposalKinds) && !id.empty() && WellFormedDigest(source_digest) &&
         WellFormedDigest(equivalence_digest);
}

// Fills runs_by_id, which the checks of actions look up afterwards. A run's own faults are
// reported ahead of its place in the order: the comparison with the run before comes last.
base::Error ValidateV3Runs(const std::vector<LedgerRun>& runs, V3State& state) {
  for (size_t i = 0; i < runs.size(); ++i) {
    const LedgerRun& run = runs[i];
    if (base::Error err = CheckSequence(state, run.seq)) return err;
    if (!ValidateEntityID(run.id, "run_") || state.runs_by_id.contains(run.id) || run.prompt_tokens < 0 ||
        run.completion_tokens < 0 || run.calls < 0 || (run.cost_micros && *run.cost_micros < 0)) {
      return Nonconform("v3 run %d has invalid or duplicate accounting", run.seq);
    }
    if (run.presence) {
      if (base::Error err = run.presence->Validate(run.calls)) return base::Errorf("v3 run %d: %w", run.seq, err);
    }
    if (run.classification) {
      if (base::Error err = run.classification->Validate()) return base::Errorf("v3 run %d: %w", run.seq, err);
    }
    state.runs_by_id.emplace(run.id, &run);
    if (i > 0 && runs[i - 1].seq >= run.seq) return Nonconform("v3 runs are not ordered");
  }
  return base::Error();
}

// Judges an action by its own members alone; whether a restore's target change exists is left to
// ValidateV3RestoreActions, since changes are not indexed yet when actions are walked.
base::Error ValidateV3ActionShape(const LedgerAction& a) {
  if (!base::OneOf(a.actor_type, kActorTypes) || !base::OneOf(a.kind, kActionKinds) ||
      !base::OneOf(a.target.kind, kTargetKinds)) {
    return Nonconform("v3 action %d has an invalid actor, kind, or target", a.seq);
  }
  if (a.kind != "restore") {
    if (!a.proposal ||
        !ValidV3Proposal(a.proposal->kind, a.proposal->id, a.proposal->source_digest, a.proposal->equivalence_digest)) {
      return Nonconform("v3 action %d lacks a source-scoped proposal", a.seq);
    }
  } else if (a.target.kind != "change" || a.proposal) {
    return Nonconform("v3 restore action %d must target a change without a proposal", a.seq);
  }
  // A link records that its relation's proposal moved from source_digest to
  // refined_proposal_digest, so the two must differ; other kinds must leave the refined digest
  // empty.
  if (a.kind == "link") {
    // The shape check above guarantees the proposal of a "link".
    if (a.target.kind != "relation" || a.proposal->kind != "relation" || a.proposal->id != a.target.id ||
        !WellFormedDigest(a.refined_proposal_digest) || a.refined_proposal_digest == a.proposal->source_digest) {
      return Nonconform("v3 link action %d lacks relation proposal transition", a.seq);
    }
  } else if (!a.refined_proposal_digest.empty()) {
    return Nonconform("non-link action %d has a refined proposal", a.seq);
  }
  return base::Error();
}

base::Error ValidateV3ModelDecision(const LedgerAction& a, const V3State& state) {
  const LedgerModelDecision& d = *a.model_decision;
  // The question depends on both the decision's question and the target kind. It can be null, and
  // the test of answers_own_proposal is what makes *q valid in the calls below.
  const ModelDecisionQuestion* q = ModelDecisionQuestionFor(d.question, a.target.kind);
  const bool answers_own_proposal = q != nullptr && a.actor_type == "model" &&
                                    (a.kind == "accept" || a.kind == "refuse" || a.kind == "unresolved") &&
                                    a.proposal && a.proposal->kind == a.target.kind && a.proposal->id == a.target.id &&
                                    d.proposal_digest == a.proposal->source_digest;
  if (!answers_own_proposal) {
    return Nonconform("v3 action %d has mismatched %s decision proposal", a.seq,
                      q != nullptr ? q->noun : std::string_view("model"));
  }
  if (base::Error err = d.Validate(*q)) return err;
  if (base::Error err = ValidateModelDecisionVerdict(d, a.kind, *q)) return err;
  // An unknown run ID is handed on as an empty run, so a missing run and a mismatched one are both
  // judged in ValidateModelDecisionRun.
  static const LedgerRun kNoRun;
  auto run = state.runs_by_id.find(d.run_id);
  return ValidateModelDecisionRun(d, a.seq, *q, run == state.runs_by_id.end() ? kNoRun : *run->second);
}

base::Error ValidateV3Actions(const std::vector<LedgerAction>& actions, V3State& state) {
  for (size_t i = 0; i < actions.size(); ++i) {
    const LedgerAction& a = actions[i];
    if (base::Error err = CheckSequence(state, a.seq)) return err;
    if (i > 0 && actions[i - 1].seq >= a.seq) return Nonconform("v3 actions are not ordered");
    if (base::Error err = ValidateV3ActionShape(a)) return err;
    if (a.model_decision) {
      if (base::Error err = ValidateV3ModelDecision(a, state)) return err;
    }
    // This call stands outside the test above, so it also sees actions that carry no model
    // decision.
    if (base::Error err = validateV3LocationDecision(state.runs_by_id, a)) return err;
    state.actions_by_seq.emplace(a.seq, &a);
  }
  return base::Error();
}

base::Error ValidateV3ChangeParent(const std::vector<LedgerChange>& changes, size_t i) {
  const LedgerChange& c = changes[i];
  if (i == 0) {
    // Just the first change is held to "import"; a later import passes if its parent is right.
    if (c.kind != "import" || c.parent_seq != 0 || c.action_seq != 0) {
      return Nonconform("first v3 change must be an import without a parent");
    }
    return base::Error();
  }
  // Equality with the previous change's number makes the changes one unbranched chain, and the
  // second comparison makes the numbers rise along it, which is why there is no separate order
  // check. Change 15 with parent 16 fails on the second: 16 >= 15.
  if (c.parent_seq != changes[i - 1].seq || c.parent_seq >= c.seq) {
    return Nonconform("v3 change %d breaks the committed change chain", c.seq);
  }
  return base::Error();
}

// Sets *applied to the action the change applies (null when none).
base::Error ValidateV3ChangeAction(const LedgerChange& c, const V3State& state, const LedgerAction** applied) {
  *applied = nullptr;
  // Zero means the change applies no decision, as a plain adjudication may; applied stays null and
  // the later checks must allow for that.
  if (c.action_seq == 0) return base::Error();
  const LedgerAction* a = state.Action(c.action_seq);
  if (a == nullptr || a->seq >= c.seq || !Applicable(a->kind)) {
    return Nonconform("v3 change %d has no applicable preceding decision", c.seq);
  }
  *applied = a;
  return base::Error();
}

base::Error ValidateV3ChangeRestore(const LedgerChange& c, const LedgerAction* applied, const V3State& state) {
  if (c.kind != "restore") {
    if (c.restored_from_seq != 0 || (applied != nullptr && applied->kind == "restore")) {
      return Nonconform("non-restore change %d names a restore source", c.seq);
    }
    return base::Error();
  }
  if (c.restored_from_seq == 0 || c.action_seq == 0) {
    return Nonconform("v3 restore change %d lacks its source and action", c.seq);
  }
  // The index holds just the changes before c, because the caller adds c after this check; a
  // restore from itself or from a later change is therefore not found.
  auto earlier = state.changes_by_seq.find(c.restored_from_seq);
  // applied cannot be null here: action_seq is not zero, and ValidateV3ChangeAction has already
  // failed a change whose action is unknown. The action must name by ID the same change that
  // restored_from_seq names by number.
  if (earlier == state.changes_by_seq.end() || applied->kind != "restore" ||
      applied->target.id != earlier->second->id) {
    return Nonconform("v3 restore change %d names an unknown earlier state", c.seq);
  }
  return base::Error();
}

// The rule runs both ways: an endpointLink change needs a link action, and a link action may be
// applied by no other kind of change. Actor and time are compared as exact text.
base::Error ValidateV3ChangeEndpointLink(const LedgerChange& c, const LedgerAction* applied) {
  const bool applies_link = applied != nullptr && applied->kind == "link";
  if (c.kind == "endpointLink") {
    if (!applies_link || applied->actor != c.actor || applied->at != c.at) {
      return Nonconform("endpoint link action and change disagree");
    }
  } else if (applies_link) {
    return Nonconform("endpoint link action and change disagree");
  }
  return base::Error();
}

base::Error ValidateV3Changes(const std::vector<LedgerChange>& changes, V3State& state) {
  for (size_t i = 0; i < changes.size(); ++i) {
    const LedgerChange& c = changes[i];
    if (base::Error err = CheckSequence(state, c.seq)) return err;
    if (!ValidateEntityID(c.id, "change_") || state.change_seq_by_id.contains(c.id) || c.at.empty() ||
        c.actor.empty() || !base::OneOf(c.kind, kChangeKinds) || !validV3Snapshot(c.snapshot.path, c.snapshot.digest)) {
      return Nonconform("v3 change %d is invalid", c.seq);
    }
    state.change_seq_by_id.emplace(c.id, c.seq);
    if (base::Error err = ValidateV3ChangeParent(changes, i)) return err;
    const LedgerAction* applied = nullptr;
    if (base::Error err = ValidateV3ChangeAction(c, state, &applied)) return err;
    if (base::Error err = ValidateV3ChangeRestore(c, applied, state)) return err;
    if (base::Error err = ValidateV3ChangeEndpointLink(c, applied)) return err;
    state.changes_by_seq.emplace(c.seq, &c);
  }
  return base::Error();
}

// Runs as a second walk over the actions because they are checked before the changes, whose IDs
// are needed here. Action 24 may restore change 6, but not one numbered 28.
base::Error ValidateV3RestoreActions(const std::vector<LedgerAction>& actions, const V3State& state) {
  for (const LedgerAction& a : actions) {
    if (a.kind != "restore") continue;
    auto change = state.change_seq_by_id.find(a.target.id);
    if (change == state.change_seq_by_id.end() || change->second >= a.seq) {
      return Nonconform("v3 restore action %d names no earlier committed change", a.seq);
    }
  }
  return base::Error();
}

base::Error ValidateV3OutcomeStatus(const LedgerOutcome& o, V3State& state) {
  if (o.status == "landed") {
    // Zero is never a key, so a landed outcome without a change fails this lookup. The numbers
    // must rise from action to change to outcome, as in 8, 10, 12, and a change can land once.
    auto change = state.changes_by_seq.find(o.change_seq);
    if (change == state.changes_by_seq.end() || change->second->action_seq != o.action_seq ||
        change->second->seq >= o.seq || !o.attempt_id.empty() || !o.reason.empty() ||
        state.landed.contains(o.change_seq)) {
      return Nonconform("landed v3 outcome %d has no matching committed change", o.seq);
    }
    state.landed.insert(o.change_seq);
    return base::Error();
  }
  if (o.status == "failed") {
    // An attempt ID has the form of a change ID but must not belong to a committed change; all
    // changes are indexed by now, so later ones count too. It cannot be shared by two failures.
    if (o.change_seq != 0 || !ValidateEntityID(o.attempt_id, "change_") || o.reason.empty() ||
        state.attempts.contains(o.attempt_id) || state.change_seq_by_id.contains(o.attempt_id)) {
      return Nonconform("failed v3 outcome %d needs an attempt and reason, and no change", o.seq);
    }
    state.attempts.insert(o.attempt_id);
    return base::Error();
  }
  if (o.status == "unapplied") {
    if (o.change_seq != 0 || !o.attempt_id.empty() || !o.reason.empty()) {
      return Nonconform("unapplied v3 outcome %d cannot name a change or error", o.seq);
    }
    return base::Error();
  }
  return Nonconform("v3 outcome %d has invalid status %q", o.seq, o.status);
}

// An action may have several outcomes: some failures and then a landing, for example. An outcome
// without a time is reported under the ordering message.
base::Error ValidateV3Outcomes(const std::vector<LedgerOutcome>& outcomes, V3State& state) {
  for (size_t i = 0; i < outcomes.size(); ++i) {
    const LedgerOutcome& o = outcomes[i];
    if (base::Error err = CheckSequence(state, o.seq)) return err;
    if (o.at.empty() || (i > 0 && outcomes[i - 1].seq >= o.seq)) return Nonconform("v3 outcomes are not ordered");
    const LedgerAction* a = state.Action(o.action_seq);
    if (a == nullptr || a->seq >= o.seq || !Applicable(a->kind)) {
      return Nonconform("v3 outcome %d has no applicable preceding decision", o.seq);
    }
    if (base::Error err = ValidateV3OutcomeStatus(o, state)) return err;
  }
  return base::Error();
}

// Completes the landed rule in the other direction: there an outcome must match a change, here a
// change with an action must have its outcome. The first change lacking one is reported.
base::Error ValidateV3AppliedChangesLanded(const std::vector<LedgerChange>& changes, const V3State& state) {
  for (const LedgerChange& c : changes) {
    if (c.action_seq != 0 && !state.landed.contains(c.seq)) {
      return Nonconform("v3 change %d has no landed application outcome", c.seq);
    }
  }
  return base::Error();
}

}  // namespace

base::Error Ledger::ValidateV3() const {
  V3State state;
  state.seen.reserve(runs.size() + actions.size() + changes.size() + outcomes.size());
  state.runs_by_id.reserve(runs.size());
  state.actions_by_seq.reserve(actions.size());
  state.changes_by_seq.reserve(changes.size());
  state.change_seq_by_id.reserve(changes.size());
  state.landed.reserve(changes.size());
  // The order is fixed by what the steps read: actions look up runs, changes look up actions,
  // restore actions and outcomes look up changes, and the last step reads the landings that
  // outcomes recorded. The first error ends the validation, so the order also decides which fault
  // is reported.
  if (base::Error err = ValidateV3Runs(runs, state)) return err;
  if (base::Error err = ValidateV3Actions(actions, state)) return err;
  if (base::Error err = ValidateV3Changes(changes, state)) return err;
  if (base::Error err = ValidateV3RestoreActions(actions, state)) return err;
  if (base::Error err = ValidateV3Outcomes(outcomes, state)) return err;
  return ValidateV3AppliedChangesLanded(changes, state);
}

}  // namespace tolq
