#include "base/fixed_ports_testing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/syserror.h"

namespace base {

namespace {

// Opens the lock file read-only, creating it readable by every user when it
// is missing (the mode set after the umask has had its say). A link is not
// followed: the file lives in the shared temporary folder. Answers the
// descriptor, or -1 with errno set.
int openLockFile() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = ::open(kFixedPortsLockPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = ::open(kFixedPortsLockPath, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (::fchmod(fd, 0666) == 0) return fd;
      int saved = errno;
      ::close(fd);
      errno = saved;
      return -1;
    }
    if (errno != EEXIST) return -1;
    // Another run made the file between the two opens: open the one it made.
  }
  errno = EEXIST;
  return -1;
}

// Fails the current test and ends the program: a test that needs a fixed
// port never runs without the lock.
[[noreturn]] void cannotTake(const std::string& step, int code) {
  ADD_FAILURE() << "cannot take the fixed-port lock " << kFixedPortsLockPath << ": " << step << ": " << ErrnoText(code)
                << "; the tests that listen on fixed ports do not run without it";
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace

FixedPortsLock::FixedPortsLock() {
  fd_ = openLockFile();
  if (fd_ < 0) cannotTake("open", errno);
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) cannotTake("flock", errno);
  }
}

FixedPortsLock::~FixedPortsLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace base
