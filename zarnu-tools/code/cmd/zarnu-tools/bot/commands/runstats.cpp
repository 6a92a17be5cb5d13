/*
 * Accumulates entity counts, durations, token totals and finish reasons, and renders them as one
 * text block. The record methods and Summary take the same mutex, so a summary never shows half of
 * a record. Maps keyed by string keep the printed lines in byte order whatever the recording
 * order. The two text helpers at the end hold no state and need no lock.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/runstats.h"

#include <cmath>

#include "base/format.h"

namespace tools::botcmd::commands {

void runStats::recordEntityDuration(std::string_view entity_type, std::chrono::nanoseconds d) {
  std::lock_guard<std::mutex> lock(mu_);
  // The map's transparent comparator lets the view be looked up directly; a string is built only
  // for the first entity of a type.
  auto calls = calls_by_type_.find(entity_type);
  if (calls == calls_by_type_.end()) calls = calls_by_type_.emplace(std::string(entity_type), 0).first;
  ++calls->second;
  auto total = duration_by_type_.find(entity_type);
  if (total == duration_by_type_.end()) {
    total = duration_by_type_.emplace(std::string(entity_type), std::chrono::nanoseconds::zero()).first;
  }
  total->second += d;
}

void runStats::recordCall(int64_t prompt_tokens, int64_t completion_tokens, std::string_view finish_reason) {
  std::lock_guard<std::mutex> lock(mu_);
  prompt_tokens_ += prompt_tokens;
  completion_tokens_ += completion_tokens;
  // The tokens above are already counted, so a call without a reason still adds to the totals.
  if (finish_reason.empty()) return;
  auto it = finish_reasons_.find(finish_reason);
  if (it == finish_reasons_.end()) it = finish_reasons_.emplace(std::string(finish_reason), 0).first;
  ++it->second;
}

std::string runStats::Summary() const {
  std::lock_guard<std::mutex> lock(mu_);
  int64_t calls = 0;
  for (const auto& [type, n] : calls_by_type_) calls += n;
  // The count comes from entities, not provider calls, so recorded tokens alone give an empty
  // text.
  if (calls == 0) return "";
  std::string text = base::Sprintf("Run summary: %d calls", calls);
  if (prompt_tokens_ > 0 || completion_tokens_ > 0) {
    text += base::Sprintf(", %d prompt + %d completion tokens", prompt_tokens_, completion_tokens_);
  }
  text += "\n";
  for (const auto& [type, n] : calls_by_type_) {
    auto total = duration_by_type_.find(type);
    std::chrono::nanoseconds d = total == duration_by_type_.end() ? std::chrono::nanoseconds::zero() : total->second;
    text += base::Sprintf("  %s: %d calls, %s total\n", type, n, roundedMillis(d));
  }
  if (!finish_reasons_.empty()) {
    text += "  finish reasons:";
    for (const auto& [reason, n] : finish_reasons_) text += base::Sprintf(" %s=%d", reason, n);
    text += "\n";
  }
  return text;
}

std::string costText(const std::optional<double>& cost) {
  if (!cost) return "unpriced";
  return base::Sprintf("$%.6f", *cost);
}

std::string roundedMillis(std::chrono::nanoseconds d) {
  // Halves round away from zero, as a duration's Round does.
  const int64_t ms = 1000000;
  int64_t n = d.count();
  // Division truncates toward zero and the remainder takes the dividend's sign, hence the two
  // separate tests: -1500000 gives q -1 and r -500000, which becomes -2.
  int64_t q = n / ms, r = n % ms;
  if (r >= ms / 2) ++q;
  if (r <= -ms / 2) --q;
  return base::FormatDuration(std::chrono::milliseconds(q));
}

}  // namespace tools::botcmd::commands
