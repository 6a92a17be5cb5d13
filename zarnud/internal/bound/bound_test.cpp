/*
 * Checks the texts of both stop errors, which of them counts as a deadline, and that the payload
 * survives wrapping.
 */
#include "zarnud/internal/bound/bound.h"

#include <gtest/gtest.h>

#include "base/context.h"

namespace zarnud::bound {
namespace {

TEST(BoundTest, TextsAndDeadline) {
  base::Error np = NoProgress(std::chrono::seconds(120));
  EXPECT_EQ(np.message(), "no progress for 2m0s");
  EXPECT_FALSE(base::Is(np, base::ErrDeadlineExceeded()));
  ASSERT_TRUE(AsLimit(np));
  EXPECT_TRUE(AsLimit(np)->no_progress);
  base::Error total = Total(std::chrono::seconds(300));
  EXPECT_EQ(total.message(), "exceeded its 5m0s time limit");
  EXPECT_TRUE(base::Is(total, base::ErrDeadlineExceeded()));
  // 7500 s are 2 h and 5 min, and the zero seconds are still printed.
  EXPECT_EQ(NoProgress(std::chrono::seconds(7500)).message(), "no progress for 2h5m0s");
  EXPECT_TRUE(AsLimit(base::Wrap(np, "query stopped")));
}

}  // namespace
}  // namespace zarnud::bound
