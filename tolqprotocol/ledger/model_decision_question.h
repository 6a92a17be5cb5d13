// The four questions a model may answer when it decides a ledger action:
// the kind question (is the item a character, a place, an object or none?)
// and the pairwise questions of locations, objects and relations. Each says
// which options the model's distribution holds, which answer supports an
// acceptance and which a refusal, what a candidate looks like and how the
// proposal's source digest is recomputed from the decision's evidence. The
// table is built on first use and never changes; safe from several threads.
//
//   const tolq::ModelDecisionQuestion* q =
//       tolq::ModelDecisionQuestionFor(decision.question, action.target.kind);
//   if (q == nullptr) ... the decision answers no question of this target
#ifndef TOLQPROTOCOL_LEDGER_MODEL_DECISION_QUESTION_H_
#define TOLQPROTOCOL_LEDGER_MODEL_DECISION_QUESTION_H_

#include <string_view>
#include <vector>

#include "base/result.h"
#include "tolqprotocol/ledger/proposal_digests.h"
#include "tolqprotocol/ledger/source_span.h"

namespace tolq {

struct ModelDecisionQuestion {
  std::string_view noun;                   // the word used in messages
  std::string_view positive;               // the answer that supports an acceptance; empty for the kind question
  std::vector<std::string_view> options;   // every answer, in order: the keys of the distribution
  std::vector<std::string_view> distinct;  // the answers that support a refusal
  std::string_view distinct_noun;          // the word for those answers in messages
  // Whether a candidate identifier has the question's form.
  bool (*valid_candidate)(std::string_view candidate) = nullptr;
  // Recomputes the proposal's digests from the decision's source hash,
  // subject span and candidate; null when the question has none (relation).
  base::Result<ProposalDigestPair> (*digest)(std::string_view source_hash, const SourceSpan& subject,
                                             std::string_view candidate) = nullptr;
  bool retype = false;  // true only for the kind question
};

// The question a decision answers: for an empty question the row of the
// target kind ("location", "identity" or "relation"); for "kind" the kind
// question, on the target kinds "entity", "identity", "location" and
// "reference" only; otherwise null.
const ModelDecisionQuestion* ModelDecisionQuestionFor(std::string_view question, std::string_view target_kind);

}  // namespace tolq

#endif  // TOLQPROTOCOL_LEDGER_MODEL_DECISION_QUESTION_H_
