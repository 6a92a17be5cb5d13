/*
 * Copies whole characters into a result until the next one would pass the byte limit.
 */
#include "zarnu-tools/code/src/graph/truncate.h"

#include "base/utf8.h"

namespace tools::graph {

std::string TruncateUTF8ToBytes(std::string_view text, int64_t limit) {
  // limit is tested first, so the cast never sees a negative number.
  if (limit < 1 || text.size() <= static_cast<uint64_t>(limit)) return std::string(text);
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(static_cast<size_t>(limit));
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t rune = 0;
    size_t n = base::DecodeRune(text.substr(pos), &rune);
    // A real U+FFFD in the text is three bytes long, so n tells it from an ill-formed byte.
    bool ill_formed = rune == 0xFFFD && n == 1;
    size_t width = ill_formed ? kReplacement.size() : n;
    // With limit 2, "héllo" gives "h": é needs two bytes and would make three.
    if (out.size() + width > static_cast<uint64_t>(limit)) break;
    if (ill_formed) {
      out.append(kReplacement);
    } else {
      out.append(text.substr(pos, n));
    }
    pos += n;
  }
  return out;
}

}  // namespace tools::graph
