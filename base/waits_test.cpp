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

// As a server's request whose waits end when the server begins to stop:
// the waits end then, on it and on what is made from it, and what they
// ended with before still counts; the work ends only with the request.
TEST(WaitsTest, WithWaitsAlsoEndingWithEndsTheWaitsNotTheWork) {
  auto [client, cancel_client] = WithCancel(Background());
  auto [stopping, stop] = WithCancel(Background());
  Context request = WithWaitsAlsoEndingWith(client, stopping);
  Context read = WithoutCancelButWaits(request);
  for (const Context& c : {request, read}) {
    EXPECT_FALSE(WaitErr(c));
    EXPECT_FALSE(PauseOrWaitEnd(c, std::chrono::milliseconds(1)));
  }

  std::atomic<bool> woke{false};
  std::thread waiter([&, read = read] { woke = PauseOrWaitEnd(read, ScaledBound(std::chrono::seconds(10))); });
  stop();
  waiter.join();
  EXPECT_TRUE(woke);
  for (const Context& c : {request, read}) {
    EXPECT_FALSE(c.Done()) << "the work runs on";
    EXPECT_TRUE(Is(WaitErr(c), ErrCanceled()));
  }
  cancel_client();
  EXPECT_TRUE(request.Done());
  EXPECT_FALSE(read.Done());

  // Made on a context whose waits end with another one already, that one
  // still ends them.
  auto [first, end_first] = WithCancel(Background());
  auto [second, end_second] = WithCancel(Background());
  Context both = WithWaitsAlsoEndingWith(WithoutCancelButWaits(first), second);
  EXPECT_FALSE(WaitErr(both));
  end_first();
  EXPECT_TRUE(Is(WaitErr(both), ErrCanceled()));
  EXPECT_TRUE(PauseOrWaitEnd(both, std::chrono::hours(1)));
  EXPECT_FALSE(both.Done());
  end_second();
}

}  // namespace
}  // namespace base
