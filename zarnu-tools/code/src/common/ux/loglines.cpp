/*
 * Builds the text of the end-of-call messages and writes the entity extraction records, keeping
 * their wording and field names in one place. The two message functions return a string and log
 * nothing, while each Log function writes one info record to the given logger and passes on the
 * source location it received. Durations go through one rounding helper before they are formatted.
 * Failed scenes reach the log as JSON through the field table of ExtractionFailure.
 */
#include "zarnu-tools/code/src/common/ux/loglines.h"

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tools::ux {

namespace {

// d rounded to the nearest millisecond, halves away from zero.
std::chrono::nanoseconds roundToMillisecond(std::chrono::nanoseconds d) {
  constexpr int64_t kMs = 1000000;
  int64_t n = d.count();
  // The remainder takes the sign of n, so it is made positive here and the conditional terms below
  // put the sign back.
  int64_t r = n % kMs;
  if (r < 0) r = -r;
  int64_t down = n - (n < 0 ? -r : r);
  // 1234567000 ns leaves r = 567000 and down = 1234000000; twice r reaches kMs, so the result is
  // 1235000000. For -1500000 the result is -2000000.
  if (r * 2 >= kMs) down += n < 0 ? -kMs : kMs;
  return std::chrono::nanoseconds(down);
}

}  // namespace

std::string CallEndMessage(const CallEnd& end) {
  // The test is for presence, not value: a cost of zero prints as "$0.000000".
  std::string cost = end.cost_usd ? base::Sprintf("$%.6f", *end.cost_usd) : "unpriced";
  return base::Sprintf(
      "<- %s %s call end (attempt %d): %dB response in %s, finish_reason=%q, tokens=%d+%d, reasoning_tokens=%d, "
      "served_by=%q, cost=%s",
      end.entity_type, end.entity_id, end.attempt, end.response_bytes, roundToMillisecond(end.duration),
      end.finish_reason, end.prompt_tokens, end.completion_tokens, end.reasoning_tokens, end.served_by, cost);
}

std::string CallFailedMessage(std::string_view entity_type, std::string_view entity_id, int64_t attempt,
                              std::chrono::nanoseconds duration, const base::Error& err) {
  return base::Sprintf("<- %s %s call end (attempt %d): FAILED after %s: %v", entity_type, entity_id, attempt,
                       roundToMillisecond(duration), err);
}

const jsonx::RecordDesc& ExtractionFailure::JsonFields() {
  // Built on the first call and never deleted, so the reference stays valid even while other
  // statics are destroyed at exit.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("scene_id", &ExtractionFailure::scene_id),
      jsonx::Field("class", &ExtractionFailure::failure_class),
      jsonx::Field("reason", &ExtractionFailure::reason),
  });
  return *d;
}

void LogExtractionPlan(logging::Logger& log, int64_t total, int64_t to_extract, logging::SourceLocation where) {
  log.Info(kExtractionPlan, {{"total", total}, {"to_extract", to_extract}}, where);
}

void LogExtractionSceneStarted(logging::Logger& log, std::string_view scene_id, int64_t index, int64_t total,
                               logging::SourceLocation where) {
  log.Info(kExtractionSceneStarted, {{"scene_id", scene_id}, {"index", index}, {"total", total}}, where);
}

void LogExtractionProgress(logging::Logger& log, std::string_view scene_id, int64_t index, int64_t total,
                           std::string_view outcome, std::string_view failure, logging::SourceLocation where) {
  std::vector<logging::Field> fields = {
      {"scene_id", scene_id}, {"index", index}, {"total", total}, {"outcome", outcome}};
  // The field is appended last, so leaving it out does not change the order of the others.
  if (!failure.empty()) fields.push_back({"failure", failure});
  log.Info(kExtractionProgress, fields, where);
}

void LogExtractionComplete(logging::Logger& log, int64_t total, int64_t succeeded,
                           const std::vector<ExtractionFailure>& failed, logging::SourceLocation where) {
  log.Info(kExtractionComplete, {{"total", total}, {"succeeded", succeeded}, {"failed", logging::JSON(failed)}}, where);
}

}  // namespace tools::ux
