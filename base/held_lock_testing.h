// HeldLock has another process hold a lock file with flock(2) until the test
// releases it, for tests of code that waits for a lock and then gives up;
// FlockState asks whether a lock is held.
// The holder also lets go by itself once hold_at_most has passed, so that
// code which never gives up fails its test rather than hanging it.
//
//   base::HeldLock other(path + ".lock", base::ScaledBound(std::chrono::seconds(20)));
//   ASSERT_TRUE(other.held());
//   ... the code under test waits, gives up and leaves the file alone ...
//   other.Release();
#ifndef BASE_HELD_LOCK_TESTING_H_
#define BASE_HELD_LOCK_TESTING_H_

#include <chrono>
#include <string>

#include "base/process_testing.h"

namespace base {

// What a process other than the holders finds when it tries the lock at
// lock_path: an open file of its own and an exclusive flock that does not
// wait, let go at once. "free", "held", or what failed ("open: ...",
// "flock: ..."). Creates nothing.
std::string FlockState(const std::string& lock_path);

class HeldLock {
 public:
  // Starts the holder (flock on lock_path, creating the file when missing)
  // and waits until it holds the lock.
  HeldLock(const std::string& lock_path, std::chrono::milliseconds hold_at_most);
  // Releases the lock when still held.
  ~HeldLock();
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  // Whether the holder took the lock.
  bool held() const { return held_; }
  // Lets the lock go and waits until the holder has ended.
  void Release();

 private:
  InteractiveChild holder_;
  bool held_ = false;
};

}  // namespace base

#endif  // BASE_HELD_LOCK_TESTING_H_
