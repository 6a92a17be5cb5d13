#include "zarnud/internal/api/lasting_writes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

namespace zarnud::api {
namespace {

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
  std::thread closer([&] {
    writes.Close();
    closed = true;
  });
  // Close cannot return while the write it waits for still runs.
  EXPECT_FALSE(closed);
  EXPECT_EQ(writes.Running(), 1);
  release.set_value();
  closer.join();
  writer.join();
  EXPECT_TRUE(closed);
  EXPECT_EQ(writes.Running(), 0);

  // After Close a write gets its request's own context.
  auto [request, hang_up] = base::WithCancel(base::Background());
  hang_up();
  EXPECT_TRUE(writes.Run(request, [](const base::Context& ctx) { return ctx.Done(); }));
  EXPECT_EQ(writes.Running(), 0);
}

TEST(LastingWritesTest, AWriteThatThrowsIsStillCountedAsEnded) {
  LastingWrites writes;
  EXPECT_THROW(
      (void)writes.Run(base::Background(), [](const base::Context&) -> int { throw std::runtime_error("boom"); }),
      std::runtime_error);
  EXPECT_EQ(writes.Running(), 0);
  writes.Close();  // returns at once
}

}  // namespace
}  // namespace zarnud::api
