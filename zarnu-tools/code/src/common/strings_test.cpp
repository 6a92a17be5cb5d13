/*
 * Checks both helpers on short texts, with cases where the byte count and the code point count
 * differ.
 */
#include "zarnu-tools/code/src/common/strings.h"

#include <gtest/gtest.h>

namespace tools::common {
namespace {

TEST(StringsTest, LevenshteinCountsCodePoints) {
  const struct {
    const char* a;
    const char* b;
    size_t want;
  } cases[] = {
      {"", "", 0},
      {"", "cat", 3},
      {"cat", "", 3},
      {"flaw", "lawn", 2},
      {"kitten", "sitting", 3},
      {"sitting", "kitten", 3},
      {"caf\u00e9", "cafe", 1},  // a two-byte letter is one substitution
      {"\u00e9", "", 1},
      {"\U0001F600\u00e9", "\u00e9", 1},
      {"MARY", "MARY", 0},
      {"ab", "ba", 2},
      {"a\xff", "a\xfe", 0},  // each ill-formed byte reads as U+FFFD
  };
  // kitten and sitting stand in both orders because the function swaps its texts by length.
  for (const auto& c : cases) EXPECT_EQ(LevenshteinDistance(c.a, c.b), c.want) << c.a << " / " << c.b;
}

TEST(StringsTest, ReplaceInvalidUTF8ByteByByte) {
  EXPECT_EQ(ReplaceInvalidUTF8("fine \u00e9"), "fine \u00e9");
  // The literal is split because a "b" right after \xfe would be read as part of the hex escape.
  EXPECT_EQ(ReplaceInvalidUTF8("a\xff\xfe"
                               "b"),
            "a\uFFFD\uFFFD"
            "b");
  // A three-byte sequence cut after two bytes gives one replacement per byte, not one for the
  // whole.
  EXPECT_EQ(ReplaceInvalidUTF8("cut \xe2\x82"), "cut \uFFFD\uFFFD");
  EXPECT_EQ(ReplaceInvalidUTF8("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // a surrogate is not UTF-8
  EXPECT_EQ(ReplaceInvalidUTF8("\uFFFD"), "\uFFFD");
}

}  // namespace
}  // namespace tools::common
