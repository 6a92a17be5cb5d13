/*
 * Turns word counts into reading seconds, clock text and page counts with stateless arithmetic.
 */
#include "zarnu-tools/code/src/parser/duration.h"

#include <cmath>

#include "base/format.h"

namespace tools::parser {

std::string SecondsToScreenplayTime(int64_t seconds) {
  // Clamped first, since / and % keep the sign and would put a minus into the fields.
  if (seconds < 0) seconds = 0;
  return base::Sprintf("%02d:%02d:%02d", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
}

int64_t EstimateDurationFromWordCount(int64_t words) {
  if (words <= 0) return 0;
  // Adding 0.5 before floor rounds halves up: 3 words give 0.72 + 0.5 = 1.22, so 1.
  return static_cast<int64_t>(std::floor(static_cast<double>(words) * 0.24 + 0.5));
}

std::string CalculateSceneDuration(int64_t words) {
  return SecondsToScreenplayTime(EstimateDurationFromWordCount(words));
}

double EstimatePageCount(int64_t words) {
  if (words <= 0) return 0;
  return static_cast<double>(words) / 250.0;
}

}  // namespace tools::parser
