// Inside the scene-read journal: the stored document, the checks every new
// plan and every stored document must pass, and the builders Prepare uses.
// Not part of the package's contract; its own tests and benchmarks use it.
// Every function here is pure and safe from several threads.
#ifndef ZARNUD_INTERNAL_SCENEREAD_DOCUMENT_H_
#define ZARNUD_INTERNAL_SCENEREAD_DOCUMENT_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "base/ulid.h"
#include "synth/record.h"
#include "zarnud/internal/sceneread/records.h"

namespace sceneread::internal {

// One stored record ("Plan", "Summary", "KeyHash"). key_hash is the hash of
// the admission key, empty until admitted.
struct Record {
  Plan plan;
  Summary summary;
  std::string key_hash;
  bool operator==(const Record&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// The whole journal ("Version", always 1; "Records", in order of
// preparation).
struct Document {
  int64_t version = 1;
  std::vector<Record> records;
  bool operator==(const Document&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// The canonical JSON of a value, or an error when it cannot be encoded
// (text that is not UTF-8, a number that is not finite).
base::Result<std::string> Canonical(const Plan& v);
base::Result<std::string> Canonical(const Document& v);

// A text of 1 to 256 bytes, each an ASCII letter, digit, '-', '.', ':' or '_'.
bool safeIdentifier(std::string_view s);
// Exactly 64 lowercase hexadecimal digits.
bool digestValid(std::string_view s);
// "sha256:" followed by a hex digest.
bool engineDigestValid(std::string_view s);

// Gives a planned line its take and media ids (the reused take's, or new
// ones from ids).
base::Result<PlannedLine> allocateLine(const PlannedLine& line, const base::ULIDSource& ids);
// The first summary of a planned line; fails only when the line cannot be
// encoded.
base::Result<LineSummary> summarizeLine(const PlannedLine& line);
// Moves every voice's reference audio into the plan's table, keyed by Hash.
Plan shareReferences(Plan plan);

// The checks of a new plan, after shareReferences and before any id is
// given: ErrInvalidInput or ErrCapacity, the first failure deciding.
base::Error validatePlan(const Options& options, const synth::Instant& now, const Plan& plan);
bool validPlannedLines(const std::vector<PlannedLine>& lines);
bool validRender(const Render& render);
bool validSkipped(const std::vector<SkippedElement>& skipped);
bool validReferences(const Plan& plan);

// The checks of a whole stored document; false on the first failure.
bool validateDocument(const Document& doc, const Options& options);
bool validateAdmissionState(const Record& record);
bool validateRecord(const Record& record);
bool validateStoredLine(bool compact, const PlannedLine& planned, const LineSummary& line);
bool validateLineState(const std::string& record_state, const LineSummary& line);
bool validLineOutcome(const std::string& record_state, const LineSummary& line);
bool validNoWorkOutcome(const LineSummary& line);

// Whether v is one of values.
bool oneOf(std::string_view v, std::initializer_list<std::string_view> values);

// Whether a record in this state keeps its plan in compact form.
bool compactState(std::string_view state);
// The plan without its project, heading, reference audio, renders, reused
// takes and display names.
void compactPlan(Plan& plan);

}  // namespace sceneread::internal

#endif  // ZARNUD_INTERNAL_SCENEREAD_DOCUMENT_H_
