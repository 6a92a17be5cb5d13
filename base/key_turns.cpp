#include "base/key_turns.h"

#include <chrono>

namespace base {

Error KeyTurns::Take(const Context& ctx, const std::string& key) {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    // The end first: work whose asker is gone must not begin.
    if (Error err = ctx.Err()) return err;
    if (taken_.insert(key).second) return {};
    // A context has no wake-up to join a condition variable: look again
    // shortly, so that its end is seen within that pause.
    given_.wait_for(lock, std::chrono::milliseconds(25));
  }
}

void KeyTurns::Give(const std::string& key) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    taken_.erase(key);
  }
  given_.notify_all();
}

}  // namespace base
