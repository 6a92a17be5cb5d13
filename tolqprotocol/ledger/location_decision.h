// LedgerLocationDecision is the evidence a ledger action carries (member
// "locationDecision") when a language model decided whether a location
// mention in the screenplay is the same place as an existing location: the
// model's distribution over "same", "related", "neither" and "unresolved",
// the run, provider and model that produced it, the versions of the
// predicate, policy and evidence assembly, and the digests that tie it to
// its evidence. Its checks against the action and the ledger's runs are in
// location_decision_checks.h. A plain value; safe to copy and share.
#ifndef TOLQPROTOCOL_LEDGER_LOCATION_DECISION_H_
#define TOLQPROTOCOL_LEDGER_LOCATION_DECISION_H_

#include <map>
#include <string>
#include <vector>

#include "tolqprotocol/ledger/source_span.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// "same", "related", "neither" or "unresolved".
using LocationDecisionChoice = std::string;

struct LedgerLocationDecision {
  std::string run_id;                           // "runId": the inference run ("run_" ULID)
  std::string candidate_location_id;            // "candidateLocationId": the existing location proposed
  LocationDecisionChoice choice;                // "choice": the model's answer
  std::map<std::string, double> probabilities;  // "probabilities": answer -> probability
  std::string provider;                         // "provider": provider that served the run
  std::string reported_provider;                // "reportedProvider", omitted when empty
  std::string requested_model;                  // "requestedModel": model asked for
  std::string model;                            // "model", omitted when empty: model that answered
  std::string predicate_version;                // "predicateVersion": version of the same-place question
  std::string generation_id;                    // "generationId", omitted when empty
  std::string policy_version;                   // "policyVersion"
  double same_threshold = 0;                    // "sameThreshold": what "same" must reach to bind
  double same_probability = 0;                  // "sameProbability": the distribution's "same"
  std::string evidence_assembly_version;        // "evidenceAssemblyVersion"
  std::string primary_report_digest;            // "primaryReportDigest"
  std::string holdout_report_digest;            // "holdoutReportDigest"
  std::string source_hash;                      // "sourceHash": digest of the screenplay source
  SourceSpan subject;                           // "subject": the mention being decided
  std::vector<SourceSpan> context;              // "context", omitted when empty: lines shown around it
  std::vector<SourceSpan> candidate_evidence;   // "candidateEvidence": lines that evidence the candidate
  std::string proposal_digest;                  // "proposalDigest": source digest of the proposal decided

  static const jsonx::RecordDesc& JsonFields();
  bool operator==(const LedgerLocationDecision&) const = default;
};

}  // namespace tolq

#endif  // TOLQPROTOCOL_LEDGER_LOCATION_DECISION_H_
