/*
 * Checks validation, counting, decoding, encoding and trimming at the edges of each encoding
 * length and around ill-formed bytes.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Utf8Test, ValidityTable) {
  struct Case {
    // A std::string so that the row with an embedded NUL is passed with all six bytes.
    std::string s;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii text that is long enough for the fast path", true},
      {"é ☃ 😀", true},
      {"\xc0\xaf", false},          // overlong "/"
      {"\xe0\x80\xaf", false},      // overlong, three bytes
      {"\xed\xa0\x80", false},      // surrogate U+D800
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xff", false},
      {"abc\x80", false},   // stray continuation
      {"\xe2\x98", false},  // truncated
      {std::string("nul\0ok", 6), true},
      {"\xef\xbf\xbf", true},  // U+FFFF is a code point
  };
  for (const Case& c : cases) EXPECT_EQ(ValidUTF8(c.s), c.valid) << c.s;
}

TEST(Utf8Test, CountsCodePointsAndBadBytes) {
  EXPECT_EQ(CountRunes(""), 0u);
  EXPECT_EQ(CountRunes("flaw"), 4u);
  EXPECT_EQ(CountRunes("é☃😀"), 3u);
  // The two bad bytes count separately: 1 + 1 + 1.
  EXPECT_EQ(CountRunes("a\xff\xfe"), 3u);
}

TEST(Utf8Test, DecodeAndAppendRoundTrip) {
  // The encodings are 1, 2, 3, 4 and 4 bytes long, so each branch of AppendRune is taken.
  for (char32_t r : {U'a', U'é', U'☃', U'😀', U'\U0010FFFF'}) {
    std::string s;
    AppendRune(s, r);
    char32_t back;
    EXPECT_EQ(DecodeRune(s, &back), s.size());
    EXPECT_EQ(back, r);
  }
  std::string bad;
  AppendRune(bad, 0xD800);
  EXPECT_EQ(bad, "\xef\xbf\xbd");
}

TEST(Utf8Test, WhiteSpaceIsUnicodesSet) {
  for (char32_t r : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005, 0x200A, 0x2028, 0x2029,
                     0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(IsWhiteSpace(r)) << std::hex << static_cast<uint32_t>(r);
  }
  // 0x08 and 0x0E border the tab to carriage return range, and 0x200B follows the last of the
  // 0x2000 spaces.
  for (char32_t r : {0x08, 0x0E, 0x1F, 0x7F, 0x180E, 0x200B, 0x2060, 0xFEFF, 0x61}) {
    EXPECT_FALSE(IsWhiteSpace(r)) << std::hex << static_cast<uint32_t>(r);
  }
  EXPECT_EQ(TrimWhiteSpace("\u00a0\t JOHN \u3000\r"), "JOHN");
  // The bad byte stops the trim from both ends and is kept.
  EXPECT_EQ(TrimWhiteSpace(" \xff "), "\xff");
  EXPECT_EQ(TrimWhiteSpace(" \u2028 "), "");
  char32_t r;
  EXPECT_EQ(DecodeLastRune("a\u00e9", &r), 2u);
  EXPECT_EQ(r, 0xE9u);
  // A lead byte with nothing after it counts as one bad byte; the "a" before it is not drawn in.
  EXPECT_EQ(DecodeLastRune("a\xc3", &r), 1u);
  EXPECT_EQ(r, 0xFFFDu);
}

}  // namespace
}  // namespace base
