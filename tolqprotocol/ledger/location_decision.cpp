/*
 * Ties each member of the decision to its JSON key through a table of member pointers, from which
 * jsonx both writes and reads the record. A member left out of the table would be lost on a save,
 * and the order of the rows shows in the written text.
 */
#include "tolqprotocol/ledger/location_decision.h"

#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {

const jsonx::RecordDesc& LedgerLocationDecision::JsonFields() {
  using D = LedgerLocationDecision;
  // Built on the first call, which C++ makes thread-safe, and never deleted, so the reference
  // returned stays valid even while other static objects are being destroyed at exit.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("runId", &D::run_id),
      jsonx::Field("candidateLocationId", &D::candidate_location_id),
      jsonx::Field("choice", &D::choice),
      jsonx::Field("probabilities", &D::probabilities),
      jsonx::Field("provider", &D::provider),
      jsonx::Field("reportedProvider", &D::reported_provider, jsonx::kOmitEmpty),
      jsonx::Field("requestedModel", &D::requested_model),
      jsonx::Field("model", &D::model, jsonx::kOmitEmpty),
      jsonx::Field("predicateVersion", &D::predicate_version),
      jsonx::Field("generationId", &D::generation_id, jsonx::kOmitEmpty),
      jsonx::Field("policyVersion", &D::policy_version),
      jsonx::Field("sameThreshold", &D::same_threshold),
      jsonx::Field("sameProbability", &D::same_probability),
      jsonx::Field("evidenceAssemblyVersion", &D::evidence_assembly_version),
      jsonx::Field("primaryReportDigest", &D::primary_report_digest),
      jsonx::Field("holdoutReportDigest", &D::holdout_report_digest),
      jsonx::Field("sourceHash", &D::source_hash),
      jsonx::Field("subject", &D::subject),
      jsonx::Field("context", &D::context, jsonx::kOmitEmpty),
      jsonx::Field("candidateEvidence", &D::candidate_evidence),
      jsonx::Field("proposalDigest", &D::proposal_digest),
  });
  return *d;
}

}  // namespace tolq
