#include "base/filelock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "base/fsys.h"
#include "base/tempdir_testing.h"

namespace base {
namespace {

TEST(FileLockTest, WaitsInStepsThenNamesTheHolder) {
  ScopedTempDir dir;
  std::string lock = dir.path() + "/config.json.lock";
  // Another open file description holding the lock stands for another process.
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  FileLockWait wait;
  int sleeps = 0;
  wait.sleep = [&](std::chrono::milliseconds d) {
    EXPECT_EQ(d, std::chrono::milliseconds(10));
    ++sleeps;
  };
  Result<FileLockRelease> held = LockFileExclusive(lock, wait);
  ASSERT_FALSE(held.ok());
  EXPECT_EQ(held.error().message().rfind("held by another process after 2000 ms: flock ", 0), 0u)
      << held.error().message();
  EXPECT_EQ(sleeps, 200);

  // Given back during the wait: the next try takes it, and releasing it lets
  // the other description take it again at once.
  sleeps = 0;
  wait.sleep = [&](std::chrono::milliseconds) {
    if (++sleeps == 3) ::flock(fd, LOCK_UN);
  };
  held = LockFileExclusive(lock, wait);
  ASSERT_TRUE(held.ok()) << held.error().message();
  EXPECT_EQ(sleeps, 3);
  EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
  (*held)();
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

TEST(FileLockTest, RefusesALockPathThatIsASymlink) {
  ScopedTempDir dir;
  std::string lock = dir.path() + "/config.json.lock";
  ASSERT_EQ(::symlink("elsewhere", lock.c_str()), 0);
  EXPECT_FALSE(LockFileExclusive(lock).ok());
  EXPECT_FALSE(Fs().Stat(dir.path() + "/elsewhere").ok());
}

}  // namespace
}  // namespace base
