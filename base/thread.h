// StartThread starts a thread and hands the system's refusal back as an error
// value instead of the std::system_error that std::thread throws, so a
// process short of threads fails one operation rather than ending. Tests make
// starts fail with ScopedThreadStartRefusal. Safe from several threads.
//
//   base::Result<std::thread> t = base::StartThread([&] { Work(); });
//   if (!t.ok()) return base::Errorf("serve: %w", t.error());
//   t->join();
#ifndef BASE_THREAD_H_
#define BASE_THREAD_H_

#include <functional>
#include <thread>

#include "base/result.h"

namespace base {

// A running thread of fn, or "start thread: <reason>" (a SysError whose code
// is the system's, EAGAIN when it has no thread to give).
Result<std::thread> StartThread(std::function<void()> fn);

// While one lives, every StartThread call after the first `allowed` fails with
// EAGAIN, as a process at its thread limit sees. For tests; one at a time.
class ScopedThreadStartRefusal {
 public:
  explicit ScopedThreadStartRefusal(int allowed = 0);
  ~ScopedThreadStartRefusal();
  ScopedThreadStartRefusal(const ScopedThreadStartRefusal&) = delete;
  ScopedThreadStartRefusal& operator=(const ScopedThreadStartRefusal&) = delete;

  // The starts refused so far.
  int refused() const;
};

}  // namespace base

#endif  // BASE_THREAD_H_
