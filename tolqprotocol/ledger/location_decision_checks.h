// The checks of a location decision (location_decision.h) that the v3 rules
// of the ledger run for every action, after its shape check and beside the
// model-decision checks: that the action is the model's answer to its own
// location proposal, that the evidence is complete and its distribution
// sound, that the verdict follows from the choice, and that an earlier run
// of the same provider and model produced it. Every failure wraps
// ErrNotConform(). Pure functions; safe from several threads.
//
//   if (base::Error err = tolq::validateV3LocationDecision(runs_by_id, action)) return err;
#ifndef TOLQPROTOCOL_LEDGER_LOCATION_DECISION_CHECKS_H_
#define TOLQPROTOCOL_LEDGER_LOCATION_DECISION_CHECKS_H_

#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "base/error.h"
#include "tolqprotocol/ledger/ledger_records.h"
#include "tolqprotocol/ledger/location_decision.h"
#include "tolqprotocol/ledger/model_decision.h"

namespace tolq {

// The model decision of the location question with the same evidence: no
// question, the candidate location as the candidate. The checks below are
// the model decision's on this form.
LedgerModelDecision LocationDecisionAsModelDecision(const LedgerLocationDecision& decision);

// The ledger's runs by their id.
using LedgerRunsByID = std::unordered_map<std::string_view, const LedgerRun*>;

// No error for an action without a location decision. Otherwise the action
// must be a model's "accept", "refuse" or "unresolved" of a "location"
// target whose "location" proposal has the target's id and the decision's
// proposal digest as its source digest ("v3 action %d has mismatched
// location decision proposal"); then validateLocationDecision,
// validateLocationDecisionVerdict and validateLocationDecisionRun with the
// run listed under the decision's run id, the first failure returned.
base::Error validateV3LocationDecision(const LedgerRunsByID& runs, const LedgerAction& action);

// The evidence: "incomplete location model decision evidence" (run and
// candidate ids, a known choice, non-blank provider, requested model and
// versions, four well-formed digests, candidate evidence, threshold and
// probability finite within [0, 1]); "location model distribution does not
// match same probability" (four entries, "same" exactly the probability);
// "location model choice is absent from its distribution"; "invalid
// location model probability for %s" (each answer in order: present, within
// [0, 1], not above the choice's); "location model probabilities do not sum
// to one" (within 1e-6); "location model proposal does not match its source
// span and candidate" (the digest recomputed from the source hash, subject
// and candidate).
base::Error validateLocationDecision(const LedgerLocationDecision& decision);

// Whether the answer supports the action kind: "accept" needs "same" at or
// above the threshold, "refuse" "related" or "neither", "unresolved" always
// passes; any other kind is "invalid location model decision action".
base::Error validateLocationDecisionVerdict(const LedgerLocationDecision& decision, std::string_view action_kind);

// Whether run is the decision's earlier run: its id, a seq below
// action_seq, the decision's provider and its model (the requested model
// when "model" is empty); "location model decision has no matching earlier
// inference run" otherwise. A run the ledger lacks is passed as an empty
// LedgerRun.
base::Error validateLocationDecisionRun(const LedgerLocationDecision& decision, int64_t action_seq,
                                        const LedgerRun& run);

}  // namespace tolq

#endif  // TOLQPROTOCOL_LEDGER_LOCATION_DECISION_CHECKS_H_
