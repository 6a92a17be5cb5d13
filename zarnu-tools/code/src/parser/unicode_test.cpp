#include "zarnu-tools/code/src/parser/unicode.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/utf8.h"

namespace tools::parser {
namespace {

TEST(UnicodeTest, WhiteSpaceAndTrimming) {
  EXPECT_EQ(base::TrimWhiteSpace("\u00a0\u0085 JOHN \r\u3000"), "JOHN");
  EXPECT_EQ(base::TrimWhiteSpace("\t\v\f"), "");
  EXPECT_EQ(base::TrimWhiteSpace("x\xff"), "x\xff");  // an ill-formed byte is not white space
  EXPECT_EQ(TrimLeftSpace("  a b "), "a b ");
  EXPECT_EQ(CountWords("two\u00a0 words\u2003three"), 3u);
  EXPECT_EQ(Fields(" a  b\tc ").size(), 3u);
  EXPECT_FALSE(base::IsWhiteSpace(0x200B));  // zero width space is no white space
}

TEST(UnicodeTest, CaseMapping) {
  EXPECT_EQ(ToUpper("McClane \u00e9l\u00e8ve stra\u00dfe"),
            "MCCLANE \u00c9L\u00c8VE STRA\u00dfE");  // simple mapping: ß stays
  EXPECT_EQ(ToLower("\u00c9COLE"), "\u00e9cole");
  EXPECT_EQ(ToUpper("a\xffz"), "A\xffZ");
  EXPECT_TRUE(IsUpperInvariant("JOHN (V.O.) 12"));
  EXPECT_FALSE(IsUpperInvariant("JOHn"));
  EXPECT_TRUE(IsUpper(U'\u00c9'));
  EXPECT_TRUE(IsLower(U'\u00e9'));
  EXPECT_TRUE(IsLetter(U'\u4e2d'));
  EXPECT_TRUE(IsDigit(U'\u0663'));
}

TEST(UnicodeTest, RepairsIllFormedRuns) {
  EXPECT_EQ(ToValidUTF8("a\xff\xfe"
                        "b\xc3"),
            "a\uFFFD"
            "b\uFFFD");
  EXPECT_EQ(ToValidUTF8("\uFFFD\xff"), "\uFFFD\uFFFD");
  EXPECT_EQ(ToValidUTF8("fine \u00e9"), "fine \u00e9");
  EXPECT_EQ(CountCodePoints("\u00e9\xff"), 2u);
}

// ASCII texts are counted eight bytes at a time; every length, every white
// space byte and word boundaries at every position agree with a count by
// characters (and a byte outside ASCII anywhere sends the text to it).
TEST(UnicodeTest, WordCountOfAnyLength) {
  const char alphabet[] = {'a', 'Z', '.', ' ', '\t', '\n', '\v', '\f', '\r', '\x1f', '\x7f'};
  std::mt19937 rng(11);
  for (int round = 0; round < 4000; ++round) {
    std::string s;
    size_t n = rng() % 40;
    for (size_t i = 0; i < n; ++i) s.push_back(alphabet[rng() % std::size(alphabet)]);
    size_t want = 0;
    bool prev_space = true;
    for (char c : s) {
      bool space = c == ' ' || (c >= '\t' && c <= '\r');
      want += !space && prev_space;
      prev_space = space;
    }
    ASSERT_EQ(CountWords(s), want) << round;
    if (!s.empty()) {
      std::string wide = s;
      wide[rng() % wide.size()] = '\xC3';
      wide.insert(wide.begin() + static_cast<std::ptrdiff_t>(rng() % wide.size()), '\xA9');
      size_t by_characters = 0;
      prev_space = true;
      std::string_view rest = wide;
      while (!rest.empty()) {
        char32_t r;
        size_t len = base::DecodeRune(rest, &r);
        bool space = !(len == 1 && r == 0xFFFD) && base::IsWhiteSpace(r);
        by_characters += !space && prev_space;
        prev_space = space;
        rest.remove_prefix(len);
      }
      ASSERT_EQ(CountWords(wide), by_characters) << round;
    }
  }
}

}  // namespace
}  // namespace tools::parser
