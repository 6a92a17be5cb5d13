/*
 * Drives the fault-injecting file system and checks that chosen calls fail, tear or kill the
 * process while the others do their real work. Most tests install it with
 * ScopedFileSystemForTesting, after which Fs() and ReadFile go through it; the injector is
 * declared first, so it outlives its installation. Faults are set per operation and picked by call
 * number or path. The results are then read back from a temporary directory, to show what reached
 * the disk. A returned Error is true on failure, so EXPECT_FALSE around a call means that it
 * succeeded.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fault_fs_testing.h"
#include "base/fileio.h"
#include "base/syserror.h"
#include "base/tempdir_testing.h"

namespace base {
namespace {

// Opens path for writing through the current file system.
File OpenForWrite(const std::string& path) {
  Result<File> f = Fs().Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_TRUE(f.ok()) << f.error().message();
  // An empty File lets the calling test go on after the failed expectation above has been
  // recorded.
  return f.ok() ? *f : File();
}

TEST(FaultFsTest, FailsOnlyTheKthCallAndCountsAll) {
  ScopedTempDir dir;
  FaultInjectingFileSystem fs;
  ScopedFileSystemForTesting use(fs);
  // Only the second sync fails; the first and third run normally.
  fs.FailCall(FsOp::kSync, 2, EIO);
  File f = OpenForWrite(dir.path() + "/f");
  EXPECT_FALSE(Fs().Sync(f));
  Error second = Fs().Sync(f);
  EXPECT_EQ(second.message(), "sync " + f.path + ": input/output error");
  EXPECT_EQ(SysErrorCode(second), EIO);
  EXPECT_FALSE(Fs().Sync(f));
  // The injected failure counts as a call too, so the total is three and not two.
  EXPECT_EQ(fs.Calls(FsOp::kSync), 3);
  EXPECT_EQ(fs.Calls(FsOp::kOpen), 1);
  EXPECT_EQ(fs.Calls(FsOp::kRename), 0);
  EXPECT_FALSE(Fs().Close(f));
}

TEST(FaultFsTest, FailFromFailsEveryLaterCallWithoutRunningIt) {
  ScopedTempDir dir;
  FaultInjectingFileSystem fs;
  ScopedFileSystemForTesting use(fs);
  const std::string path = dir.path() + "/f";
  fs.FailFrom(FsOp::kWrite, 2, ENOSPC);
  File f = OpenForWrite(path);
  EXPECT_FALSE(Fs().WriteAll(f, "a"));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(SysErrorCode(Fs().WriteAll(f, "b")), ENOSPC);
  }
  // One write that succeeded plus three that were refused.
  EXPECT_EQ(fs.Calls(FsOp::kWrite), 4);
  EXPECT_FALSE(Fs().Close(f));
  EXPECT_EQ(*ReadFile(path), "a");  // failed writes never reached the disk

  // A failed rename, link or temporary-file creation leaves the disk alone.
  fs.FailCall(FsOp::kRename, 1, EXDEV);
  fs.FailCall(FsOp::kLink, 1, EMLINK);
  fs.FailCall(FsOp::kCreateTemp, 1, ENOSPC);
  EXPECT_EQ(Fs().Rename(path, path + "2").message(), "rename " + path + " " + path + "2: invalid cross-device link");
  // The link is expected to fail, hence EXPECT_TRUE on the returned error.
  EXPECT_TRUE(Fs().Link(path, path + "3"));
  EXPECT_FALSE(Fs().CreateTemp(dir.path(), ".t-").ok());
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(e.path().filename());
  }
  // A lone "f" proves that no renamed file, link or temporary file was left behind.
  EXPECT_EQ(names, std::vector<std::string>{"f"});
}

TEST(FaultFsTest, FailedCloseStillReleasesTheDescriptor) {
  ScopedTempDir dir;
  FaultInjectingFileSystem fs;
  ScopedFileSystemForTesting use(fs);
  fs.FailCall(FsOp::kClose, 1, EIO);
  File f = OpenForWrite(dir.path() + "/f");
  // Saved beforehand because Close sets f.fd to -1 even when it reports an error.
  int fd = f.fd;
  EXPECT_EQ(SysErrorCode(Fs().Close(f)), EIO);
  EXPECT_EQ(f.fd, -1);
  // Asks the kernel directly: fcntl fails on a closed descriptor, so the number was really
  // released.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

TEST(FaultFsTest, RecordsStepsAndResetClearsEverything) {
  FaultInjectingFileSystem fs;
  fs.FailFrom(FsOp::kRemove, 1, EPERM);
  fs.Step("one");
  fs.Step("two");
  // The path does not exist, so a real call would say so. A permission error can only be the
  // injected one.
  EXPECT_TRUE(Is(fs.Remove("/nonexistent/x"), ErrPermission()));
  EXPECT_EQ(fs.Steps(), (std::vector<std::string>{"one", "two"}));
  fs.Reset();
  EXPECT_TRUE(fs.Steps().empty());
  EXPECT_EQ(fs.Calls(FsOp::kRemove), 0);
  EXPECT_TRUE(Is(fs.Remove("/nonexistent/x"), ErrNotExist()));  // the real call again
}

// Reads pass the seam, so a test run as root still meets the errors a
// reader must handle, with the texts and sentinels of real failures.
TEST(FaultFsTest, InjectedReadFailuresReachTheReader) {
  ScopedTempDir dir;
  const std::string path = dir.path() + "/f";
  {
    // Written before the injector exists, so these calls are neither counted nor made to fail.
    File f = OpenForWrite(path);
    ASSERT_FALSE(Fs().WriteAll(f, "bytes"));
    ASSERT_FALSE(Fs().Close(f));
  }
  FaultInjectingFileSystem fs;
  ScopedFileSystemForTesting use(fs);

  fs.FailOnPath(FsOp::kOpen, path, EACCES);
  Result<std::string> denied = ReadFile(path);
  EXPECT_EQ(denied.error().message(), "open " + path + ": permission denied");
  EXPECT_TRUE(Is(denied.error(), ErrPermission()));
  // Another path is untouched by the fault and meets the real error.
  EXPECT_TRUE(ReadFile(dir.path() + "/none").error().message().ends_with("no such file or directory"));

  // Clears the path fault and the counters, so that the next read is number 1 and the close count
  // below starts from zero.
  fs.Reset();
  fs.FailCall(FsOp::kRead, 1, EIO);
  Result<std::string> broken = ReadFile(path);
  EXPECT_EQ(broken.error().message(), "read " + path + ": input/output error");
  EXPECT_EQ(SysErrorCode(broken.error()), EIO);
  EXPECT_EQ(fs.Calls(FsOp::kClose), 1);  // the file was closed again
  // The fault covered one read only, so a second attempt gets the content.
  EXPECT_EQ(*ReadFile(path), "bytes");

  // Status queries, listings, openat and flock are injectable too.
  fs.FailOnPath(FsOp::kLstat, path, EROFS);
  fs.FailOnPath(FsOp::kReadDir, dir.path(), EACCES);
  fs.FailOnPath(FsOp::kOpenAt, path, EACCES);
  EXPECT_EQ(SysErrorCode(Fs().Lstat(path).error()), EROFS);
  // Same path, different operation: the Lstat fault leaves Stat alone.
  EXPECT_TRUE(Fs().Stat(path).ok());
  EXPECT_TRUE(Is(Fs().ReadDir(dir.path()).error(), ErrPermission()));
  Result<File> d = Fs().Open(dir.path(), O_RDONLY | O_DIRECTORY, 0);
  ASSERT_TRUE(d.ok());
  // The call names just "f" relative to the open directory, yet the fault set under the full path
  // applies, and the message shows that full path.
  EXPECT_EQ(Fs().OpenAt(*d, "f", O_RDONLY, 0).error().message(), "open " + path + ": permission denied");
  fs.FailCall(FsOp::kFlock, 1, ENOLCK);
  EXPECT_EQ(SysErrorCode(Fs().Flock(*d, LOCK_SH)), ENOLCK);
  EXPECT_FALSE(Fs().Close(*d));
}

TEST(FaultFsTest, TornWriteWritesAPrefixThenFails) {
  ScopedTempDir dir;
  FaultInjectingFileSystem fs;
  ScopedFileSystemForTesting use(fs);
  const std::string path = dir.path() + "/f";
  // The second write stores three bytes and then fails, so "two,three" leaves "two" on disk.
  fs.TearWrite(2, 3, ENOSPC);
  File f = OpenForWrite(path);
  EXPECT_FALSE(Fs().WriteAll(f, "one,"));
  EXPECT_EQ(Fs().WriteAll(f, "two,three").message(), "write " + path + ": no space left on device");
  EXPECT_FALSE(Fs().WriteAll(f, "!"));
  EXPECT_FALSE(Fs().Close(f));
  // The pieces are "one,", the torn "two" and "!", which shows that writing works again after the
  // tear.
  EXPECT_EQ(*ReadFile(path), "one,two!");
}

using FaultFsDeathTest = ::testing::Test;

TEST_F(FaultFsDeathTest, KillsAtANamedStep) {
  ScopedTempDir dir;
  const std::string path = dir.path() + "/f";
  // The block runs in a child process, so the kill spares the test itself. The directory belongs
  // to the parent, which can still read the file. Reaching std::exit(0) would fail the check, as
  // it is not a death by SIGKILL.
  EXPECT_EXIT(
      {
        FaultInjectingFileSystem fs;
        ScopedFileSystemForTesting use(fs);
        fs.KillAtStep("stop");
        File f = OpenForWrite(path);
        (void)Fs().WriteAll(f, "before");
        Fs().Step("go on");
        Fs().Step("stop");
        (void)Fs().WriteAll(f, "after");
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  // The step "go on" has another name and passes. The first write is on disk although SIGKILL
  // allowed no cleanup, and the second never ran.
  EXPECT_EQ(*ReadFile(path), "before");
}

TEST_F(FaultFsDeathTest, KillsAtTheKthCallBeforeItRuns) {
  ScopedTempDir dir;
  const std::string path = dir.path() + "/f";
  // Writes are counted from one, so "a" and "b" are stored and the process dies on reaching "c",
  // before any of it is written.
  EXPECT_EXIT(
      {
        FaultInjectingFileSystem fs;
        ScopedFileSystemForTesting use(fs);
        fs.KillAtCall(FsOp::kWrite, 3);
        File f = OpenForWrite(path);
        for (const char* piece : {"a", "b", "c", "d"}) (void)Fs().WriteAll(f, piece);
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  EXPECT_EQ(*ReadFile(path), "ab");
}

}  // namespace
}  // namespace base
