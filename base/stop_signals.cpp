#include "base/stop_signals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include "base/child.h"
#include "base/format.h"
#include "base/syserror.h"
#include "base/thread.h"

namespace base {

namespace {

// The deferrals that live, the stop that waits for them and the descriptor
// the signals are taken from. A signal is read from it only under mu, by
// the signal thread or by the last deferral as it goes, so that a signal
// that arrives while a deferral lives is never taken as though none did.
struct Deferrals {
  std::mutex mu;
  std::vector<const std::string*> notes;  // one per live deferral, oldest first
  std::chrono::nanoseconds grace{0};      // StopChildrenOnSignals's
  int fd = -1;                            // the signalfd, once signals are taken
  int waiting = 0;                        // the signal of a deferred stop, else 0
  bool ending = false;                    // EndProcessAfterChildren was called
};

Deferrals& deferrals() {
  static Deferrals* d = new Deferrals;
  return *d;
}

// The next signal pending on fd, else 0; for a holder of mu.
int takeOne(int fd) {
  signalfd_siginfo info = {};
  for (;;) {
    const ssize_t n = ::read(fd, &info, sizeof info);
    if (n == static_cast<ssize_t>(sizeof info)) return static_cast<int>(info.ssi_signo);
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

// Writes one line on the standard error, whatever the program's streams.
void writeNote(const std::string& note) {
  const std::string line = note + "\n";
  for (size_t done = 0; done < line.size();) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

// Takes each signal: the first one while a deferral lives is noted and
// waits for it; any other ends the process.
void takeSignals(int fd) {
  Deferrals& d = deferrals();
  for (;;) {
    pollfd ready = {fd, POLLIN, 0};
    if (::poll(&ready, 1, -1) < 0) continue;
    int sig = 0;
    std::chrono::nanoseconds grace{0};
    std::optional<std::string> note;
    {
      std::lock_guard<std::mutex> hold(d.mu);
      sig = takeOne(fd);
      if (sig == 0) continue;
      if (!d.notes.empty() && d.waiting == 0) {
        d.waiting = sig;
        note = *d.notes.front();
      } else {
        d.ending = true;
        grace = d.grace;
      }
    }
    if (note) {
      writeNote(*note + " (a second signal stops it at once)");
      continue;
    }
    EndProcessAfterChildren(sig, grace);
  }
}

}  // namespace

Error StopChildrenOnSignals(std::chrono::nanoseconds grace) {
  sigset_t taken;
  sigemptyset(&taken);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction now = {};
    if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
    sigaddset(&taken, sig);
  }
  if (sigisemptyset(&taken)) return Error();
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &taken, &old);
  const int fd = ::signalfd(-1, &taken, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return Errorf("signalfd: %s", ErrnoText(err));
  }
  Result<std::thread> t = StartThread([fd] { takeSignals(fd); });
  if (!t.ok()) {
    ::close(fd);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return t.error();
  }
  {
    std::lock_guard<std::mutex> hold(deferrals().mu);
    deferrals().grace = grace;
    deferrals().fd = fd;
  }
  t->detach();
  return Error();
}

StopDeferral::StopDeferral(std::string note) : note_(std::move(note)) {
  std::lock_guard<std::mutex> hold(deferrals().mu);
  deferrals().notes.push_back(&note_);
}

StopDeferral::~StopDeferral() {
  Deferrals& d = deferrals();
  int sig = 0;
  std::chrono::nanoseconds grace{0};
  {
    std::lock_guard<std::mutex> hold(d.mu);
    std::erase(d.notes, &note_);
    if (!d.ending && d.notes.empty()) {
      // A signal that came while this lived and is not yet taken is one the
      // deferral held back as well.
      if (d.waiting == 0 && d.fd >= 0) d.waiting = takeOne(d.fd);
      if (d.waiting == 0) return;
      sig = d.waiting;
      d.ending = true;
      grace = d.grace;
    } else if (!d.ending) {
      return;
    }
  }
  // The signal thread ends the process: nothing here goes on past it.
  if (sig == 0) {
    for (;;) ::pause();
  }
  EndProcessAfterChildren(sig, grace);
}

}  // namespace base
