// The answers a stage-one inference run records in its ledger entry: a
// PresenceRun (was the named entity really present at this occurrence?) or a
// ClassificationRun (is the extracted item a character, a place, an object or
// none of them?), each with the per-call answers of the decision model. This
// header holds the records, their JSON form and their checks, which the
// ledger's validation runs for every run that carries one (the checks are
// defined in presence_run_checks.cpp). Plain values; safe to copy and share.
#ifndef TOLQPROTOCOL_LEDGER_PRESENCE_RUNS_H_
#define TOLQPROTOCOL_LEDGER_PRESENCE_RUNS_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "tolqprotocol/ledger/source_span.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// One answered presence call. Every member is always written unless marked.
struct PresenceAnswer {
  std::string scene_id;                         // "sceneId": the scene asked about
  std::string name;                             // "name": the entity name asked about
  SourceSpan subject;                           // "subject": the occurrence asked about
  std::string choice;                           // "choice": the option the model chose
  std::map<std::string, double> probabilities;  // "probabilities": option -> probability
  std::string reported_provider;                // "reportedProvider", omitted when empty
  std::string model;                            // "model", omitted when empty: build that answered
  bool present = false;                         // "present": the system's verdict

  static const jsonx::RecordDesc& JsonFields();
  bool operator==(const PresenceAnswer&) const = default;
};

// A batch of presence calls judged under one measured decision policy.
struct PresenceRun {
  std::string policy_version;             // "policyVersion"
  std::string reported_provider;          // "reportedProvider": provider the policy was measured on
  std::string build;                      // "build": model build the policy was measured on
  std::string predicate_version;          // "predicateVersion"
  std::string evidence_assembly_version;  // "evidenceAssemblyVersion"
  double cutoff = 0;                      // "cutoff": threshold of "present", 0 to 1
  std::string primary_report_digest;      // "primaryReportDigest"
  std::string holdout_report_digest;      // "holdoutReportDigest"
  std::vector<PresenceAnswer> answers;    // "answers": one per answered call, always written

  static const jsonx::RecordDesc& JsonFields();

  // The run checked given its ledger entry's call count, wrapping
  // ErrNotConform(): the seven policy strings non-empty and "cutoff" in 0 to
  // 1 ("presence run lacks its policy"), no more answers than calls
  // ("presence run holds %d answers for %d calls"), then each answer in
  // order through ValidateAnswer ("presence answer %d: %v", position from 0).
  base::Error Validate(int64_t calls) const;

  // One answer checked against this run's policy; a plain error without the
  // sentinel: "no scene, name or line", "choice %q is absent from its
  // distribution", "probability %v outside 0–1", "probabilities sum to %v"
  // (beyond 0.000001 from 1) or "present=%v contradicts its evidence" (the
  // verdict must be true exactly when "present" was chosen at or above the
  // cutoff by the provider and build the policy was measured on).
  base::Error ValidateAnswer(const PresenceAnswer& answer) const;
  bool operator==(const PresenceRun&) const = default;
};

// One answered classification call; every member is always written.
struct ClassificationAnswer {
  std::string scene_id;                         // "sceneId"
  SourceSpan subject;                           // "subject": the item's occurrence
  std::string extracted_kind;                   // "extractedKind": "character", "place" or "object"
  std::string choice;                           // "choice": "character", "place", "object" or "none"
  std::map<std::string, double> probabilities;  // "probabilities": class -> probability

  static const jsonx::RecordDesc& JsonFields();

  // A plain error without the sentinel: "no scene, line or phrase",
  // "extracted kind %q is not character, place or object", "choice %q is not
  // character, place, object or none", "choice %q is absent from its
  // distribution", "probability %v outside 0–1", or "probabilities sum to %v"
  // when the sum as a percentage, rounded half away from zero, is outside 98
  // to 102.
  base::Error Validate() const;
  bool operator==(const ClassificationAnswer&) const = default;
};

// A batch of classification calls.
struct ClassificationRun {
  std::string question_version;               // "questionVersion"
  std::string reported_provider;              // "reportedProvider", omitted when empty
  std::vector<ClassificationAnswer> answers;  // "answers", always written

  static const jsonx::RecordDesc& JsonFields();

  // Wrapping ErrNotConform(): "classification run lacks its question
  // version", or the first failing answer as "classification answer %d: %v"
  // (position from 0). The answers are not counted against the calls.
  base::Error Validate() const;
  bool operator==(const ClassificationRun&) const = default;
};

}  // namespace tolq

#endif  // TOLQPROTOCOL_LEDGER_PRESENCE_RUNS_H_
