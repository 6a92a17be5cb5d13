// The texts the tool shows a person while it works: status lines with their
// marks, a progress bar with elapsed time, and an end-of-run summary. Every
// function is pure (apart from reading the colour switch of style.h) and
// safe from several threads.
//
//   tools::ux::Progress("Scenes", 1, 3);  // "Scenes: ████████░░░░░░░░░░░░░░░░ 1/3 (33%)"
//   tools::ux::FormatElapsed(std::chrono::seconds(75));  // "1m15s"
#ifndef TOOLS_COMMON_UX_FORMAT_H_
#define TOOLS_COMMON_UX_FORMAT_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tools::ux {

// "✓ " and text in the success style.
std::string Success(std::string_view text);
// "! " and text in the warning style.
std::string Warning(std::string_view text);
// "✗ " and text in the error style.
std::string Error(std::string_view text);
// text in the muted style, without a mark.
std::string Muted(std::string_view text);

// Whole seconds (a negative duration counts as zero, fractions are cut):
// "59s", "1m00s", "1h00m00s".
std::string FormatElapsed(std::chrono::nanoseconds elapsed);

// "<label>:" in the label style, a space, a 24-cell bar of "█" and "░" in
// the bar style and " current/total (percent%)". A total of zero or less
// counts as 1, current is held to 0..total, and the cells and the percentage
// are cut, never rounded (2 of 3 is 66%).
std::string Progress(std::string_view label, int64_t current, int64_t total);
// Progress, then for a positive elapsed duration a space and the muted
// "· <FormatElapsed>".
std::string ProgressWithElapsed(std::string_view label, int64_t current, int64_t total,
                                std::chrono::nanoseconds elapsed);

// One row of a summary.
struct Metric {
  std::string label;
  std::string value;
};

// The title in the title style, then per metric a line of two spaces,
// "<label>:" in the label style, a space and the value; no final newline.
std::string Summary(std::string_view title, const std::vector<Metric>& metrics);

}  // namespace tools::ux

#endif  // TOOLS_COMMON_UX_FORMAT_H_
