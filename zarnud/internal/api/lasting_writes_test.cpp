#include "zarnud/internal/api/lasting_writes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "base/tempdir_testing.h"
#include "base/thread.h"
#include "base/timescale_testing.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/lock/write_give_up.h"

namespace zarnud::api {
namespace {

using namespace std::chrono_literals;

const int kKey = 0;

TEST(LastingWritesTest, AWriteKeepsTheRequestsValuesButNotItsEnd) {
  LastingWrites writes;
  auto [request, hang_up] = base::WithCancel(base::WithValue(base::Background(), &kKey, std::make_shared<int>(7)));
  bool ran = writes.Run(request, [&](const base::Context& ctx) {
    hang_up();  // the client goes while the write runs
    EXPECT_TRUE(request.Done());
    EXPECT_FALSE(ctx.Done());
    EXPECT_FALSE(ctx.Deadline().has_value());
    EXPECT_EQ(writes.Running(), 1);
    std::shared_ptr<const void> value = ctx.Value(&kKey);
    return value != nullptr && *static_cast<const int*>(value.get()) == 7;
  });
  EXPECT_TRUE(ran);  // with the request's value
  EXPECT_EQ(writes.Running(), 0);

  // A request already given up when its write would begin: its reads run
  // on, but its first change is refused, so that it changes nothing.
  base::Error refused = writes.Run(request, [&](const base::Context& ctx) {
    EXPECT_FALSE(ctx.Done());
    EXPECT_EQ(writes.Running(), 1);
    return tolq::BeginFirstChange(ctx);
  });
  EXPECT_TRUE(refused.SameAs(base::ErrCanceled())) << refused.message();
  EXPECT_EQ(writes.Running(), 0);
}

// The story lock held elsewhere: a write whose client goes while it waits
// for the lock ends without it; one that holds the lock when its client
// goes runs on.
TEST(LastingWritesTest, TheRequestsEndReachesAWriteOnlyUntilItHoldsTheStoryLock) {
  LastingWrites writes;
  base::ScopedTempDir package;
  auto elsewhere = tolq::AcquireStoryLock(base::Background(), package.path(), tolq::StoryLockMode::kExclusive);
  ASSERT_TRUE(elsewhere.ok()) << elsewhere.error().message();

  auto [request, hang_up] = base::WithCancel(base::Background());
  std::future<base::Error> waited = std::async(std::launch::async, [&, request = request] {
    return writes.Run(request, [&](const base::Context& ctx) {
      auto lock = tolq::AcquireStoryLock(ctx, package.path(), tolq::StoryLockMode::kExclusive);
      return lock.ok() ? base::Error() : lock.error();
    });
  });
  // Shown waiting: it is counted and has not returned.
  while (writes.Running() == 0) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(waited.wait_for(0s), std::future_status::timeout);
  hang_up();
  if (waited.wait_for(base::ScaledBound(10s)) != std::future_status::ready) {
    (*elsewhere)->Release();  // lets the write end before the test returns
    FAIL() << "the write still waits for the lock after its request ended";
  }
  base::Error given_up = waited.get();
  EXPECT_TRUE(given_up.SameAs(base::ErrCanceled())) << given_up.message();
  EXPECT_EQ(writes.Running(), 0);
  (*elsewhere)->Release();

  auto [held_request, held_hang_up] = base::WithCancel(base::Background());
  bool ran_on = writes.Run(held_request, [&, hang = held_hang_up](const base::Context& ctx) {
    auto lock = tolq::AcquireStoryLock(ctx, package.path(), tolq::StoryLockMode::kExclusive);
    if (!lock.ok()) return false;
    (*lock)->Release();
    hang();
    // Later waits for the lock are no longer given up with the request.
    auto again = tolq::AcquireStoryLock(ctx, package.path(), tolq::StoryLockMode::kExclusive);
    return again.ok() && !ctx.Done();
  });
  EXPECT_TRUE(ran_on);
}

TEST(LastingWritesTest, CloseWaitsForTheWritesUnderWayAndLaterOnesEndWithTheirRequest) {
  LastingWrites writes;
  std::promise<void> begun, release;
  std::shared_future<void> released = release.get_future().share();
  std::thread writer([&] {
    (void)writes.Run(base::Background(), [&](const base::Context&) {
      begun.set_value();
      released.wait();
      return 0;
    });
  });
  begun.get_future().wait();
  std::atomic<bool> closed{false};
  ClosedWrites found;
  std::thread closer([&] {
    found = writes.Close(base::ScaledBound(std::chrono::milliseconds(600000)));
    closed = true;
  });
  // Close cannot return while the write it waits for still runs.
  EXPECT_FALSE(closed);
  EXPECT_EQ(writes.Running(), 1);
  release.set_value();
  closer.join();
  writer.join();
  EXPECT_TRUE(closed);
  EXPECT_EQ(found.cancelled, 0);
  EXPECT_EQ(writes.Running(), 0);

  // After Close a write gets its request's own context, whose end before
  // the write's first change still refuses that change.
  auto [request, hang_up] = base::WithCancel(base::Background());
  hang_up();
  base::Error refused = writes.Run(request, [&](const base::Context& ctx) {
    EXPECT_TRUE(ctx.Done());
    EXPECT_EQ(writes.Running(), 0);
    return tolq::BeginFirstChange(ctx);
  });
  EXPECT_TRUE(refused.SameAs(base::ErrCanceled())) << refused.message();
  auto [live, end_live] = base::WithCancel(base::Background());
  EXPECT_FALSE(writes.Run(live, [](const base::Context& ctx) { return tolq::BeginFirstChange(ctx); }));
  end_live();
}

// A task runs beside its starter, counted from its start until it ends:
// Close waits for it, and cancels it at the bound. With no thread to be
// had it runs in the call, counted the same; once closed, it runs in the
// call under an ended context.
TEST(LastingWritesTest, ATaskOutlivesItsStarterAndTheShutdownCountsIt) {
  LastingWrites writes;
  std::promise<void> begun, release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<bool> ended_by;
  writes.Start([&](const base::Context& ctx) {
    begun.set_value();
    released.wait();
    ended_by.set_value(ctx.Done());
  });
  begun.get_future().wait();  // it runs while Start has returned
  EXPECT_EQ(writes.Running(), 1);
  release.set_value();
  EXPECT_FALSE(ended_by.get_future().get());
  EXPECT_EQ(writes.Close(base::ScaledBound(600s)).cancelled, 0);
  EXPECT_EQ(writes.Running(), 0);

  LastingWrites held;
  std::promise<void> waiting;
  std::promise<bool> saw_end;
  held.Start([&](const base::Context& ctx) {
    waiting.set_value();
    saw_end.set_value(ctx.WaitFor(base::ScaledBound(60s)));
  });
  waiting.get_future().wait();
  EXPECT_EQ(held.Close(20ms).cancelled, 1);
  EXPECT_TRUE(saw_end.get_future().get());
  while (held.Running() > 0) std::this_thread::sleep_for(1ms);  // its thread lets go of held

  LastingWrites threadless;
  {
    base::ScopedThreadStartRefusal refusal;
    int counted = 0;
    threadless.Start([&](const base::Context& ctx) {
      counted = threadless.Running();
      EXPECT_FALSE(ctx.Done());
    });
    EXPECT_EQ(counted, 1);
    EXPECT_EQ(refusal.refused(), 1);
  }
  EXPECT_EQ(threadless.Running(), 0);

  bool ran_ended = false;
  writes.Start([&](const base::Context& ctx) { ran_ended = ctx.Done() && writes.Running() == 0; });
  EXPECT_TRUE(ran_ended);
}

// A write that does not end by the bound is cancelled there, and Close
// waits for it to end.
TEST(LastingWritesTest, CloseCancelsTheWritesStillRunningAtItsBound) {
  LastingWrites writes;
  std::promise<void> begun;
  std::atomic<bool> saw_end{false};
  std::thread writer([&] {
    (void)writes.Run(base::Background(), [&](const base::Context& ctx) {
      begun.set_value();
      // A write that only its context ends (else it gives up much later).
      saw_end = ctx.WaitFor(base::ScaledBound(60s));
      return 0;
    });
  });
  begun.get_future().wait();
  ClosedWrites found = writes.Close(20ms);
  writer.join();
  EXPECT_EQ(found.cancelled, 1);
  EXPECT_EQ(found.left, 0);
  EXPECT_TRUE(saw_end);
  EXPECT_EQ(writes.Running(), 0);
}

TEST(LastingWritesTest, AWriteThatThrowsIsStillCountedAsEnded) {
  LastingWrites writes;
  EXPECT_THROW(
      (void)writes.Run(base::Background(), [](const base::Context&) -> int { throw std::runtime_error("boom"); }),
      std::runtime_error);
  EXPECT_EQ(writes.Running(), 0);
  EXPECT_EQ(writes.Close(0s).cancelled, 0);  // returns at once
}

}  // namespace
}  // namespace zarnud::api
