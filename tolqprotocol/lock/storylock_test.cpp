// The story-transaction lock: holds across processes and threads, waiting
// under a context, downgrade, the files it creates and refuses, read-only
// packages and the file-system refusal.
#include "tolqprotocol/lock/storylock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/fault_fs_testing.h"
#include "base/fileio.h"
#include "base/process_testing.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "base/waits.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/lock/write_give_up.h"

namespace tolq {
namespace {

using namespace std::chrono_literals;
using base::FaultInjectingFileSystem;
using base::FsOp;
using base::ScopedFileSystemForTesting;
using base::ScopedTempDir;

// Whether a fresh descriptor of the lock file can take `operation` (LOCK_SH
// or LOCK_EX) without waiting; the probe lets go at once.
bool CanFlock(const std::string& root, int operation) {
  // The probe opens its own descriptor because flock locks belong to the open file description, so
  // it conflicts even with a hold taken by this same process. Read-only access is enough for
  // LOCK_EX too. There is no O_CREAT, so the lock file must exist before a test probes it.
  int fd = ::open(StoryLockPath(root).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Many callers expect false, so an open failure is recorded as a test failure as well. Without
    // that, a missing lock file would pass for a held lock.
    ADD_FAILURE() << "open lock file: " << std::strerror(errno);
    return false;
  }
  // LOCK_SH fails only against an exclusive hold, while LOCK_EX fails against a hold of either
  // mode. Tests pick the operation accordingly: a refused LOCK_SH shows that the holder is
  // exclusive, a refused LOCK_EX only that somebody holds the lock.
  bool taken = ::flock(fd, operation | LOCK_NB) == 0;
  ::close(fd);
  return taken;
}

// Bounds the wait, so that a lock which never comes free ends in a deadline error instead of
// hanging the test. The context governs only the acquisition: it is cancelled before the return,
// and the hold handed back stays valid until it is released or destroyed.
base::Result<std::unique_ptr<StoryLock>> Acquire(const std::string& root, StoryLockMode mode,
                                                 std::chrono::milliseconds timeout = 5s) {
  auto [ctx, cancel] = base::WithTimeout(base::Background(), base::ScaledBound(timeout));
  auto lock = AcquireStoryLock(ctx, root, mode);
  cancel();
  return lock;
}

bool Exists(const std::string& path) {
  // Using lstat makes a dangling symbolic link count as existing. Any lstat failure reads as
  // absent.
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The holder program built beside this test.
std::string HolderProgram() {
  std::error_code ec;
  // The link names the running test binary, so the holder is found beside it whatever the working
  // directory is.
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (self.parent_path() / "storylock_holder_main").string();
}

// A storylock_holder_main process, talked to through its standard input and
// output. The destructor kills it if it still runs.
class Holder {
 public:
  // A failed spawn is recorded here, but a constructor cannot end the test, so later reads from
  // the child report their own failures as well.
  Holder(const std::string& root, const std::string& mode, bool spawn_sleep = false)
      : child_(Args(root, mode, spawn_sleep)) {
    if (!child_.started()) ADD_FAILURE() << "spawn " << HolderProgram() << ": " << std::strerror(errno);
  }

  // The next line it writes, or nothing when none comes within timeout.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout) { return child_.ReadLine(timeout); }

  // Reads the "held <pid>" line and returns the pid in it (0 without a child).
  std::optional<pid_t> AwaitHeld(std::chrono::milliseconds timeout = 5s) {
    // Takes exactly one line, so call it once, before Finish, which expects the next line to be
    // "released". For "held 1234" the prefix matches at position 0 and substr(5) leaves "1234". A
    // holder that failed writes "error: ..." instead, and that text appears in the failure
    // message.
    std::optional<std::string> line = ReadLine(timeout);
    if (!line || line->rfind("held ", 0) != 0) {
      ADD_FAILURE() << "holder said: " << line.value_or("(nothing)");
      return std::nullopt;
    }
    // Without a child the line is "held 0", and the result is an engaged optional holding 0.
    // ASSERT_TRUE(holder.AwaitHeld()) therefore tests that the line came, not that the pid is
    // nonzero.
    return static_cast<pid_t>(std::stoi(line->substr(5)));
  }

  // Ends its standard input, so that it releases the lock and exits 0.
  void Finish() {
    // The holder blocks reading its input and releases only at end of file, so the input must be
    // closed before the next line is awaited. It writes "released" after letting go, so the lock
    // is already free when that line has been read.
    child_.CloseInput();
    EXPECT_EQ(ReadLine(5s).value_or(""), "released");
    EXPECT_EQ(child_.Wait(), 0);
  }

  // Kills it with SIGKILL and reaps it.
  void Kill() {
    // The child is reaped as well as signalled, so its descriptors are closed by the time this
    // returns and a caller can probe the lock without a delay.
    int status = child_.Kill();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }

 private:
  static std::vector<std::string> Args(const std::string& root, const std::string& mode, bool spawn_sleep) {
    std::vector<std::string> args = {HolderProgram(), root, mode};
    if (spawn_sleep) args.push_back("spawn-sleep");
    return args;
  }

  base::InteractiveChild child_;
};

TEST(StoryLockProcessTest, SharedHoldBlocksAnExclusiveOneInAnotherProcess) {
  ScopedTempDir dir;
  auto reader = Acquire(dir.path(), StoryLockMode::kShared);
  ASSERT_TRUE(reader.ok()) << reader.error().message();

  Holder writer(dir.path(), "exclusive");
  // Silence is the expected result, so a holder that is slow to start cannot make this fail. The
  // timeout only limits how long an early hold has to show itself.
  EXPECT_FALSE(writer.ReadLine(150ms).has_value()) << "the exclusive hold came while a shared one was held";
  (*reader)->Release();
  // The writer was started with a context that never ends, so it is still waiting and takes the
  // lock once the shared hold is gone.
  ASSERT_TRUE(writer.AwaitHeld());
  // Even a shared probe is refused, which shows that the writer's hold is really exclusive.
  EXPECT_FALSE(CanFlock(dir.path(), LOCK_SH));
  writer.Finish();
  EXPECT_TRUE(CanFlock(dir.path(), LOCK_EX));
}

TEST(StoryLockProcessTest, TwoSharedHoldsCoexist) {
  ScopedTempDir dir;
  Holder other(dir.path(), "shared");
  ASSERT_TRUE(other.AwaitHeld());
  auto mine = Acquire(dir.path(), StoryLockMode::kShared, 2s);
  ASSERT_TRUE(mine.ok()) << mine.error().message();
  EXPECT_FALSE(CanFlock(dir.path(), LOCK_EX));
  (*mine)->Release();
  // Releasing one shared hold must not free the lock for writers: the other process still has its
  // own, so an exclusive probe keeps failing until that one ends too.
  EXPECT_FALSE(CanFlock(dir.path(), LOCK_EX));
  other.Finish();
  EXPECT_TRUE(CanFlock(dir.path(), LOCK_EX));
}

TEST(StoryLockProcessTest, SigkilledHolderFreesTheLockAtOnce) {
  ScopedTempDir dir;
  Holder holder(dir.path(), "exclusive");
  ASSERT_TRUE(holder.AwaitHeld());
  EXPECT_FALSE(CanFlock(dir.path(), LOCK_SH));
  // SIGKILL leaves the holder no chance to run Release or a destructor, so the kernel closing its
  // descriptor is what frees the lock.
  holder.Kill();
  EXPECT_TRUE(CanFlock(dir.path(), LOCK_EX));
}

TEST(StoryLockProcessTest, ChildStartedWhileHeldDoesNotKeepTheLock) {
  ScopedTempDir dir;
  Holder holder(dir.path(), "exclusive", /*spawn_sleep=*/true);
  std::optional<pid_t> sleeper = holder.AwaitHeld();
  // The pid must be above zero before it goes to kill below, because kill with pid 0 signals the
  // caller's whole process group, this test included.
  ASSERT_TRUE(sleeper && *sleeper > 0);
  EXPECT_FALSE(CanFlock(dir.path(), LOCK_EX));
  // The holder dies; its /bin/sleep child lives on without the hold.
  holder.Kill();
  // Signal 0 delivers nothing and only checks that the process exists. The check comes before the
  // probe because a free lock proves something only while the child is still alive.
  EXPECT_EQ(::kill(*sleeper, 0), 0) << "the child is expected to outlive its parent";
  EXPECT_TRUE(CanFlock(dir.path(), LOCK_EX));
  ::kill(*sleeper, SIGKILL);
}

TEST(StoryLockThreadTest, HoldsOfOneProcessExcludeEachOther) {
  ScopedTempDir dir;
  // The first promise tells the main thread that the lock is held, the second tells the holder
  // thread to let go. No step depends on sleeping for long enough.
  std::promise<void> taken, release;
  std::thread holder([&] {
    auto lock = Acquire(dir.path(), StoryLockMode::kExclusive);
    EXPECT_TRUE(lock.ok()) << lock.error().message();
    taken.set_value();
    release.get_future().wait();
  });
  taken.get_future().wait();
  for (StoryLockMode mode : {StoryLockMode::kShared, StoryLockMode::kExclusive}) {
    // The main thread asks while another thread of this process holds the lock. The bound is short
    // because each of these waits is expected to run out.
    auto other = Acquire(dir.path(), mode, 30ms);
    ASSERT_FALSE(other.ok());
    EXPECT_TRUE(other.error().SameAs(base::ErrDeadlineExceeded())) << other.error().message();
  }
  release.set_value();
  // The hold ends when the thread's local lock goes out of scope, so the join guarantees that it
  // is released before the final exclusive request.
  holder.join();
  auto after = Acquire(dir.path(), StoryLockMode::kExclusive);
  EXPECT_TRUE(after.ok()) << after.error().message();
}

TEST(StoryLockThreadTest, EndOfTheContextEndsAWait) {
  ScopedTempDir dir;
  auto held = Acquire(dir.path(), StoryLockMode::kExclusive);
  ASSERT_TRUE(held.ok()) << held.error().message();

  // The waiter's own context, and work that runs on past its requester
  // (whose waits still end with it).
  struct Case {
    const char* what;
    // Derives the context the waiter uses from the requester's context, which is the one the test
    // cancels.
    std::function<base::Context(const base::Context& requester)> waiter;
  };
  const Case cases[] = {
      {"its own context", [](const base::Context& c) { return c; }},
      {"work whose waits end with its requester",
       [](const base::Context& c) { return base::WithoutCancelButWaits(c); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Created anew for each case so that the open count starts at zero. The lock code's opens go
    // through it while the scoped replacement is in place.
    FaultInjectingFileSystem fs;  // passes every call through; counts the opens
    ScopedFileSystemForTesting use(fs);
    auto [ctx, cancel] = base::WithCancel(base::Background());
    // The init capture builds the waiter's context in this thread, before the task starts, so it
    // is derived from the requester while that is still live. Inside the lambda, ctx means this
    // derived copy.
    std::future<base::Error> waiter = std::async(std::launch::async, [&, ctx = c.waiter(ctx)] {
      auto lock = AcquireStoryLock(ctx, dir.path(), StoryLockMode::kShared);
      return lock.ok() ? base::Error() : lock.error();
    });
    // Once the waiter has opened the lock file it is in its wait.
    for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(2s);
         fs.Calls(FsOp::kOpen) == 0 && std::chrono::steady_clock::now() < end;) {
      base::Background().WaitFor(5ms);
    }
    // Checks two things: the polling loop ended because the waiter opened the file rather than by
    // running out of time, and the waiter had opened it just once by then.
    EXPECT_EQ(fs.Calls(FsOp::kOpen), 1);
    cancel();
    if (waiter.wait_for(base::ScaledBound(std::chrono::seconds(10))) != std::future_status::ready) {
      // A future from std::async waits for its task when destroyed. Leaving through FAIL with the
      // lock still held would therefore block on the very wait that failed to end.
      held->reset();  // so that the waiter, and the test, end
      FAIL() << "the wait outlived its context";
    }
    base::Error result = waiter.get();
    EXPECT_TRUE(result.SameAs(base::ErrCanceled())) << result.message();
  }

  // The exclusive hold is still in place, so this wait must end by its own deadline. The error has
  // to be the deadline one, distinct from the cancellation above.
  auto late = Acquire(dir.path(), StoryLockMode::kExclusive, 20ms);
  ASSERT_FALSE(late.ok());
  EXPECT_TRUE(late.error().SameAs(base::ErrDeadlineExceeded())) << late.error().message();

  // Work whose requester has gone still takes a free lock: only waiting
  // ends with the requester.
  held->reset();
  auto [gone, hang_up] = base::WithCancel(base::Background());
  hang_up();
  // The requester is cancelled before the call, yet the acquisition succeeds because a free lock
  // is taken on the first try, without any waiting.
  auto free = AcquireStoryLock(base::WithoutCancelButWaits(gone), dir.path(), StoryLockMode::kShared);
  EXPECT_TRUE(free.ok()) << free.error().message();
}

// A give-up ends the waits of a write that has not held the lock yet (and
// one that has already ended starts nothing); once the write has held the
// lock exclusively, the give-up no longer counts.
TEST(StoryLockThreadTest, AGiveUpEndsTheWaitsOnlyUntilAnExclusiveHold) {
  ScopedTempDir dir;
  {
    auto [gone, give_up] = base::WithCancel(base::Background());
    give_up();
    auto refused =
        AcquireStoryLock(WithWriteGivenUpBy(base::Background(), gone), dir.path(), StoryLockMode::kExclusive);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().SameAs(base::ErrCanceled())) << refused.error().message();
    // This block has to run before the first successful Acquire below, which creates history and
    // would make the check meaningless.
    EXPECT_FALSE(Exists(dir.path() + "/history"));
  }

  auto held = Acquire(dir.path(), StoryLockMode::kExclusive);
  ASSERT_TRUE(held.ok()) << held.error().message();
  for (StoryLockMode mode : {StoryLockMode::kShared, StoryLockMode::kExclusive}) {
    FaultInjectingFileSystem fs;  // passes every call through; counts the opens
    ScopedFileSystemForTesting use(fs);
    auto [client, give_up] = base::WithCancel(base::Background());
    std::optional<base::Error> result;
    // The waiter gets its own copy of the client context. It writes result without a lock, so the
    // main thread may read result only after the join.
    std::thread waiter([&, client = client] {
      // A deadline of its own ends a wait that the give-up does not.
      auto [bounded, stop] = base::WithTimeout(base::Background(), base::ScaledBound(10s));
      auto lock = AcquireStoryLock(WithWriteGivenUpBy(bounded, client), dir.path(), mode);
      result = lock.ok() ? base::Error() : lock.error();
      stop();
    });
    // Waits until the waiter has opened the lock file, so that the give-up lands during its wait
    // and not before the call, a case the block above covers.
    for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(2s);
         fs.Calls(FsOp::kOpen) == 0 && std::chrono::steady_clock::now() < end;) {
      base::Background().WaitFor(5ms);
    }
    EXPECT_EQ(fs.Calls(FsOp::kOpen), 1);  // in its wait
    give_up();
    waiter.join();
    ASSERT_TRUE(result.has_value());
    // The waiter's context has two possible ends. A cancellation error shows that the give-up
    // ended the wait, since its own time limit would have produced a deadline error.
    EXPECT_TRUE(result->SameAs(base::ErrCanceled())) << result->message();
  }
  (*held)->Release();

  auto [client, give_up] = base::WithCancel(base::Background());
  // The same context is used for all the acquisitions that follow, because whether the write has
  // begun is remembered with it. A fresh one for each call would lose that state.
  const base::Context write = WithWriteGivenUpBy(base::Background(), client);
  auto first = AcquireStoryLock(write, dir.path(), StoryLockMode::kShared);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_TRUE(WriteGiveUp(write).has_value());  // a shared hold does not count
  (*first)->Release();
  // The shared hold had to be released first. Both holds belong to this process but still
  // conflict, and this context has no deadline, so the request would wait on itself forever.
  auto exclusive = AcquireStoryLock(write, dir.path(), StoryLockMode::kExclusive);
  ASSERT_TRUE(exclusive.ok()) << exclusive.error().message();
  // From the exclusive hold on, the context reports no give-up, and releasing that hold does not
  // bring it back. That is why the last acquisition succeeds after give_up(), whereas the one at
  // the start of the test was refused.
  EXPECT_FALSE(WriteGiveUp(write).has_value());
  (*exclusive)->Release();
  give_up();
  auto again = AcquireStoryLock(write, dir.path(), StoryLockMode::kExclusive);
  EXPECT_TRUE(again.ok()) << again.error().message();
}

TEST(StoryLockTest, AnEndedContextTouchesNothing) {
  ScopedTempDir dir;
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  auto lock = AcquireStoryLock(ctx, dir.path(), StoryLockMode::kExclusive);
  ASSERT_FALSE(lock.ok());
  EXPECT_TRUE(lock.error().SameAs(base::ErrCanceled()));
  // A missing history directory shows that the context was checked before the acquisition created
  // anything.
  EXPECT_FALSE(Exists(dir.path() + "/history"));
}

TEST(StoryLockTest, DowngradeKeepsTheHoldAndLetsReadersIn) {
  ScopedTempDir dir;
  auto lock = Acquire(dir.path(), StoryLockMode::kExclusive);
  ASSERT_TRUE(lock.ok()) << lock.error().message();
  EXPECT_EQ((*lock)->root(), dir.path());
  EXPECT_FALSE(CanFlock(dir.path(), LOCK_SH));

  // An error converts to true when it holds a failure, so ASSERT_FALSE here means that the
  // downgrade succeeded.
  ASSERT_FALSE((*lock)->Downgrade());
  EXPECT_EQ((*lock)->mode(), StoryLockMode::kShared);
  EXPECT_TRUE((*lock)->held());
  // An exclusive probe is still refused, so the conversion did not drop the lock. The reader
  // admitted next shows that it is no longer exclusive.
  EXPECT_FALSE(CanFlock(dir.path(), LOCK_EX));
  auto reader = Acquire(dir.path(), StoryLockMode::kShared, 1s);
  ASSERT_TRUE(reader.ok()) << reader.error().message();
  EXPECT_FALSE((*lock)->Downgrade());  // already shared

  (*reader)->Release();
  (*lock)->Release();
  (*lock)->Release();
  EXPECT_FALSE((*lock)->held());
  EXPECT_TRUE(CanFlock(dir.path(), LOCK_EX));
  // After Release the mode still reads as shared, yet this call fails where the earlier repeat
  // succeeded: being released is an error, being shared already is not.
  base::Error err = (*lock)->Downgrade();
  EXPECT_EQ(err.message(), "tolq: downgrade story transaction lock: the lock is not held");

  {
    auto scoped = Acquire(dir.path(), StoryLockMode::kExclusive);
    ASSERT_TRUE(scoped.ok());
    EXPECT_FALSE(CanFlock(dir.path(), LOCK_SH));
  }
  EXPECT_TRUE(CanFlock(dir.path(), LOCK_EX)) << "the destructor releases the hold";
}

TEST(StoryLockFilesTest, CreatesHistoryAndTheLockFileAndNeverTruncatesIt) {
  ScopedTempDir dir;
  // The umask would clear bits from the modes under test, so it is zero while the files are made.
  // It applies to the whole process and is put back right after the acquisition, before any
  // assertion can leave the test.
  mode_t old_mask = ::umask(0);
  auto lock = Acquire(dir.path(), StoryLockMode::kShared);
  ::umask(old_mask);
  ASSERT_TRUE(lock.ok()) << lock.error().message();
  EXPECT_TRUE((*lock)->file_backed());
  struct stat st;
  ASSERT_EQ(::lstat((dir.path() + "/history").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::lstat(StoryLockPath(dir.path()).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_size, 0);
  (*lock)->Release();

  // Puts four bytes into the lock file so that a truncating open would show. The exclusive
  // acquisition that follows must leave them as they are.
  std::ofstream(StoryLockPath(dir.path())) << "kept";
  auto again = Acquire(dir.path(), StoryLockMode::kExclusive);
  ASSERT_TRUE(again.ok()) << again.error().message();
  (*again)->Release();
  EXPECT_EQ(base::ReadFile(StoryLockPath(dir.path())).value(), "kept");
}

TEST(StoryLockFilesTest, RefusesLinksAndFilesOfOtherKinds) {
  struct Case {
    const char* name;
    std::function<void(const std::string& root)> setup;
    // Each text holds one %s. With root /tmp/a, "%s/history" becomes "/tmp/a/history" before the
    // comparison.
    std::string want;  // after the sentinel; %s stands for the root
  };
  const Case cases[] = {
      {"history is a symbolic link",
       [](const std::string& root) {
         // The link leads to a real directory, so following it would work. The refusal must come
         // from history being a link, not from a broken target.
         std::filesystem::create_directory(root + "/elsewhere");
         std::filesystem::create_directory_symlink(root + "/elsewhere", root + "/history");
       },
       "story transaction lock directory %s/history is not a real directory"},
      {"history is a file", [](const std::string& root) { std::ofstream(root + "/history") << "x"; },
       "story transaction lock directory %s/history is not a real directory"},
      {"lock file is a symbolic link",
       [](const std::string& root) {
         std::filesystem::create_directory(root + "/history");
         // The target does not exist, so an open that followed the link with O_CREAT would create
         // a file at a place the link chose.
         std::filesystem::create_symlink(root + "/elsewhere", StoryLockPath(root));
       },
       "story transaction lock %s/history/story-transaction.lock is not a regular file"},
      {"lock file is a directory",
       [](const std::string& root) { std::filesystem::create_directories(StoryLockPath(root)); },
       "story transaction lock %s/history/story-transaction.lock is not a regular file"},
      {"lock file is a FIFO",
       [](const std::string& root) {
         std::filesystem::create_directory(root + "/history");
         // A fatal assertion in this lambda leaves only the lambda, not the test, so the
         // acquisition below still runs if mkfifo fails.
         ASSERT_EQ(::mkfifo(StoryLockPath(root).c_str(), 0644), 0);
       },
       "story transaction lock %s/history/story-transaction.lock is not a regular file"},
  };
  for (const Case& c : cases) {
    ScopedTempDir dir;
    c.setup(dir.path());
    auto lock = Acquire(dir.path(), StoryLockMode::kExclusive);
    ASSERT_FALSE(lock.ok()) << c.name;
    std::string want = c.want;
    want.replace(want.find("%s"), 2, dir.path());
    EXPECT_EQ(lock.error().message(), "tolq: document does not conform: " + want) << c.name;
    // Matters for the linked history directory: a lock file in elsewhere would mean that the link
    // had been followed before the refusal.
    EXPECT_FALSE(Exists(dir.path() + "/elsewhere/story-transaction.lock")) << c.name;
  }
}

TEST(StoryLockFilesTest, ExistingLockFileThatCannotBeWrittenIsOpenedReadOnly) {
  for (int code : {EACCES, EROFS}) {
    for (StoryLockMode mode : {StoryLockMode::kShared, StoryLockMode::kExclusive}) {
      ScopedTempDir dir;
      // The returned hold is a temporary destroyed at the end of this statement. The file stays
      // behind while the lock is free for the next acquisition.
      ASSERT_TRUE(Acquire(dir.path(), StoryLockMode::kShared).ok());  // makes the file
      FaultInjectingFileSystem fs;
      ScopedFileSystemForTesting use(fs);
      // Fails just the first open, the one for writing. The read-only attempt after it reaches the
      // real file, which is why two opens are counted below.
      fs.FailCall(FsOp::kOpen, 1, code);
      auto lock = Acquire(dir.path(), mode);
      ASSERT_TRUE(lock.ok()) << lock.error().message();
      EXPECT_TRUE((*lock)->file_backed());
      EXPECT_EQ(fs.Calls(FsOp::kOpen), 2);
      // The probe calls open directly, so it neither meets the injected fault nor changes the
      // count. It asks for the weakest mode that must conflict: LOCK_EX against a shared hold,
      // LOCK_SH against an exclusive one.
      EXPECT_FALSE(CanFlock(dir.path(), mode == StoryLockMode::kShared ? LOCK_EX : LOCK_SH));
    }
  }
}

TEST(StoryLockFilesTest, MissingFilesThatCannotBeCreated) {
  struct Case {
    const char* name;
    // Decides which creation step meets the fault: without history the mkdir fails, and with it
    // the acquisition gets as far as opening the lock file.
    bool history_exists;
    FsOp op;
    int code;
    StoryLockMode mode;
    std::string want;  // the error, %s standing for the root; empty for a hold without a file
  };
  const Case cases[] = {
      {"read-only file system without history, shared", false, FsOp::kMkdir, EROFS, StoryLockMode::kShared, ""},
      {"read-only file system without history, exclusive", false, FsOp::kMkdir, EROFS, StoryLockMode::kExclusive,
       "tolq: create story transaction lock directory: mkdir %s/history: read-only file system"},
      {"history not creatable", false, FsOp::kMkdir, EACCES, StoryLockMode::kShared,
       "tolq: create story transaction lock directory: mkdir %s/history: permission denied"},
      {"read-only file system without lock file, shared", true, FsOp::kOpen, EROFS, StoryLockMode::kShared, ""},
      {"read-only file system without lock file, exclusive", true, FsOp::kOpen, EROFS, StoryLockMode::kExclusive,
       "tolq: open story transaction lock: open %s/history/story-transaction.lock: read-only file system"},
      {"lock file not creatable", true, FsOp::kOpen, EACCES, StoryLockMode::kShared,
       "tolq: open story transaction lock: open %s/history/story-transaction.lock: permission denied"},
  };
  for (const Case& c : cases) {
    ScopedTempDir dir;
    if (c.history_exists) std::filesystem::create_directory(dir.path() + "/history");
    FaultInjectingFileSystem fs;
    ScopedFileSystemForTesting use(fs);
    // One injected failure is enough for the open cases too. The lock file really is missing, and
    // the expected text names the injected error, not a later "not found".
    fs.FailCall(c.op, 1, c.code);
    auto lock = Acquire(dir.path(), c.mode);
    // Holds for both outcomes: a hold granted without a file must not leave one behind either.
    EXPECT_FALSE(Exists(StoryLockPath(dir.path()))) << c.name;
    if (c.want.empty()) {
      ASSERT_TRUE(lock.ok()) << c.name << ": " << lock.error().message();
      EXPECT_FALSE((*lock)->file_backed()) << c.name;
      EXPECT_TRUE((*lock)->held()) << c.name;
      EXPECT_EQ((*lock)->mode(), StoryLockMode::kShared) << c.name;
      // With no descriptor to convert, downgrading this shared hold still succeeds, so callers
      // need not check file_backed() first.
      EXPECT_FALSE((*lock)->Downgrade()) << c.name;
      (*lock)->Release();
      EXPECT_FALSE((*lock)->held()) << c.name;
      continue;
    }
    ASSERT_FALSE(lock.ok()) << c.name;
    std::string want = c.want;
    want.replace(want.find("%s"), 2, dir.path());
    EXPECT_EQ(lock.error().message(), want) << c.name;
  }
}

TEST(StoryLockFilesystemTest, NonLocalFileSystemIsRefusedBeforeAnythingIsTouched) {
  ScopedTempDir dir;
  std::vector<std::string> asked;
  ScopedStoryLockFilesystemCheckForTesting remote([&](const std::string& root) {
    asked.push_back(root);
    return false;
  });
  for (StoryLockMode mode : {StoryLockMode::kShared, StoryLockMode::kExclusive}) {
    auto lock = Acquire(dir.path(), mode);
    ASSERT_FALSE(lock.ok());
    EXPECT_EQ(lock.error().message(), "tolq: story transactions require a local macOS or Linux filesystem");
    EXPECT_TRUE(base::Is(lock.error(), ErrStoryLockFilesystem()));
  }
  // The check ran once for each acquisition and received the root exactly as the caller gave it.
  EXPECT_EQ(asked, std::vector<std::string>({dir.path(), dir.path()}));
  EXPECT_FALSE(Exists(dir.path() + "/history"));
}

TEST(StoryLockFilesystemTest, FileSystemTypes) {
  struct Case {
    const char* name;
    int64_t type;
    bool local;
  };
  const Case cases[] = {
      {"NFS", 0x6969, false},      {"SMB", 0x517B, false},        {"SMB2", 0xFE534D42, false},
      {"CIFS", 0xFF534D42, false}, {"9p", 0x01021997, false},     {"FUSE", 0x65735546, false},
      {"Coda", 0x73757245, false}, {"AFS", 0x5346414F, false},    {"Ceph", 0x00C36400, false},
      {"ext4", 0xEF53, true},      {"tmpfs", 0x01021994, true},   {"btrfs", 0x9123683E, true},
      {"XFS", 0x58465342, true},   {"overlay", 0x794C7630, true}, {"APFS-like unknown", 0x1234, true},
  };
  // Types that are not on the refused list count as local, hence true for the unknown value. The
  // whole number has to be compared: 9p (0x01021997) and tmpfs (0x01021994) differ only in the
  // last digit, yet get opposite answers.
  for (const Case& c : cases) EXPECT_EQ(IsLocalLinuxFilesystemType(c.type), c.local) << c.name;
  // A sign-extended 32-bit value reads the same as the unsigned one.
  EXPECT_FALSE(IsLocalLinuxFilesystemType(static_cast<int32_t>(0xFF534D42)));

  ScopedTempDir dir;
  EXPECT_TRUE(IsLocalPosixFilesystem(dir.path()));
  EXPECT_TRUE(IsLocalPosixFilesystem(dir.path() + "/missing")) << "statfs failures leave the answer to open";
}

}  // namespace
}  // namespace tolq
