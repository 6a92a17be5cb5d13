// The randomised wait between attempts of the store's retrying operations
// (UpdateOrCreate, the story edit loop): none before the first attempt, then
// 1, 2, 4, 8 ms and so on, each plus a uniformly random extra of up to as
// much again, so that writers who lost a race do not retry in lock step.
// Safe from several threads; the wait seam is for tests, set while nothing
// else runs.
//
//   for (int n = 0; n < 5; ++n) {
//     if (base::Error err = tolq::backoff(ctx, n)) return err;   // ctx ended
//     ... one attempt ...
//   }
#ifndef TOLQPROTOCOL_STORE_BACKOFF_H_
#define TOLQPROTOCOL_STORE_BACKOFF_H_

#include <chrono>
#include <cstdint>
#include <functional>

#include "base/context.h"
#include "base/error.h"

namespace tolq {

// Waits the delay of attempt n (from 0) or until ctx ends, whichever is
// first; returns ctx's error when it ended (at once for n = 0).
base::Error backoff(const base::Context& ctx, int attempt);

// The delay of attempt n >= 1: d = 1 ms shifted left by n - 1, plus extra
// (the random part, taken modulo d + 1 nanoseconds). Zero for n <= 0.
std::chrono::nanoseconds backoffDelay(int attempt, uint64_t extra);

// How backoff waits: true when ctx ended first. The default is
// ctx.WaitFor(d).
using BackoffWait = std::function<bool(const base::Context& ctx, std::chrono::nanoseconds d)>;

// Makes wait the way backoff waits for its lifetime, then restores the one
// before. For tests, which must not sleep.
class ScopedBackoffWaitForTesting {
 public:
  explicit ScopedBackoffWaitForTesting(BackoffWait wait);
  ~ScopedBackoffWaitForTesting();
  ScopedBackoffWaitForTesting(const ScopedBackoffWaitForTesting&) = delete;
  ScopedBackoffWaitForTesting& operator=(const ScopedBackoffWaitForTesting&) = delete;

 private:
  BackoffWait previous_;
};

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORE_BACKOFF_H_
