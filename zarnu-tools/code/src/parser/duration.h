// Reading time and page estimates of screenplay text: 250 words a page and
// a minute, 0.24 seconds a word. Stateless and safe from several threads.
//
//   SecondsToScreenplayTime(3725);   // "01:02:05"
//   CalculateSceneDuration(250);     // "00:01:00"
//   EstimatePageCount(125);          // 0.5
#ifndef TOOLS_PARSER_DURATION_H_
#define TOOLS_PARSER_DURATION_H_

#include <cstdint>
#include <string>

namespace tools::parser {

// "hh:mm:ss" with at least two digits each (hours are not limited); a
// negative value counts as 0.
std::string SecondsToScreenplayTime(int64_t seconds);

// Whole seconds of reading words at 0.24 seconds a word, to the nearest
// second with halves going up; 0 for 0 or fewer words.
int64_t EstimateDurationFromWordCount(int64_t words);

// SecondsToScreenplayTime of EstimateDurationFromWordCount(words).
std::string CalculateSceneDuration(int64_t words);

// words / 250 as a real number; 0 for 0 or fewer words.
double EstimatePageCount(int64_t words);

}  // namespace tools::parser

#endif  // TOOLS_PARSER_DURATION_H_
