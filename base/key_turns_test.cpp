#include "base/key_turns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/timescale_testing.h"

namespace base {
namespace {

using namespace std::chrono_literals;

// A second taker of one key waits until the first gives its turn; another
// key is never held up; a waiter whose context ends stops waiting, and one
// whose context has ended takes no turn, not even a free one.
TEST(KeyTurnsTest, OneHolderPerKeyAndWaitsEndWithTheirContext) {
  KeyTurns turns;
  ASSERT_FALSE(turns.Take(Background(), "a"));
  EXPECT_FALSE(turns.Take(Background(), "b"));  // another key goes on at once

  std::atomic<bool> second_has_it{false};
  std::thread second([&] {
    Error err = turns.Take(Background(), "a");
    EXPECT_FALSE(err) << err.message();
    second_has_it = true;
    turns.Give("a");
  });
  // The second waiter cannot have the turn while the first holds it.
  {
    auto [bounded, stop] = WithTimeout(Background(), 50ms);
    Error err = turns.Take(bounded, "a");
    EXPECT_TRUE(err.SameAs(ErrDeadlineExceeded())) << err.message();
    stop();
  }
  EXPECT_FALSE(second_has_it);
  turns.Give("a");
  second.join();
  EXPECT_TRUE(second_has_it);

  // A turn given back is free again, but not for a context already ended.
  auto [ended, cancel] = WithCancel(Background());
  cancel();
  Error err = turns.Take(ended, "a");
  EXPECT_TRUE(err.SameAs(ErrCanceled())) << err.message();
  EXPECT_FALSE(turns.Take(Background(), "a"));
  turns.Give("a");
  turns.Give("b");
}

}  // namespace
}  // namespace base
