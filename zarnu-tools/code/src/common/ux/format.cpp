/*
 * Builds status lines, a progress bar and a summary as strings and prints nothing itself. Each
 * styled piece goes through Render on its own, so the spaces, counts and values between them stay
 * plain. ProgressWithElapsed puts its line together from Progress, FormatElapsed and Muted.
 */
#include "zarnu-tools/code/src/common/ux/format.h"

#include <algorithm>

#include "base/format.h"
#include "zarnu-tools/code/src/common/ux/style.h"

namespace tools::ux {

namespace {

constexpr int64_t kBarCells = 24;

}  // namespace

std::string Success(std::string_view text) { return kSuccessStyle.Render("✓ " + std::string(text)); }

std::string Warning(std::string_view text) { return kWarningStyle.Render("! " + std::string(text)); }

std::string Error(std::string_view text) { return kErrorStyle.Render("✗ " + std::string(text)); }

std::string Muted(std::string_view text) { return kMutedStyle.Render(text); }

std::string FormatElapsed(std::chrono::nanoseconds elapsed) {
  // The cast cuts toward zero, so 59.9 seconds give 59 and half a second below zero gives 0.
  int64_t seconds = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  if (seconds < 60) return base::Sprintf("%ds", seconds);
  if (seconds < 3600) return base::Sprintf("%dm%02ds", seconds / 60, seconds % 60);
  // Hours are not turned into days: 90061 seconds are 25 hours with 61 seconds left, shown as
  // 25h01m01s.
  return base::Sprintf("%dh%02dm%02ds", seconds / 3600, seconds % 3600 / 60, seconds % 60);
}

std::string Progress(std::string_view label, int64_t current, int64_t total) {
  // Keeps the division below from a zero divisor, and clamp from an upper bound under its lower
  // one.
  if (total <= 0) total = 1;
  current = std::clamp<int64_t>(current, 0, total);
  const double ratio = static_cast<double>(current) / static_cast<double>(total);
  // For 1 of 7 the ratio times 24 is about 3.43, so 3 cells are filled, and the percentage is 14.
  const int64_t filled = std::min<int64_t>(kBarCells, static_cast<int64_t>(ratio * kBarCells));
  const int64_t percent = static_cast<int64_t>(ratio * 100);
  std::string bar;
  for (int64_t i = 0; i < kBarCells; ++i) bar += i < filled ? "█" : "░";
  return kLabelStyle.Render(std::string(label) + ":") + " " + kBarStyle.Render(bar) +
         base::Sprintf(" %d/%d (%d%%)", current, total, percent);
}

std::string ProgressWithElapsed(std::string_view label, int64_t current, int64_t total,
                                std::chrono::nanoseconds elapsed) {
  std::string line = Progress(label, current, total);
  if (elapsed > std::chrono::nanoseconds::zero()) line += " " + Muted("· " + FormatElapsed(elapsed));
  return line;
}

std::string Summary(std::string_view title, const std::vector<Metric>& metrics) {
  std::string out = kTitleStyle.Render(title) + "\n";
  for (const Metric& m : metrics) out += "  " + kLabelStyle.Render(m.label + ":") + " " + m.value + "\n";
  while (!out.empty() && out.back() == '\n') out.pop_back();
  // Newlines at the end of the last value are gone too, not just the one the loop added.
  return out;
}

}  // namespace tools::ux
