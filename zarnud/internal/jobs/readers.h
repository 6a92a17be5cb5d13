// Readers of the tool's JSON log lines: each takes one line of a child's
// error stream, checks a cheap marker first, decodes the line and tells
// whether it is its kind of line, turning it into a progress record, a log
// line, a refusal or an extraction summary. None reports an error. Plain
// functions and plain records; an AnalysisProgress counts one run and is
// used by one thread.
#ifndef ZARNUD_INTERNAL_JOBS_READERS_H_
#define ZARNUD_INTERNAL_JOBS_READERS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tolqprotocol/jsonx/fields.h"
#include "zarnud/internal/jobs/executor.h"
#include "zarnud/internal/jobs/job.h"

namespace zarnud::jobs {

// Counts one analysis run from its plan, progress and outcome lines.
class AnalysisProgress {
 public:
  // The progress record of an analysis event line, updating the counts.
  std::optional<Progress> Read(const std::string& line);
  // "%d of %d %ss were not analysed" (+ ". First: " and the first error)
  // and the first failure class, when any unit failed.
  std::optional<std::pair<std::string, std::string>> Failure() const;

 private:
  bool planned_ = false;
  int64_t total_ = 0;
  int64_t done_ = 0;
  std::string entity_type_;
  int64_t failed_ = 0;
  std::string first_error_;
  std::string first_class_;
};

// A provider call-usage line: its level and message.
std::optional<std::pair<std::string, std::string>> ParseCallUsage(const std::string& line);

std::optional<Progress> ParseExtractionPlan(const std::string& line);
std::optional<Progress> ParseExtractionProgress(const std::string& line);
std::optional<Progress> ParseExtractionStart(const std::string& line);

struct ExtractionFailure {
  std::string SceneID;       // "scene_id"
  std::string Class;         // "class"
  std::string Reason;        // "reason"
  std::string BudgetSource;  // "budget_source", left out when empty
  static const jsonx::RecordDesc& JsonFields();
};

// The closing line of an entity extraction.
struct ExtractionSummary {
  std::optional<int64_t> Total, Succeeded, CharactersMinted, CharactersRejected, ObjectsProposed, ObjectFailures;
  std::optional<bool> PackageStageRecorded;
  std::optional<std::vector<ExtractionFailure>> Failed;

  // Whether the extraction changed the package, when that is known.
  std::optional<bool> PackageChanged() const;
  // "%d of %d scenes failed: id: reason; ..." when scenes failed.
  std::optional<std::string> FailureReason() const;
  // The object that becomes the job's result.
  std::string Payload() const;
};

std::optional<ExtractionSummary> ParseExtractionSummary(const std::string& line);

// A "not_ready" refusal line as the job's NotReady record.
std::optional<NotReady> ParseRefusal(const std::string& line);

// "stale" when stale, else "current" when analysed, else "none".
std::string AnalysisState(bool analyzed, bool stale);

// A refusal of an import.
struct ImportRefusal {
  std::string Code;
  std::string Message;
  // Whether the code means the conversion service could not be used.
  bool Unavailable() const;
};

std::optional<ImportRefusal> ParseImportRefusal(const std::string& line);

// The job cause of an analysis failure class and of an extraction failure
// class.
std::string CauseFor(const std::string& failure_class);
std::string CauseForExtraction(const std::string& failure_class);

}  // namespace zarnud::jobs

#endif  // ZARNUD_INTERNAL_JOBS_READERS_H_
