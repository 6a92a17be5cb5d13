/*
 * Binds the members of the four record types to their JSON names. Each JsonFields builds its
 * descriptor on the first call and returns the same one afterwards. A member added to a record
 * needs an entry here too; otherwise equality compares it but the JSON form does not carry it.
 */
#include "tolqprotocol/ledger/presence_runs.h"

#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {

const jsonx::RecordDesc& PresenceAnswer::JsonFields() {
  using A = PresenceAnswer;
  // Provider and model may be left out of the JSON. Such an answer cannot match the non-empty
  // policy of a valid run, so its verdict has to be false.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("sceneId", &A::scene_id),
      jsonx::Field("name", &A::name),
      jsonx::Field("subject", &A::subject),
      jsonx::Field("choice", &A::choice),
      jsonx::Field("probabilities", &A::probabilities),
      jsonx::Field("reportedProvider", &A::reported_provider, jsonx::kOmitEmpty),
      jsonx::Field("model", &A::model, jsonx::kOmitEmpty),
      jsonx::Field("present", &A::present),
  });
  return *d;
}

const jsonx::RecordDesc& PresenceRun::JsonFields() {
  using R = PresenceRun;
  // The provider is not omitted here, unlike in an answer, because Validate refuses a run without
  // one.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("policyVersion", &R::policy_version),
      jsonx::Field("reportedProvider", &R::reported_provider),
      jsonx::Field("build", &R::build),
      jsonx::Field("predicateVersion", &R::predicate_version),
      jsonx::Field("evidenceAssemblyVersion", &R::evidence_assembly_version),
      jsonx::Field("cutoff", &R::cutoff),
      jsonx::Field("primaryReportDigest", &R::primary_report_digest),
      jsonx::Field("holdoutReportDigest", &R::holdout_report_digest),
      jsonx::Field("answers", &R::answers),
  });
  return *d;
}

const jsonx::RecordDesc& ClassificationAnswer::JsonFields() {
  using A = ClassificationAnswer;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("sceneId", &A::scene_id),
      jsonx::Field("subject", &A::subject),
      jsonx::Field("extractedKind", &A::extracted_kind),
      jsonx::Field("choice", &A::choice),
      jsonx::Field("probabilities", &A::probabilities),
  });
  return *d;
}

const jsonx::RecordDesc& ClassificationRun::JsonFields() {
  using R = ClassificationRun;
  // An empty provider is simply left out, and Validate accepts that.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("questionVersion", &R::question_version),
      jsonx::Field("reportedProvider", &R::reported_provider, jsonx::kOmitEmpty),
      jsonx::Field("answers", &R::answers),
  });
  return *d;
}

}  // namespace tolq
