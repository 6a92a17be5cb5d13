/*
 * Checks that trailing blank lines are passed over and that the fallback is returned when no text
 * is left.
 */
#include "zarnud/internal/cmdout/cmdout.h"

#include <gtest/gtest.h>

namespace zarnud::cmdout {
namespace {

TEST(LastLineTest, Cases) {
  EXPECT_EQ(LastLine("a\n  b  \n\n  \n", "none"), "b");
  EXPECT_EQ(LastLine("\n \n\t\n", "none"), "none");
  EXPECT_EQ(LastLine("", "fallback"), "fallback");
  EXPECT_EQ(LastLine("only", "x"), "only");
}

}  // namespace
}  // namespace zarnud::cmdout
