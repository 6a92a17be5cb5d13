/*
 * Builds small context trees from Background(), ends them by cancel or deadline, and checks what
 * Err, Cause, Done, WaitFor, Deadline and Value report at each level. Deadlines that must pass are
 * set one second in the past, so no test sleeps for one, and those that must not pass lie an hour
 * or more ahead. Two tests share a context with other threads and join them before reading the
 * result, so a missed wake-up shows as a hang rather than a failed check.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/format.h"

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, BackgroundNeverEnds) {
  Context ctx = Background();
  EXPECT_FALSE(ctx.Err());
  // A zero wait is a plain poll: false means that the time ran out before the context ended.
  EXPECT_FALSE(ctx.WaitFor(0ms));
  EXPECT_FALSE(ctx.Deadline().has_value());
}

TEST(ContextTest, CancelEndsContextAndChildrenButNotParent) {
  auto [parent, cancel_parent] = WithCancel(Background());
  auto [child, cancel_child] = WithCancel(parent);
  auto [grandchild, cancel_grandchild] = WithCancel(child);
  // Cancelling the middle of the chain shows both directions at once: the end travels down to
  // grandchild and not up to parent.
  cancel_child();
  EXPECT_TRUE(Is(child.Err(), ErrCanceled()));
  EXPECT_TRUE(Is(grandchild.Err(), ErrCanceled()));
  EXPECT_FALSE(parent.Err());
  cancel_child();  // a second call changes nothing
  EXPECT_TRUE(Is(child.Err(), ErrCanceled()));
  cancel_parent();
  // The grandchild already ended through child, so its own cancel function must cope with a
  // context that is over.
  cancel_grandchild();
}

TEST(ContextTest, ChildOfEndedParentStartsEnded) {
  auto [parent, cancel] = WithCancel(Background());
  cancel();
  auto [child, cancel_child] = WithCancel(parent);
  EXPECT_TRUE(child.Done());
  static const int kKey = 0;
  // The null value does not matter here, since only the inherited end is checked.
  Context valued = WithValue(parent, &kKey, nullptr);
  EXPECT_TRUE(valued.Done());
  cancel_child();
}

TEST(ContextTest, CauseIsKeptAndErrStaysCanceled) {
  Error why = Error::New("shutting down");
  auto [ctx, cancel] = WithCancelCause(Background());
  // Err keeps the general reason that callers compare against, while Cause carries the particular
  // one.
  cancel(why);
  EXPECT_TRUE(Is(ctx.Err(), ErrCanceled()));
  EXPECT_TRUE(Is(ctx.Cause(), why));
  auto [plain, cancel_plain] = WithCancelCause(Background());
  // An empty Error counts as no cause, so Cause falls back to ErrCanceled() and does not report
  // "no error" for an ended context.
  cancel_plain(Error());
  EXPECT_TRUE(Is(plain.Cause(), ErrCanceled()));
}

TEST(ContextTest, PassedDeadlineEndsWithDeadlineExceeded) {
  auto [ctx, cancel] = WithDeadline(Background(), Context::Clock::now() - 1s);
  EXPECT_TRUE(Is(ctx.Err(), ErrDeadlineExceeded()));
  EXPECT_TRUE(ctx.WaitFor(1h));  // returns at once
  // The child asks for an hour but its parent is already over, so it takes the parent's error,
  // which is the deadline's and not ErrCanceled().
  auto [child, cancel_child] = WithTimeout(ctx, 1h);
  EXPECT_TRUE(Is(child.Err(), ErrDeadlineExceeded()));
  // A child's deadline is never later than its parent's.
  auto [far, cancel_far] = WithTimeout(Background(), 1h);
  // Asking for two hours under a one-hour parent yields the parent's time point itself. Exact
  // equality would fail if the limit were computed afresh from the clock.
  auto [near, cancel_near] = WithTimeout(far, 2h);
  EXPECT_EQ(near.Deadline(), far.Deadline());
  cancel();
  cancel_child();
  cancel_far();
  cancel_near();
}

TEST(ContextTest, DeadlineCauseBelongsToTheDeadlineThatEnded) {
  Error why = Error::New("exceeded its 5m0s time limit");
  auto [own, cancel_own] = WithDeadlineCause(Background(), Context::Clock::now() - 1s, why);
  EXPECT_TRUE(Is(own.Err(), ErrDeadlineExceeded()));
  EXPECT_TRUE(Is(own.Cause(), why));
  // A descendant that holds the same deadline reports the same cause.
  auto [inner, cancel_inner] = WithTimeoutCause(Background(), -1s, why);
  // This context has no deadline or cause of its own; both come from inner.
  auto [below, cancel_below] = WithCancel(inner);
  EXPECT_TRUE(Is(below.Cause(), why));
  // An earlier deadline of the parent ends the child with the parent's
  // cause, none here; so does a cancel.
  auto [parent, cancel_parent] = WithDeadline(Background(), Context::Clock::now() - 1s);
  // The parent's deadline passed a second ago, well before the hour given here, so the cause
  // attached to the later deadline must not appear.
  auto [late, cancel_late] = WithTimeoutCause(parent, 1h, why);
  EXPECT_TRUE(Is(late.Cause(), ErrDeadlineExceeded()));
  EXPECT_FALSE(Is(late.Cause(), why));
  // The hour never runs out in this test. The cancel comes first, so the deadline's cause stays
  // unused.
  auto [cancelled, cancel_cancelled] = WithTimeoutCause(Background(), 1h, why);
  cancel_cancelled();
  EXPECT_TRUE(Is(cancelled.Cause(), ErrCanceled()));
  cancel_own();
  cancel_inner();
  cancel_below();
  cancel_parent();
  cancel_late();
}

TEST(ContextTest, DoneSeesAnEndFromEveryThread) {
  // A deadline that has passed is seen by Done first, and ends the context
  // with the deadline's error.
  auto [late, cancel_late] = WithDeadline(Background(), Context::Clock::now() - 1s);
  // Done is asked before any other method, so it has to notice the passed deadline by itself.
  EXPECT_TRUE(late.Done());
  EXPECT_TRUE(Is(late.Err(), ErrDeadlineExceeded()));
  cancel_late();
  EXPECT_TRUE(Is(late.Err(), ErrDeadlineExceeded()));  // the first end stays

  // Workers polling Done all stop once another thread cancels.
  auto [ctx, cancel] = WithCancel(Background());
  std::atomic<int> stopped{0};
  std::vector<std::thread> pollers;
  for (int i = 0; i < 4; ++i) {
    // Each thread holds its own copy of the handle. Copies share one state, so a cancel made
    // through the original reaches them.
    pollers.emplace_back([&, c = ctx] {
      while (!c.Done()) std::this_thread::yield();
      // Counting only threads that also read ErrCanceled() checks that the error is already
      // visible once Done returns true.
      if (Is(c.Err(), ErrCanceled())) ++stopped;
    });
  }
  EXPECT_FALSE(ctx.Done());
  cancel();
  // The join must come before the count is read, or a thread might not have added its one yet.
  for (std::thread& t : pollers) t.join();
  EXPECT_EQ(stopped.load(), 4);
}

TEST(ContextTest, WaitEndsEarlyWhenCancelledFromAnotherThread) {
  auto [ctx, cancel] = WithCancel(Background());
  std::atomic<bool> woke{false};
  // Nothing makes the cancel wait until this thread is blocked. Wait must return both when the
  // cancel comes first and when it comes later.
  std::thread waiter([&, c = ctx] {
    c.Wait();
    woke = true;
  });
  cancel();
  waiter.join();
  EXPECT_TRUE(woke);
}

TEST(ContextTest, ValuesAreFoundInAncestorsByKeyAddress) {
  // Both keys hold 0, so only their addresses tell them apart; a lookup that compared contents
  // would mix them up.
  static const int kA = 0, kB = 0;
  Context a = WithValue(Background(), &kA, std::make_shared<const int>(1));
  auto [mid, cancel] = WithCancel(a);
  Context b = WithValue(mid, &kB, std::make_shared<const int>(2));
  // The search passes from b through mid, which has no value, up to a. The cast must name the
  // stored type, because Value returns an untyped pointer.
  EXPECT_EQ(*std::static_pointer_cast<const int>(b.Value(&kA)), 1);
  EXPECT_EQ(*std::static_pointer_cast<const int>(b.Value(&kB)), 2);
  // Lookup goes only upwards: a does not see what a descendant stores.
  EXPECT_EQ(a.Value(&kB), nullptr);
  cancel();
}

TEST(ContextTest, WithoutCancelKeepsValuesButOutlivesEveryEnd) {
  static const int kA = 0;
  Context valued = WithValue(Background(), &kA, std::make_shared<const int>(7));
  auto [parent, cancel] = WithTimeout(valued, std::chrono::hours(1));
  Context detached = WithoutCancel(parent);
  EXPECT_EQ(*std::static_pointer_cast<const int>(detached.Value(&kA)), 7);
  EXPECT_FALSE(detached.Deadline().has_value());
  // The parent ends after the detached context was made, so the checks below would catch a link
  // left between the two.
  cancel();
  EXPECT_TRUE(parent.Done());
  EXPECT_FALSE(detached.Done());
  EXPECT_FALSE(detached.Err());
  EXPECT_FALSE(detached.WaitFor(std::chrono::milliseconds(1)));
  // Its own children still end when they are cancelled.
  auto [child, cancel_child] = WithCancel(detached);
  cancel_child();
  EXPECT_TRUE(Is(child.Err(), ErrCanceled()));
  EXPECT_FALSE(detached.Done());
}

}  // namespace
}  // namespace base
