#include "base/stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include "base/child.h"
#include "base/thread.h"

namespace base {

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
  Result<std::thread> t = StartThread([taken, grace] {
    int sig = 0;
    while (sigwait(&taken, &sig) != 0) {
    }
    EndProcessAfterChildren(sig, grace);
  });
  if (!t.ok()) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return t.error();
  }
  t->detach();
  return Error();
}

}  // namespace base
