// The logger lines of the JSON log stream that another program reads: the
// end-of-call line of every model call and the four entity extraction
// messages. The daemon finds them by their texts and field names, so those
// stay exactly as written here. The analysis commands log them through
// their own loggers; these functions only give them their shape. Pure or
// as thread-safe as the logger they are given.
//
//   log.Info(tools::ux::CallEndMessage(end));  // "<- scene scene_01… call end (attempt 1): …"
//   tools::ux::LogExtractionPlan(log, 12, 9);
#ifndef TOOLS_COMMON_UX_LOGLINES_H_
#define TOOLS_COMMON_UX_LOGLINES_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tolqprotocol/jsonx/fields.h"
#include "zarnu-tools/code/src/common/logging/logger.h"

namespace tools::ux {

// What every end-of-call message holds; the daemon takes a logger line as a
// call's usage line when its message begins "<- " and holds this.
inline constexpr std::string_view kCallEndMarker = " call end (";

// The end of one successful model call.
struct CallEnd {
  std::string entity_type;
  std::string entity_id;
  int64_t attempt = 0;
  int64_t response_bytes = 0;
  std::chrono::nanoseconds duration{0};
  std::string finish_reason;
  int64_t prompt_tokens = 0;
  int64_t completion_tokens = 0;
  int64_t reasoning_tokens = 0;
  std::string served_by;
  std::optional<double> cost_usd;  // absent when the call is not priced
};

// "<- %s %s call end (attempt %d): %dB response in %s, finish_reason=%q,
// tokens=%d+%d, reasoning_tokens=%d, served_by=%q, cost=%s", the duration
// rounded to the millisecond and the cost as "$%.6f" or "unpriced". Logged at
// info level.
std::string CallEndMessage(const CallEnd& end);

// "<- %s %s call end (attempt %d): FAILED after %s: %v", the duration rounded
// to the millisecond. Logged at error level.
std::string CallFailedMessage(std::string_view entity_type, std::string_view entity_id, int64_t attempt,
                              std::chrono::nanoseconds duration, const base::Error& err);

// The messages of entity extraction, matched by the daemon exactly. The
// Log functions below report their caller's position as the record's caller.
inline constexpr std::string_view kExtractionPlan = "entity extraction plan";
inline constexpr std::string_view kExtractionSceneStarted = "entity extraction scene started";
inline constexpr std::string_view kExtractionProgress = "entity extraction progress";
inline constexpr std::string_view kExtractionComplete = "entity extraction complete";

// One failed scene of a finished extraction run.
struct ExtractionFailure {
  std::string scene_id;
  std::string failure_class;  // written as "class"
  std::string reason;

  static const jsonx::RecordDesc& JsonFields();
};

// Info "entity extraction plan" with total and to_extract, once before the
// first scene.
void LogExtractionPlan(logging::Logger& log, int64_t total, int64_t to_extract,
                       logging::SourceLocation where = logging::SourceLocation::current());
// Info "entity extraction scene started" with scene_id, index (1-based) and
// total, before each scene.
void LogExtractionSceneStarted(logging::Logger& log, std::string_view scene_id, int64_t index, int64_t total,
                               logging::SourceLocation where = logging::SourceLocation::current());
// Info "entity extraction progress" with scene_id, index, total, outcome
// ("extracted", "skipped" or "failed") and failure when it is not empty.
void LogExtractionProgress(logging::Logger& log, std::string_view scene_id, int64_t index, int64_t total,
                           std::string_view outcome, std::string_view failure,
                           logging::SourceLocation where = logging::SourceLocation::current());
// Info "entity extraction complete" with total, succeeded (published plus
// already extracted) and failed, the list of failed scenes.
void LogExtractionComplete(logging::Logger& log, int64_t total, int64_t succeeded,
                           const std::vector<ExtractionFailure>& failed,
                           logging::SourceLocation where = logging::SourceLocation::current());

}  // namespace tools::ux

#endif  // TOOLS_COMMON_UX_LOGLINES_H_
