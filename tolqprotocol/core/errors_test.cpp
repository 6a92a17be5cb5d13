/*
 * Checks that Nonconform joins the sentinel's text and the formatted sentence, and that the result
 * tests as ErrNotConform() but not as ErrNotFound().
 */
#include "tolqprotocol/core/errors.h"

#include <gtest/gtest.h>

namespace tolq {
namespace {

TEST(ErrorsTest, NonconformWrapsTheSentinelWithOneSentence) {
  base::Error err = Nonconform("%q must be %d", "seq", 1);
  EXPECT_EQ(err.message(), "tolq: document does not conform: \"seq\" must be 1");
  EXPECT_TRUE(base::Is(err, ErrNotConform()));
  EXPECT_FALSE(base::Is(err, ErrNotFound()));
  EXPECT_TRUE(ErrNotFound().SameAs(ErrNotFound()));
}

}  // namespace
}  // namespace tolq
