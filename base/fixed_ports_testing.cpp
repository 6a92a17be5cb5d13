#include "base/fixed_ports_testing.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace base {

FixedPortsLock::FixedPortsLock() {
  fd_ = ::open("/tmp/zarnud-service-ports.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) return;
  while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

FixedPortsLock::~FixedPortsLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace base
