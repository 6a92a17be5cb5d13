#include "base/held_lock_testing.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/lookpath.h"
#include "base/timescale_testing.h"

namespace base {

namespace {

// flock runs a shell that says it holds the lock and then becomes cat,
// which keeps the locked descriptor until its standard input (the test's
// pipe) ends, or timeout stops it.
std::vector<std::string> holderArgv(const std::string& lock_path, std::chrono::milliseconds hold_at_most) {
  Result<std::string> flock = LookPath("flock");
  long long seconds = static_cast<long long>(std::ceil(static_cast<double>(hold_at_most.count()) / 1000.0));
  return {flock.ok() ? *flock : "/usr/bin/flock", lock_path, "/bin/sh", "-c",
          "echo held && exec timeout " + std::to_string(seconds < 1 ? 1 : seconds) + " cat"};
}

}  // namespace

std::string FlockState(const std::string& lock_path) {
  const int fd = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string("open: ") + std::strerror(errno);
  const int rc = ::flock(fd, LOCK_EX | LOCK_NB);
  const int code = errno;
  ::close(fd);
  if (rc == 0) return "free";
  return code == EWOULDBLOCK ? "held" : std::string("flock: ") + std::strerror(code);
}

HeldLock::HeldLock(const std::string& lock_path, std::chrono::milliseconds hold_at_most)
    : holder_(holderArgv(lock_path, hold_at_most)) {
  held_ = holder_.started() && holder_.ReadLine(std::chrono::seconds(10)) == "held";
}

HeldLock::~HeldLock() { Release(); }

void HeldLock::Release() {
  held_ = false;
  holder_.CloseInput();
  if (holder_.started()) holder_.Wait();
}

}  // namespace base
