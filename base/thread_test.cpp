/*
 * Follows one counter through four starts: one free, one within the allowance, one refused and one
 * after the refusal has ended.
 */
#include "base/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>

#include "base/syserror.h"

namespace base {
namespace {

TEST(StartThreadTest, RunsTheWorkOrRefusesAsTheSystemWould) {
  std::atomic<int> ran{0};
  Result<std::thread> first = StartThread([&] { ran++; });
  ASSERT_TRUE(first.ok());
  // Joining makes the count final before it is read, and a std::thread destroyed while still
  // joinable would end the program.
  first->join();
  EXPECT_EQ(ran, 1);
  {
    // The allowance counts from here, so the earlier start does not use it up.
    ScopedThreadStartRefusal refuse(1);
    Result<std::thread> allowed = StartThread([&] { ran++; });
    ASSERT_TRUE(allowed.ok());
    allowed->join();
    Result<std::thread> refused = StartThread([&] { ran++; });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "start thread: resource temporarily unavailable");
    EXPECT_EQ(SysErrorCode(refused.error()), EAGAIN);
    EXPECT_EQ(refuse.refused(), 1);
  }
  EXPECT_EQ(ran, 2);  // the refused work never ran
  Result<std::thread> after = StartThread([&] { ran++; });
  ASSERT_TRUE(after.ok());
  after->join();
  EXPECT_EQ(ran, 3);
}

}  // namespace
}  // namespace base
