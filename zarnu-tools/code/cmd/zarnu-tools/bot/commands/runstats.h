// The statistics of one analysis run: how many entities of each type were
// analysed and how long they took, and the tokens and finish reasons of the
// provider calls made on the way. Summary renders them as the run summary the
// runs print under --verbose. One lock guards every field for the whole of
// each operation, so one record is shared by every thread of a run.
//
//   auto stats = std::make_shared<runStats>();
//   stats->recordEntityDuration("scene", std::chrono::milliseconds(4200));
//   stats->recordCall(1200, 300, "stop");
//   stats->Summary();  // "Run summary: 1 calls, 1200 prompt + 300 completion tokens\n  scene: ..."
#ifndef TOOLS_BOTCMD_COMMANDS_RUNSTATS_H_
#define TOOLS_BOTCMD_COMMANDS_RUNSTATS_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tools::botcmd::commands {

class runStats {
 public:
  // Adds one analysed entity of the type and its time.
  void recordEntityDuration(std::string_view entity_type, std::chrono::nanoseconds d);
  // Adds one provider call's tokens and, when not empty, its finish reason.
  void recordCall(int64_t prompt_tokens, int64_t completion_tokens, std::string_view finish_reason);
  // "Run summary: %d calls" (the analysed entities), ", %d prompt + %d
  // completion tokens" when either is above zero, one line per entity type
  // in byte order ("  %s: %d calls, %s total"), and "  finish reasons:" with
  // " %s=%d" per reason in byte order when any was recorded; each line ends
  // with a newline. Empty when no entity was recorded.
  std::string Summary() const;

 private:
  mutable std::mutex mu_;
  int64_t prompt_tokens_ = 0;
  int64_t completion_tokens_ = 0;
  std::map<std::string, int64_t, std::less<>> finish_reasons_;
  std::map<std::string, int64_t, std::less<>> calls_by_type_;
  std::map<std::string, std::chrono::nanoseconds, std::less<>> duration_by_type_;
};

// The cost column of the call-end line: "unpriced" without a cost, else "$"
// and the cost with six decimals ("$0.004210").
std::string costText(const std::optional<double>& cost);

// A duration rounded to the nearest millisecond, in the notation 1h2m3.5s,
// 850ms, 0s.
std::string roundedMillis(std::chrono::nanoseconds d);

}  // namespace tools::botcmd::commands

#endif  // TOOLS_BOTCMD_COMMANDS_RUNSTATS_H_
