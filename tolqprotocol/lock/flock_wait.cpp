/*
 * Retries a non-blocking lock attempt on the caller's thread until it succeeds, fails or a check
 * after a pause ends the wait.
 */
#include "tolqprotocol/lock/flock_wait.h"

#include <algorithm>
#include <chrono>

#include "base/waits.h"

namespace tolq {

namespace {

// The first and the longest pause between two tries of a busy lock.
constexpr std::chrono::milliseconds kFirstPause{1};
constexpr std::chrono::milliseconds kLongestPause{25};

}  // namespace

base::Error WaitForFlock(const base::Context& ctx, const std::function<base::Result<bool>()>& try_once,
                         const std::function<base::Error()>& after_pause) {
  std::chrono::nanoseconds pause = kFirstPause;
  for (;;) {
    base::Result<bool> had = try_once();
    if (!had.ok()) return had.error();
    if (*had) return base::Error();
    // Asked before after_pause, so the context's error wins when both have ended.
    if (base::PauseOrWaitEnd(ctx, pause)) return base::WaitErr(ctx);
    if (after_pause) {
      if (base::Error err = after_pause()) return err;
    }
    // The pauses run 1, 2, 4, 8, 16, then 25 ms, since 32 is capped.
    pause = std::min<std::chrono::nanoseconds>(pause * 2, kLongestPause);
  }
}

}  // namespace tolq
