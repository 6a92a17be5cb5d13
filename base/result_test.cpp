/*
 * Reads a Result in both its states, then misuses it in death tests, which match the abort message
 * as a regular expression.
 */
#include "base/result.h"

#include <gtest/gtest.h>

#include <string>

#include "base/format.h"

namespace base {
namespace {

const Error& ErrGone() {
  // Never freed, so every call gives the same Error for Is to look for inside the wrapped one.
  static const Error* e = new Error(Error::New("gone"));
  return *e;
}

TEST(ResultTest, HoldsValueOrError) {
  Result<std::string> good = std::string("x");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, "x");
  EXPECT_EQ(good->size(), 1u);
  EXPECT_EQ(std::move(good).value(), "x");
  Result<std::string> bad = Errorf("load: %w", ErrGone());
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(Is(bad.error(), ErrGone()));
}

// Misuse aborts in every build mode, naming what was done and, for an error
// result, its error.
TEST(ResultDeathTest, MisuseAborts) {
  // In this style each death test runs in a newly started copy of the test program, not a bare
  // fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Result<int> r = Error();
        (void)r;
      },
      "base::Result: built from an empty error");
  EXPECT_DEATH(
      {
        Result<int> r = 1;
        (void)r.error();
      },
      "base::Result: error\\(\\) read on an ok result");
  const Result<std::string> bad = Errorf("load: %w", ErrGone());
  EXPECT_DEATH((void)bad.value(), "base::Result: value read on an error result: load: gone");
  EXPECT_DEATH((void)*bad, "value read on an error result");
  EXPECT_DEATH((void)bad->size(), "value read on an error result");
  // Not const, so that std::move picks the && overload of value().
  Result<std::string> moved = Errorf("load: %w", ErrGone());
  EXPECT_DEATH((void)std::move(moved).value(), "value read on an error result");
}

}  // namespace
}  // namespace base
