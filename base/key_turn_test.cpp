#include "base/key_turn.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// A turn taken is given back when its holder goes, on every way out; one
// that was never taken (its context ended first) gives back nothing, so
// the key's holder keeps it.
TEST(KeyTurnTest, GivesBackOnlyWhatItTook) {
  KeyTurns turns;
  {
    KeyTurn held(&turns, "a");
    ASSERT_FALSE(held.Take(Background()));
    auto [ended, cancel] = WithCancel(Background());
    cancel();
    KeyTurn refused(&turns, "a");
    EXPECT_TRUE(refused.Take(ended).SameAs(ErrCanceled()));
  }
  // Both gone: the key is free, and this holder's turn stays its own
  // until it goes.
  KeyTurn again(&turns, "a");
  ASSERT_FALSE(again.Take(Background()));
  auto [ended, cancel] = WithCancel(Background());
  cancel();
  EXPECT_TRUE(KeyTurn(&turns, "a").Take(ended).SameAs(ErrCanceled()));
}

}  // namespace
}  // namespace base
