// A process that holds a package's story-transaction lock for the lock's
// process-level tests.
//
//   storylock_holder_main <root> shared|exclusive [spawn-sleep]
//
// Takes the lock (waiting as long as it must), optionally starts /bin/sleep
// with fork and exec and waits until the exec has happened, then writes
// "held <sleep pid or 0>" on a line of standard output. It keeps the lock
// until its standard input reaches its end, then releases it, writes
// "released" and exits 0. A failure writes "error: <message>" and exits 1.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/context.h"
#include "tolqprotocol/lock/storylock.h"

namespace {

int Fail(const std::string& message) {
  std::printf("error: %s\n", message.c_str());
  std::fflush(stdout);
  return 1;
}

// Starts /bin/sleep 30 and returns its pid once it has exec'd, or -1.
pid_t SpawnSleep() {
  int gate[2];
  if (::pipe2(gate, O_CLOEXEC) != 0) return -1;
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::close(gate[0]);
    char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
    ::execv("/bin/sleep", argv);
    int code = errno;
    (void)!::write(gate[1], &code, sizeof code);
    ::_exit(127);
  }
  ::close(gate[1]);
  // The write end closes on exec, ending this read with nothing.
  int code = 0;
  ssize_t n;
  do {
    n = ::read(gate[0], &code, sizeof code);
  } while (n < 0 && errno == EINTR);
  ::close(gate[0]);
  return n == 0 ? pid : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Fail("usage: storylock_holder_main <root> shared|exclusive [spawn-sleep]");
  const std::string root = argv[1];
  const std::string mode = argv[2];
  const bool spawn = argc > 3 && std::strcmp(argv[3], "spawn-sleep") == 0;
  auto lock = tolq::AcquireStoryLock(base::Background(), root,
                                     mode == "shared" ? tolq::StoryLockMode::kShared : tolq::StoryLockMode::kExclusive);
  if (!lock.ok()) return Fail(lock.error().message());
  pid_t child = 0;
  if (spawn) {
    child = SpawnSleep();
    if (child < 0) return Fail("cannot start /bin/sleep");
  }
  std::printf("held %d\n", static_cast<int>(child));
  std::fflush(stdout);
  char buf[64];
  while (std::fread(buf, 1, sizeof buf, stdin) > 0) {
  }
  (*lock)->Release();
  std::printf("released\n");
  std::fflush(stdout);
  return 0;
}
