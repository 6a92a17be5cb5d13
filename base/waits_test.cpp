#include "base/waits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/timescale_testing.h"

namespace base {
namespace {

TEST(WaitsTest, WithoutCancelButWaitsRunsOnWhileItsWaitsEndWithTheParent) {
  auto [parent, cancel] = WithCancel(Background());
  Context work = WithoutCancelButWaits(parent);
  // Made again on such a context (as a layer below may), the waits still
  // end with the first parent.
  Context nested = WithoutCancelButWaits(work);
  auto [own, cancel_own] = WithCancel(nested);
  for (const Context& c : {work, nested, own}) {
    EXPECT_FALSE(WaitErr(c));
    EXPECT_FALSE(PauseOrWaitEnd(c, std::chrono::milliseconds(1)));
  }
  // Its own end is seen, its parent's untouched.
  cancel_own();
  EXPECT_TRUE(Is(WaitErr(own), ErrCanceled()));
  EXPECT_TRUE(PauseOrWaitEnd(own, std::chrono::hours(1)));
  EXPECT_FALSE(WaitErr(nested));

  // A waiter blocked for long wakes when the parent ends.
  std::atomic<bool> woke{false};
  std::thread waiter([&, nested = nested] { woke = PauseOrWaitEnd(nested, ScaledBound(std::chrono::seconds(10))); });
  cancel();
  waiter.join();
  EXPECT_TRUE(woke);
  for (const Context& c : {work, nested}) {
    EXPECT_FALSE(c.Done()) << "the work runs on";
    EXPECT_TRUE(Is(WaitErr(c), ErrCanceled()));
  }
}

}  // namespace
}  // namespace base
