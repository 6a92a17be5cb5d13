// LedgerModelDecision is the evidence a ledger action carries when a model
// took the decision: the question the model answered, for which candidate,
// its answer and probability distribution, the inference run, the policy and
// threshold the answer was judged under, and the screenplay spans the
// question was about. This header holds the record, its JSON form and the
// check of the evidence against the question it answers
// (model_decision_question.h); the checks of the decision against its action
// and its inference run are in model_decision_checks.h. A plain value; safe
// to copy and share.
#ifndef TOLQPROTOCOL_LEDGER_MODEL_DECISION_H_
#define TOLQPROTOCOL_LEDGER_MODEL_DECISION_H_

#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "tolqprotocol/ledger/source_span.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

struct ModelDecisionQuestion;

// The answer a model chose, one of its question's options.
using ModelDecisionChoice = std::string;

// How the distribution failure names the positive answer's probability:
// "does not match its same probability" in a model decision, "does not
// match same probability" in a location decision (location_decision.h),
// whose evidence is otherwise checked by the same rules.
enum class DistributionWording { kIts, kBare };

struct LedgerModelDecision {
  // "question", omitted when empty: "kind" for the kind question, empty for
  // the question of the action's target kind.
  std::string question;
  std::string run_id;                           // "runId": the run that produced the answer ("run_" ULID)
  std::string candidate_id;                     // "candidateId": the candidate the model judged
  ModelDecisionChoice choice;                   // "choice": the option the model chose
  std::map<std::string, double> probabilities;  // "probabilities": option -> probability
  std::string provider;                         // "provider": provider that served the decision
  std::string reported_provider;                // "reportedProvider", omitted when empty
  std::string requested_model;                  // "requestedModel": model asked for
  std::string model;                            // "model", omitted when empty: model that answered
  std::string predicate_version;                // "predicateVersion"
  std::string generation_id;                    // "generationId", omitted when empty
  std::string policy_version;                   // "policyVersion"
  double same_threshold = 0;                    // "sameThreshold": pinned threshold, 0 to 1
  double same_probability = 0;                  // "sameProbability": probability of the positive answer
  std::string evidence_assembly_version;        // "evidenceAssemblyVersion"
  std::string primary_report_digest;            // "primaryReportDigest"
  std::string holdout_report_digest;            // "holdoutReportDigest"
  std::string source_hash;                      // "sourceHash": digest of the screenplay the spans point into
  SourceSpan subject;                           // "subject": the span the question is about
  std::vector<SourceSpan> context;              // "context", omitted when empty: further spans shown
  std::vector<SourceSpan> candidate_evidence;   // "candidateEvidence": spans of the candidate
  std::string proposal_digest;                  // "proposalDigest": source digest of the proposal answered

  static const jsonx::RecordDesc& JsonFields();

  // The evidence checked against the question it answers, first failure
  // only, each wrapping ErrNotConform() and naming the question's noun:
  // complete evidence ("incomplete %s model decision evidence"; a text of
  // Unicode White_Space only counts as missing), the
  // distribution's size and its probability of the positive key (the
  // candidate for the kind question) against "sameProbability", the choice
  // present in the distribution, each option's probability in 0 to 1 and not
  // above the choice's, the sum within 0.000001 of 1, and the proposal
  // digest recomputed from "sourceHash", "subject" and "candidateId" when
  // the question has a digest function.
  base::Error Validate(const ModelDecisionQuestion& question,
                       DistributionWording wording = DistributionWording::kIts) const;

  bool operator==(const LedgerModelDecision&) const = default;
};

}  // namespace tolq

#endif  // TOLQPROTOCOL_LEDGER_MODEL_DECISION_H_
