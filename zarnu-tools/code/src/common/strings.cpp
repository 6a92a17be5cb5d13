/*
 * Both functions walk their text with base::DecodeRune, which gives a code point and the bytes it
 * took. The distance compares the code points, while the replacement copies the original bytes and
 * changes only ill-formed ones.
 */
#include "zarnu-tools/code/src/common/strings.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "base/utf8.h"

namespace tools::common {

namespace {

std::u32string runes(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  while (!s.empty()) {
    char32_t r;
    size_t n = base::DecodeRune(s, &r);
    out.push_back(r);
    s.remove_prefix(n);
  }
  return out;
}

}  // namespace

size_t LevenshteinDistance(std::string_view a, std::string_view b) {
  std::u32string longer = runes(a);
  std::u32string shorter = runes(b);
  if (shorter.size() > longer.size()) std::swap(longer, shorter);
  // One row over the shorter string; row[j] is the distance between the
  // prefix of the longer string walked so far and shorter[0..j).
  std::vector<size_t> row(shorter.size() + 1);
  std::iota(row.begin(), row.end(), size_t{0});
  for (size_t i = 1; i <= longer.size(); ++i) {
    // Saved before row[0] is overwritten: the first substitution needs the previous row's value.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= shorter.size(); ++j) {
      size_t above = row[j];
      size_t cost = longer[i - 1] == shorter[j - 1] ? 0 : 1;
      // row[j - 1] already belongs to this row, above and diagonal to the previous one. For "ab"
      // and "ba" the rows are 0 1 2, then 1 1 1, then 2 1 2, so the distance is 2.
      row[j] = std::min({row[j - 1] + 1, above + 1, diagonal + cost});
      diagonal = above;
    }
  }
  return row[shorter.size()];
}

std::string ReplaceInvalidUTF8(std::string_view s) {
  if (base::ValidUTF8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  while (!s.empty()) {
    char32_t r;
    size_t n = base::DecodeRune(s, &r);
    // A genuine U+FFFD decodes to the same value but takes three bytes, so the width marks the bad
    // byte.
    if (r == 0xFFFD && n == 1) {
      base::AppendRune(out, 0xFFFD);
    } else {
      out.append(s.substr(0, n));
    }
    s.remove_prefix(n);
  }
  return out;
}

}  // namespace tools::common
