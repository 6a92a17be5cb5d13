// Cutting text to a byte budget without splitting a character. Stateless
// and thread-safe.
#ifndef TOOLS_GRAPH_TRUNCATE_H_
#define TOOLS_GRAPH_TRUNCATE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace tools::graph {

// text unchanged when limit is below 1 or text is at most limit bytes;
// otherwise the longest run of whole characters from the start whose
// encoding fits in limit bytes. An ill-formed byte in that run is written as
// U+FFFD and counts its three bytes, so the result is always valid UTF-8
// when it is cut.
std::string TruncateUTF8ToBytes(std::string_view text, int64_t limit);

}  // namespace tools::graph

#endif  // TOOLS_GRAPH_TRUNCATE_H_
