/*
 * Turns an attempt number into a randomised delay and waits it out through the installed wait
 * function, or through ctx.WaitFor when none is set.
 */
#include "tolqprotocol/store/backoff.h"

#include <unistd.h>

#include <random>

namespace tolq {

namespace {

BackoffWait& CurrentWait() {
  // Never deleted, so it stays usable while other statics are destroyed at exit.
  static BackoffWait* const wait = new BackoffWait;
  return *wait;
}

// A random number from a generator of this thread, reseeded in a forked
// child so that processes do not share their waits.
uint64_t NextRandom() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  thread_local pid_t owner = ::getpid();
  if (owner != ::getpid()) {
    owner = ::getpid();
    gen.seed(std::random_device{}() ^ static_cast<uint64_t>(owner));
  }
  return gen();
}

}  // namespace

std::chrono::nanoseconds backoffDelay(int attempt, uint64_t extra) {
  if (attempt <= 0) return std::chrono::nanoseconds(0);
  const int64_t d = int64_t{1000000} << (attempt - 1);
  // For attempt 3, d is 4000000 ns; extra 5000000 modulo 4000001 is 999999, giving 4999999 ns.
  return std::chrono::nanoseconds(d + static_cast<int64_t>(extra % static_cast<uint64_t>(d + 1)));
}

base::Error backoff(const base::Context& ctx, int attempt) {
  if (attempt <= 0) return ctx.Err();
  const std::chrono::nanoseconds delay = backoffDelay(attempt, NextRandom());
  const BackoffWait& wait = CurrentWait();
  const bool ended = wait ? wait(ctx, delay) : ctx.WaitFor(delay);
  if (ended) return ctx.Err();
  return base::Error();
}

// The initialiser runs before the body, so the old wait is saved before being overwritten.
ScopedBackoffWaitForTesting::ScopedBackoffWaitForTesting(BackoffWait wait) : previous_(std::move(CurrentWait())) {
  CurrentWait() = std::move(wait);
}

ScopedBackoffWaitForTesting::~ScopedBackoffWaitForTesting() { CurrentWait() = std::move(previous_); }

}  // namespace tolq
