// The checks of a model's decision against the ledger action that carries it
// and against the inference run it names; LedgerModelDecision::Validate
// (model_decision.h) checks the evidence itself. Each returns the first
// failure as an error wrapping ErrNotConform(), with the question's noun in
// its sentence. Pure functions; safe from several threads.
//
//   if (base::Error err = decision.Validate(*q)) return err;
//   if (base::Error err = tolq::ValidateModelDecisionVerdict(decision, action.kind, *q)) return err;
//   if (base::Error err = tolq::ValidateModelDecisionRun(decision, action.seq, *q, run)) return err;
#ifndef TOLQPROTOCOL_LEDGER_MODEL_DECISION_CHECKS_H_
#define TOLQPROTOCOL_LEDGER_MODEL_DECISION_CHECKS_H_

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "tolqprotocol/ledger/ledger_records.h"
#include "tolqprotocol/ledger/model_decision.h"
#include "tolqprotocol/ledger/model_decision_question.h"

namespace tolq {

// Whether the answer supports the action. The kind question supports only a
// "refuse" whose choice is the candidate kind with "sameProbability" at least
// "sameThreshold". The other questions: "accept" needs the positive choice at
// or above the threshold, "refuse" one of the distinct choices (no threshold),
// "unresolved" always passes, and any other action kind fails.
base::Error ValidateModelDecisionVerdict(const LedgerModelDecision& decision, std::string_view action_kind,
                                         const ModelDecisionQuestion& question);

// Whether run is the earlier inference run the decision names: its "id" is
// "runId", its "seq" is below action_seq, its "provider" is the decision's
// and its "model" is the decision's "model" (its "requestedModel" when
// "model" is empty). A caller whose ledger has no such run passes an empty
// LedgerRun.
base::Error ValidateModelDecisionRun(const LedgerModelDecision& decision, int64_t action_seq,
                                     const ModelDecisionQuestion& question, const LedgerRun& run);

}  // namespace tolq

#endif  // TOLQPROTOCOL_LEDGER_MODEL_DECISION_CHECKS_H_
