// Waiting out the writers of a story package: what it does where there is
// no lock file (nothing, and nothing made), how it waits behind an
// exclusive hold and not behind shared ones, and how its context ends it.
#include "tolqprotocol/lock/writer_wait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "base/fault_fs_testing.h"
#include "base/held_lock_testing.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "base/waits.h"
#include "tolqprotocol/lock/storylock.h"

namespace tolq {
namespace {

using namespace std::chrono_literals;
using base::FaultInjectingFileSystem;
using base::FsOp;
using base::ScopedFileSystemForTesting;
using base::ScopedTempDir;

// Every entry under dir, as paths relative to it, sorted.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    out.push_back(std::filesystem::relative(e.path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Whether a fresh descriptor of the lock file can take LOCK_EX at once; the
// probe lets go at once.
bool LockIsFree(const std::string& root) {
  const std::string state = base::FlockState(StoryLockPath(root));
  if (state != "free" && state != "held") ADD_FAILURE() << state;
  return state == "free";
}

base::Result<std::unique_ptr<StoryLock>> Hold(const std::string& root, StoryLockMode mode) {
  auto [ctx, cancel] = base::WithTimeout(base::Background(), base::ScaledBound(5s));
  auto lock = AcquireStoryLock(ctx, root, mode);
  cancel();
  return lock;
}

// Polls, within a scaled bound, until the file system has seen at least n
// flock calls; whether it did.
bool AwaitFlocks(const FaultInjectingFileSystem& fs, int n) {
  for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(5s);
       fs.Calls(FsOp::kFlock) < n && std::chrono::steady_clock::now() < end;) {
    base::Background().WaitFor(2ms);
  }
  return fs.Calls(FsOp::kFlock) >= n;
}

TEST(StoryLockWriterWaitTest, WithoutARegularLockFileItAnswersFalseAtOnceAndMakesNothing) {
  // Each case lays out a folder; the wait must leave it exactly as it was.
  struct Case {
    const char* what;
    std::function<void(const std::string& root)> lay_out;
  };
  const Case cases[] = {
      {"an empty folder", [](const std::string&) {}},
      {"a folder that is not there", [](const std::string& root) { std::filesystem::remove(root); }},
      {"history/ without a lock file",
       [](const std::string& root) { std::filesystem::create_directory(root + "/history"); }},
      {"history as a file", [](const std::string& root) { std::ofstream(root + "/history") << "x"; }},
      {"a lock file that is a symbolic link",
       [](const std::string& root) {
         std::filesystem::create_directory(root + "/history");
         std::ofstream(root + "/target") << "";
         std::filesystem::create_symlink(root + "/target", StoryLockPath(root));
       }},
      {"a lock file that is a directory",
       [](const std::string& root) { std::filesystem::create_directories(StoryLockPath(root)); }},
      {"a lock file that is a FIFO",  // an open without O_NONBLOCK would hang
       [](const std::string& root) {
         std::filesystem::create_directory(root + "/history");
         ASSERT_EQ(::mkfifo(StoryLockPath(root).c_str(), 0644), 0) << std::strerror(errno);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    const std::string root = dir.path() + "/p";
    std::filesystem::create_directory(root);
    c.lay_out(root);
    const std::vector<std::string> before = Entries(dir.path());
    FaultInjectingFileSystem fs;  // passes every call through; counts them
    ScopedFileSystemForTesting use(fs);
    base::Result<bool> waited = WaitOutStoryLockWriters(base::Background(), root);
    ASSERT_TRUE(waited.ok()) << waited.error().message();
    EXPECT_FALSE(*waited);
    EXPECT_EQ(Entries(dir.path()), before);
    EXPECT_EQ(fs.Calls(FsOp::kMkdir), 0);
    EXPECT_EQ(fs.Calls(FsOp::kFlock), 0);
  }
}

TEST(StoryLockWriterWaitTest, PassesAFreeLockAndSharedHoldsAtOnceAndHoldsNothingAfter) {
  ScopedTempDir dir;
  auto made = Hold(dir.path(), StoryLockMode::kShared);  // makes the lock file
  ASSERT_TRUE(made.ok()) << made.error().message();
  (*made)->Release();
  const std::vector<std::string> before = Entries(dir.path());

  base::Result<bool> free = WaitOutStoryLockWriters(base::Background(), dir.path());
  ASSERT_TRUE(free.ok()) << free.error().message();
  EXPECT_TRUE(*free);
  EXPECT_TRUE(LockIsFree(dir.path()));

  // A reader never waits behind readers: under a deadline that has already
  // passed for its waits, only a first try can succeed.
  auto reader = Hold(dir.path(), StoryLockMode::kShared);
  ASSERT_TRUE(reader.ok()) << reader.error().message();
  auto [gone, hang_up] = base::WithCancel(base::Background());
  hang_up();
  base::Result<bool> beside = WaitOutStoryLockWriters(base::WithoutCancelButWaits(gone), dir.path());
  ASSERT_TRUE(beside.ok()) << beside.error().message();
  EXPECT_TRUE(*beside);
  (*reader)->Release();
  EXPECT_TRUE(LockIsFree(dir.path()));
  EXPECT_EQ(Entries(dir.path()), before);
}

TEST(StoryLockWriterWaitTest, WaitsUntilTheExclusiveHoldIsReleased) {
  ScopedTempDir dir;
  // Another open file of this process: it excludes the wait as a hold in
  // another process would.
  auto writer = Hold(dir.path(), StoryLockMode::kExclusive);
  ASSERT_TRUE(writer.ok()) << writer.error().message();

  FaultInjectingFileSystem fs;  // passes every call through; counts the flocks
  ScopedFileSystemForTesting use(fs);
  std::atomic<bool> released{false};
  std::future<std::pair<base::Result<bool>, bool>> waiter = std::async(std::launch::async, [&] {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), base::ScaledBound(20s));
    base::Result<bool> waited = WaitOutStoryLockWriters(ctx, dir.path());
    cancel();
    return std::make_pair(std::move(waited), released.load());
  });
  // A second try means the first found the lock held: the waiter is in its
  // wait, and the hold has not been let go.
  ASSERT_TRUE(AwaitFlocks(fs, 2)) << "the waiter never tried the lock twice";
  EXPECT_NE(waiter.wait_for(0s), std::future_status::ready) << "the wait ended while the writer held the lock";

  released = true;
  (*writer)->Release();
  ASSERT_EQ(waiter.wait_for(base::ScaledBound(10s)), std::future_status::ready) << "the wait outlived the hold";
  auto [waited, after_release] = waiter.get();
  ASSERT_TRUE(waited.ok()) << waited.error().message();
  EXPECT_TRUE(*waited);
  EXPECT_TRUE(after_release) << "the wait ended before the writer let go";
  EXPECT_TRUE(LockIsFree(dir.path()));  // the wait keeps no hold
}

TEST(StoryLockWriterWaitTest, TheEndOfItsContextEndsTheWaitWithTheWaitError) {
  ScopedTempDir dir;
  auto writer = Hold(dir.path(), StoryLockMode::kExclusive);
  ASSERT_TRUE(writer.ok()) << writer.error().message();

  // An ended context touches nothing, even a free lock file.
  {
    auto [ended, cancel] = base::WithCancel(base::Background());
    cancel();
    FaultInjectingFileSystem fs;
    ScopedFileSystemForTesting use(fs);
    base::Result<bool> refused = WaitOutStoryLockWriters(ended, dir.path());
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().SameAs(base::ErrCanceled())) << refused.error().message();
    EXPECT_EQ(fs.Calls(FsOp::kLstat) + fs.Calls(FsOp::kOpen), 0);
  }

