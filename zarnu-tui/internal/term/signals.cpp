/*
 * Carries signals from an asynchronous handler to ordinary code through a non-blocking pipe. The
 * handler writes the signal number as one byte to the descriptor in g_write_fd, which also marks
 * that a SignalPipe is installed, and Take drains the other end.
 */
#include "zarnu-tui/internal/term/signals.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include "base/format.h"
#include "base/syserror.h"

namespace tui::term {
namespace {

constexpr int kSignals[4] = {SIGWINCH, SIGTERM, SIGHUP, SIGINT};
std::atomic<int> g_write_fd{-1};

void onSignal(int sig) {
  // write may change errno, which the interrupted code may be about to read.
  int saved = errno;
  int fd = g_write_fd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    unsigned char byte = static_cast<unsigned char>(sig);
    ssize_t ignored = ::write(fd, &byte, 1);  // a full pipe drops the byte; the loop is awake anyway
    (void)ignored;
  }
  errno = saved;
}

}  // namespace

base::Result<std::unique_ptr<SignalPipe>> SignalPipe::Install() {
  if (g_write_fd.load() >= 0) return base::Error::New("install signal handlers: already installed");
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    return base::Errorf("install signal handlers: %s", base::ErrnoText(errno));
  std::unique_ptr<SignalPipe> pipe(new SignalPipe(fds[0], fds[1]));
  // Stored before the handlers are installed, so the first signal already finds the pipe.
  g_write_fd.store(fds[1]);
  struct sigaction action = {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 4; ++i) ::sigaction(kSignals[i], &action, &pipe->previous_[i]);
  ::signal(SIGPIPE, SIG_IGN);
  return pipe;
}

SignalPipe::~SignalPipe() {
  // The old handlers return before the descriptor is withdrawn and closed.
  for (int i = 0; i < 4; ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
  g_write_fd.store(-1);
  ::close(write_fd_);
  ::close(read_fd_);
}

std::vector<int> SignalPipe::Take() {
  std::vector<int> out;
  unsigned char buf[64];
  while (true) {
    ssize_t n = ::read(read_fd_, buf, sizeof buf);
    if (n <= 0) {
      // Only an interrupted read is retried; an empty pipe fails with EAGAIN and ends the drain.
      if (n < 0 && errno == EINTR) continue;
      return out;
    }
    out.insert(out.end(), buf, buf + n);
  }
}

}  // namespace tui::term
