#include "zarnu-tools/code/src/parser/unicode.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(ToUpper("McClane \u00e9l\u00e8ve stra\u00dfe"), "MCCLANE \u00c9L\u00c8VE STRA\u00dfE");  // simple mapping: ß stays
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
  EXPECT_EQ(ToValidUTF8("a\xff\xfe" "b\xc3"), "a\uFFFD" "b\uFFFD");
  EXPECT_EQ(ToValidUTF8("\uFFFD\xff"), "\uFFFD\uFFFD");
  EXPECT_EQ(ToValidUTF8("fine \u00e9"), "fine \u00e9");
  EXPECT_EQ(CountCodePoints("\u00e9\xff"), 2u);
}

}  // namespace
}  // namespace tools::parser
