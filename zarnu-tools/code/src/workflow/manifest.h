// The workflow manifest of a story package (.zarnu/manifest.json, schema
// version 2): one processing job with its stages, per-stage counts and
// per-entity outcomes, and the card summary that condenses them for
// display. Plain values with their JSON form; safe to copy.
//
//   workflow::Manifest m;
//   jsonx::Unmarshal(bytes, &m);
//   m.RecomputeCardSummary();
//   m.card_summary.last_updated = base::FormatRFC3339(base::Now());
#ifndef TOOLS_WORKFLOW_MANIFEST_H_
#define TOOLS_WORKFLOW_MANIFEST_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tolqprotocol/jsonx/fields.h"

namespace tools::workflow {

// The outcome of one entity in a stage: "status", "attempt", and
// "completed_at", "error_class", "last_error" (each left out when empty).
struct EntityRecord {
  std::string status;
  int64_t attempt = 0;
  std::string completed_at;
  std::string error_class;
  std::string last_error;
  static const jsonx::RecordDesc& JsonFields();
};

// One stage: "name", "status" ("succeeded" when done), "succeeded",
// "failed", "total", and "completed_at", "deploy_marker", "entities" (each
// left out when empty).
struct StageRecord {
  std::string name;
  std::string status;
  int64_t succeeded = 0;
  int64_t failed = 0;
  int64_t total = 0;
  std::string completed_at;
  std::string deploy_marker;  // carried unchanged
  std::map<std::string, EntityRecord> entities;
  static const jsonx::RecordDesc& JsonFields();
};

// The condensed view: "stage", "succeeded_total", "failed_total",
// "in_flight_total", "baseline_ready", "is_stale" (true, false or null;
// carried unchanged), "last_updated" (RFC 3339; set by the caller).
struct CardSummary {
  std::string stage;
  int64_t succeeded_total = 0;
  int64_t failed_total = 0;
  int64_t in_flight_total = 0;
  bool baseline_ready = false;
  std::optional<bool> is_stale;
  std::string last_updated;
  static const jsonx::RecordDesc& JsonFields();
};

// "schema_version", "job_id", "started_at", "status", "stages",
// "card_summary".
struct Manifest {
  int64_t schema_version = 0;
  std::string job_id;
  std::string started_at;
  std::string status;                              // only "succeeded" is interpreted here
  std::optional<std::vector<StageRecord>> stages;  // null in a manifest without stages
  CardSummary card_summary;

  // Recomputes the card summary's stage, totals and baseline_ready from the
  // stages and the status; is_stale and last_updated are left as they are.
  // The stage is the last stage whose status is not "succeeded", else (or
  // when that stage's name is empty) the last stage, else "".
  void RecomputeCardSummary();

  static const jsonx::RecordDesc& JsonFields();
};

}  // namespace tools::workflow

#endif  // TOOLS_WORKFLOW_MANIFEST_H_
