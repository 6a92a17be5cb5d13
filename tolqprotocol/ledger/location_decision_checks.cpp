/*
 * Runs the location checks by turning the decision into a general model decision and handing it to
 * the shared checks with the location question. The entry point for an action first compares
 * decision, action and proposal, then goes through evidence, verdict and run, and stops at the
 * first failure. Each step converts the decision afresh, so no state is kept between them.
 */
#include "tolqprotocol/ledger/location_decision_checks.h"

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/ledger/model_decision_checks.h"
#include "tolqprotocol/ledger/model_decision_question.h"

namespace tolq {

namespace {

// The lookup's pointer is dereferenced at once, so the table of questions has to keep an entry for
// "location".
const ModelDecisionQuestion& locationQuestion() { return *ModelDecisionQuestionFor("", "location"); }

}  // namespace

// A field added to the location decision has to be copied here too, or the shared checks never see
// it.
LedgerModelDecision LocationDecisionAsModelDecision(const LedgerLocationDecision& d) {
  LedgerModelDecision m;
  m.run_id = d.run_id;
  m.candidate_id = d.candidate_location_id;
  m.choice = d.choice;
  m.probabilities = d.probabilities;
  m.provider = d.provider;
  m.reported_provider = d.reported_provider;
  m.requested_model = d.requested_model;
  m.model = d.model;
  m.predicate_version = d.predicate_version;
  m.generation_id = d.generation_id;
  m.policy_version = d.policy_version;
  m.same_threshold = d.same_threshold;
  m.same_probability = d.same_probability;
  m.evidence_assembly_version = d.evidence_assembly_version;
  m.primary_report_digest = d.primary_report_digest;
  m.holdout_report_digest = d.holdout_report_digest;
  m.source_hash = d.source_hash;
  m.subject = d.subject;
  m.context = d.context;
  m.candidate_evidence = d.candidate_evidence;
  m.proposal_digest = d.proposal_digest;
  return m;
}

base::Error validateV3LocationDecision(const LedgerRunsByID& runs, const LedgerAction& a) {
  if (!a.location_decision) return base::Error();
  const LedgerLocationDecision& d = *a.location_decision;
  // The test of a.proposal has to stay ahead of the reads through it, as the && chain stops there
  // when the action has no proposal.
  const bool answers_own_proposal = a.actor_type == "model" &&
                                    (a.kind == "accept" || a.kind == "refuse" || a.kind == "unresolved") &&
                                    a.target.kind == "location" && a.proposal && a.proposal->kind == "location" &&
                                    a.proposal->id == a.target.id && d.proposal_digest == a.proposal->source_digest;
  if (!answers_own_proposal) return Nonconform("v3 action %d has mismatched location decision proposal", a.seq);
  // Evidence comes before the verdict, so the threshold comparison only meets numbers already
  // found finite and within [0, 1].
  if (base::Error err = validateLocationDecision(d)) return err;
  if (base::Error err = validateLocationDecisionVerdict(d, a.kind)) return err;
  // An unknown run id falls back to this empty run, whose id cannot equal the one the evidence
  // check has just accepted, so the run check reports it like any other mismatch. Being static, it
  // can be bound by reference without a copy.
  static const LedgerRun kNoRun;
  auto run = runs.find(d.run_id);
  return validateLocationDecisionRun(d, a.seq, run == runs.end() ? kNoRun : *run->second);
}

base::Error validateLocationDecision(const LedgerLocationDecision& decision) {
  return LocationDecisionAsModelDecision(decision).Validate(locationQuestion(), DistributionWording::kBare);
}

base::Error validateLocationDecisionVerdict(const LedgerLocationDecision& decision, std::string_view action_kind) {
  return ValidateModelDecisionVerdict(LocationDecisionAsModelDecision(decision), action_kind, locationQuestion());
}

base::Error validateLocationDecisionRun(const LedgerLocationDecision& decision, int64_t action_seq,
                                        const LedgerRun& run) {
  return ValidateModelDecisionRun(LocationDecisionAsModelDecision(decision), action_seq, locationQuestion(), run);
}

}  // namespace tolq
