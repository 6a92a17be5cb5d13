// Per-item work on the worker pool: every item runs once, and an item's
// exception reaches the caller instead of ending the process.
#include "tolqprotocol/draft/each_concurrently.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <vector>

#include "base/context.h"

namespace tolq {
namespace {

TEST(EachConcurrentlyTest, EveryItemRunsOnceAndAThrowReachesTheCaller) {
  std::vector<std::atomic<int>> runs(200);
  EXPECT_FALSE(eachConcurrently(base::Background(), 200, [&](int64_t i) { runs[i]++; }));
  for (const std::atomic<int>& n : runs) EXPECT_EQ(n.load(), 1);

  std::atomic<int> done{0};
  EXPECT_THROW((void)eachConcurrently(base::Background(), 200,
                                      [&](int64_t i) {
                                        if (i == 37) throw std::bad_alloc();
                                        done++;
                                      }),
               std::bad_alloc);
  EXPECT_EQ(done.load(), 199);  // the other items still ran

  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  std::atomic<int> ran{0};
  EXPECT_TRUE(eachConcurrently(ctx, 10, [&](int64_t) { ran++; }));
  EXPECT_EQ(ran.load(), 0);
}

}  // namespace
}  // namespace tolq
