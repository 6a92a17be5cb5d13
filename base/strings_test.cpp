/*
 * Checks the text helpers at their edges: an empty word in the list, an empty list, empty parts
 * and non-ASCII text.
 */
#include "base/strings.h"

#include <gtest/gtest.h>

#include <array>

namespace base {
namespace {

TEST(StringsTest, OneOfComparesWholeWords) {
  constexpr std::array<std::string_view, 3> kWords = {"accept", "refuse", ""};
  EXPECT_TRUE(OneOf("accept", kWords));
  EXPECT_TRUE(OneOf("", kWords));
  EXPECT_FALSE(OneOf("Accept", kWords));
  EXPECT_FALSE(OneOf("accep", kWords));
  EXPECT_FALSE(OneOf("accept", {}));
}

TEST(StringsTest, Join) {
  EXPECT_EQ(Join({}, "\n"), "");
  // One empty part gives the same text as no parts, so the result cannot tell them apart.
  EXPECT_EQ(Join({""}, "\n"), "");
  EXPECT_EQ(Join({"a", "", "b"}, "\n"), "a\n\nb");
  EXPECT_EQ(Join({"x", "y"}, ", "), "x, y");
}

TEST(StringsTest, ToLowerASCIILowersOnlyASCIILetters) {
  EXPECT_EQ(ToLowerASCII("Not FOUND: É@[Z]"), "not found: É@[z]");
}

}  // namespace
}  // namespace base
