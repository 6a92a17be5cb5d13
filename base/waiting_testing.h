// What a test reads to show that a thread is blocked, instead of sleeping
// and assuming it: a queued waiter on a flock(2) lock, or a thread asleep
// in a futex wait (how a mutex or a condition variable blocks). Read from
// /proc at the moment of the call; a test asks again until the state shows
// or its own bound passes. Linux only; safe from any thread.
//
//   while (!base::WaitsForFileLock(getpid()) && std::chrono::steady_clock::now() < deadline) { ... }
#ifndef BASE_WAITING_TESTING_H_
#define BASE_WAITING_TESTING_H_

#include <sys/types.h>

namespace base {

// Whether a thread of process pid waits for a flock(2) lock that another
// open file holds (a "->" entry of /proc/locks).
bool WaitsForFileLock(pid_t pid);

// Whether thread tid of this process is asleep in a futex wait.
bool ThreadWaitsInFutex(pid_t tid);

}  // namespace base

#endif  // BASE_WAITING_TESTING_H_