  // The waiter's own context, and work that runs on past its requester
  // (whose waits still end with it).
  struct Case {
    const char* what;
    std::function<base::Context(const base::Context& requester)> waiter;
  };
  const Case cases[] = {
      {"its own context", [](const base::Context& c) { return c; }},
      {"work whose waits end with its requester",
       [](const base::Context& c) { return base::WithoutCancelButWaits(c); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultInjectingFileSystem fs;
    ScopedFileSystemForTesting use(fs);
    auto [ctx, cancel] = base::WithCancel(base::Background());
    std::future<base::Result<bool>> waiter =
        std::async(std::launch::async, [&, ctx = c.waiter(ctx)] { return WaitOutStoryLockWriters(ctx, dir.path()); });
    ASSERT_TRUE(AwaitFlocks(fs, 2)) << "the waiter never tried the lock twice";
    cancel();
    if (waiter.wait_for(base::ScaledBound(10s)) != std::future_status::ready) {
      writer->reset();  // so that the waiter, and the test, end
      FAIL() << "the wait outlived its context";
    }
    base::Result<bool> result = waiter.get();
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().SameAs(base::ErrCanceled())) << result.error().message();
  }
  EXPECT_FALSE(LockIsFree(dir.path()));  // the writer's hold is untouched
  (*writer)->Release();
  EXPECT_TRUE(LockIsFree(dir.path()));  // and nothing else holds it
}

}  // namespace
}  // namespace tolq
