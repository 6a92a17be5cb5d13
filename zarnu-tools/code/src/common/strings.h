// Text helpers of the tool that count in Unicode code points. Stateless and
// safe from several threads.
//
//   tools::common::LevenshteinDistance("flaw", "lawn");   // 2
//   tools::common::ReplaceInvalidUTF8("ok \xff");         // "ok \uFFFD"
#ifndef TOOLS_COMMON_STRINGS_H_
#define TOOLS_COMMON_STRINGS_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace tools::common {

// The edit distance between a and b in code points: insertions, deletions
// and substitutions each cost 1. Each byte of an ill-formed sequence counts
// as one U+FFFD.
size_t LevenshteinDistance(std::string_view a, std::string_view b);

// s with every byte that is not part of well-formed UTF-8 replaced by
// U+FFFD, the way the standard JSON encoding treats such bytes.
std::string ReplaceInvalidUTF8(std::string_view s);

}  // namespace tools::common

#endif  // TOOLS_COMMON_STRINGS_H_
