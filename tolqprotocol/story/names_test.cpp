#include "tolqprotocol/story/names.h"

#include <gtest/gtest.h>

#include <string>

namespace tolq {
namespace {

TEST(NamesTest, NormalizeNameTable) {
  struct Case {
    std::string name;
    std::string want;
  };
  const std::vector<Case> cases = {
      // Suffixes in parentheses.
      {"JOHN (V.O.) (CONT'D)", "john"},
      {"John", "john"},
      {"  john  ", "john"},
      {"JOHN(V.O.)", "john"},
      {"(V.O.)", "(v.o.)"},  // a "(" at the very start is no suffix
      {"MARY (cont'd", "mary (cont'd"},
      {"A (B (C))", "a (b"},  // only after the last "("; the rest no longer ends with ")"
      {"DR. WHO (O.S.)  (V.O.) ", "dr. who"},
      {"X (y) z", "x (y) z"},
      // White space is the Unicode set, trimmed at both ends only.
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"\u00a0\u3000\u2003Anna\u0085\u2028\u205f", "anna"},
      {"Anna\u00a0Lee", "anna\u00a0lee"},
      {"\u200bAnna", "\u200banna"},  // a zero-width space is not white space
      {"ANNA (V.O.)\u00a0", "anna"},
      // Composition: decomposed input comes out composed, before and after
      // the lower-case step.
      {"JOSE\u0301", "jos\u00e9"},
      {"Jos\u00e9", "jos\u00e9"},
      {"\u212bngstr\u00f6m", "\u00e5ngstr\u00f6m"},  // ANGSTROM SIGN is A with ring above
      {"W\u030aS", "\u1e98s"},                       // no capital W with ring: composed only once lowered
      // Simple lower case: no special casing and no locale.
      {"STRA\u00dfE", "stra\u00dfe"},  // ß stays ß
      {"\u1e9e", "\u00df"},            // capital sharp s lowers to ß
      {"STRASSE", "strasse"},
      {"\u0130STANBUL", "istanbul"},  // İ lowers to a plain i, no combining dot
      {"I\u0307", "i"},               // I and a combining dot compose to İ first
      {"ISTANBUL", "istanbul"},       // no Turkish dotless ı
      {"\u03a3\u039f\u03a6\u0399\u0391", "\u03c3\u03bf\u03c6\u03b9\u03b1"},  // final sigma is not special-cased
      {"\u212a", "k"},                                                       // KELVIN SIGN
      // Ill-formed bytes become U+FFFD; a NUL is kept.
      {"AB\xff", "ab\ufffd"},
      {std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NormalizeName(c.name), c.want) << "name " << c.name;
  }
}

TEST(NamesTest, NormalizeNameIsIdempotent) {
  for (const char* name : {"JOHN (V.O.)", "W\u030aS", "\u0130STANBUL", "(V.O.)", "A (B (C))"}) {
    std::string once = NormalizeName(name);
    EXPECT_EQ(NormalizeName(once), once) << name;
  }
}

TEST(NamesTest, CanonicalFoldKeepsParenthesesAndSpace) {
  EXPECT_EQ(canonicalFold(" JOHN (V.O.) "), " john (v.o.) ");
  EXPECT_EQ(canonicalFold("E\u0301"), "\u00e9");
}

}  // namespace
}  // namespace tolq
