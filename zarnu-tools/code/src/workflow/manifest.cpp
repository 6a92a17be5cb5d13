/*
 * Condenses a manifest's stages into its card summary and tells jsonx how each record maps to
 * JSON. The descriptors nest: the manifest's reaches the stages and the card, and a stage's
 * reaches its entities. Key names, their order and the omit flags shape the stored text, which the
 * round-trip test compares exactly.
 */
#include "zarnu-tools/code/src/workflow/manifest.h"

#include "tolqprotocol/jsonx/jsonx.h"

namespace tools::workflow {

using jsonx::Field;
using jsonx::kOmitEmpty;

void Manifest::RecomputeCardSummary() {
  int64_t succeeded = 0, failed = 0, in_flight = 0;
  std::string unfinished;
  // Stands in for null stages; both operands below are lvalues, so no vector is copied.
  const std::vector<StageRecord> none;
  const std::vector<StageRecord>& all = stages ? *stages : none;
  for (const StageRecord& s : all) {
    succeeded += s.succeeded;
    failed += s.failed;
    // Negative when a stage is over-counted: 10 - 7 - 5 = -2. Skipping it keeps it from cancelling
    // another stage's open entities.
    int64_t open = s.total - s.succeeded - s.failed;
    if (open > 0) in_flight += open;
    // Each later unfinished stage overwrites the earlier one, even with an empty name, which then
    // selects the last stage below.
    if (s.status != "succeeded") unfinished = s.name;
  }
  if (unfinished.empty() && !all.empty()) unfinished = all.back().name;
  card_summary.stage = unfinished;
  card_summary.succeeded_total = succeeded;
  card_summary.failed_total = failed;
  card_summary.in_flight_total = in_flight;
  // Depends on the job's status alone, so a succeeded job without stages is ready.
  card_summary.baseline_ready = status == "succeeded";
}

const jsonx::RecordDesc& EntityRecord::JsonFields() {
  // Built on the first call and never freed, so the returned reference stays valid until the
  // process ends.
  static const auto* d = new jsonx::RecordDesc({
      Field("status", &EntityRecord::status),
      Field("attempt", &EntityRecord::attempt),
      Field("completed_at", &EntityRecord::completed_at, kOmitEmpty),
      Field("error_class", &EntityRecord::error_class, kOmitEmpty),
      Field("last_error", &EntityRecord::last_error, kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& StageRecord::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("name", &StageRecord::name),
      Field("status", &StageRecord::status),
      Field("succeeded", &StageRecord::succeeded),
      Field("failed", &StageRecord::failed),
      Field("total", &StageRecord::total),
      Field("completed_at", &StageRecord::completed_at, kOmitEmpty),
      Field("deploy_marker", &StageRecord::deploy_marker, kOmitEmpty),
      Field("entities", &StageRecord::entities, kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& CardSummary::JsonFields() {
  // Without an omit flag, an unset is_stale is written as null.
  static const auto* d = new jsonx::RecordDesc({
      Field("stage", &CardSummary::stage),
      Field("succeeded_total", &CardSummary::succeeded_total),
      Field("failed_total", &CardSummary::failed_total),
      Field("in_flight_total", &CardSummary::in_flight_total),
      Field("baseline_ready", &CardSummary::baseline_ready),
      Field("is_stale", &CardSummary::is_stale),
      Field("last_updated", &CardSummary::last_updated),
  });
  return *d;
}

const jsonx::RecordDesc& Manifest::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("schema_version", &Manifest::schema_version),
      Field("job_id", &Manifest::job_id),
      Field("started_at", &Manifest::started_at),
      Field("status", &Manifest::status),
      Field("stages", &Manifest::stages),
      Field("card_summary", &Manifest::card_summary),
  });
  return *d;
}

}  // namespace tools::workflow
