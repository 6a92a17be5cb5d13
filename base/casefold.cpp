/*
 * Walks UTF-8 text rune by rune and maps each through a sorted table by binary search. FoldCase
 * and EqualFold both step with nextRune and fold with SimpleFold, but an ill-formed byte bypasses
 * the table. EqualFold folds as it goes, so it builds no strings and stops at the first
 * difference.
 */
#include "base/casefold.h"

#include <algorithm>
#include <iterator>

#include "base/utf8.h"

namespace base {
namespace {

struct CaseFoldPair {
  char32_t from;
  char32_t to;
};

#include "base/casefold_table.inc"

// The rune at the start of s and its length; ill is set for an ill-formed
// byte (a real U+FFFD is three bytes long).
size_t nextRune(std::string_view s, char32_t* rune, bool* ill) {
  size_t n = DecodeRune(s, rune);
  *ill = *rune == 0xFFFD && n == 1;
  return n;
}

}  // namespace

char32_t SimpleFold(char32_t rune) {
  const CaseFoldPair* end = std::end(kSimpleCaseFolding);
  // Needs the table ascending by from; the entry found may belong to a larger rune, hence the
  // check before to is used.
  const CaseFoldPair* it = std::lower_bound(std::begin(kSimpleCaseFolding), end, rune,
                                            [](const CaseFoldPair& p, char32_t r) { return p.from < r; });
  return it != end && it->from == rune ? it->to : rune;
}

std::string FoldCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    char32_t r;
    bool ill;
    size_t n = nextRune(s, &r, &ill);
    if (ill) {
      out.push_back(s[0]);
    } else {
      AppendRune(out, SimpleFold(r));
    }
    s.remove_prefix(n);
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    char32_t ra, rb;
    bool ill_a, ill_b;
    size_t na = nextRune(a, &ra, &ill_a);
    size_t nb = nextRune(b, &rb, &ill_b);
    // "\xff" and a real U+FFFD can decode to the same rune, so the flags decide before runes are
    // compared.
    if (ill_a || ill_b) {
      if (!(ill_a && ill_b && a[0] == b[0])) return false;
    } else if (ra != rb && SimpleFold(ra) != SimpleFold(rb)) {
      return false;
    }
    a.remove_prefix(na);
    b.remove_prefix(nb);
  }
  return a.empty() && b.empty();
}

}  // namespace base
