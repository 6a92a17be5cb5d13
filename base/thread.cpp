/*
 * Turns a failed std::thread construction into an error value, after refuseStart has checked
 * whether a test's allowance of starts is used up. The allowance and the count of refusals are
 * process-wide atomics that ScopedThreadStartRefusal sets and StartThread updates.
 */
#include "base/thread.h"

#include <atomic>
#include <cerrno>
#include <system_error>

#include "base/format.h"
#include "base/syserror.h"

namespace base {

namespace {

// The starts still allowed while a refusal is installed; -1 without one.
std::atomic<int> allowed_starts{-1};
std::atomic<int> refused_starts{0};

bool refuseStart() {
  int left = allowed_starts.load();
  while (left >= 0) {
    if (left == 0) {
      refused_starts++;
      return true;
    }
    // A failed exchange reloads left and the loop decides anew, so two threads cannot both take
    // the last allowed start.
    if (allowed_starts.compare_exchange_weak(left, left - 1)) return false;
  }
  return false;
}

}  // namespace

Result<std::thread> StartThread(std::function<void()> fn) {
  if (refuseStart()) return SysError("start", "thread", EAGAIN);
  try {
    return std::thread(std::move(fn));
  } catch (const std::system_error& e) {
    // Code 0 would read as no error, so EAGAIN replaces it.
    return SysError("start", "thread", e.code().value() != 0 ? e.code().value() : EAGAIN);
  }
}

ScopedThreadStartRefusal::ScopedThreadStartRefusal(int allowed) {
  refused_starts = 0;
  allowed_starts = allowed < 0 ? 0 : allowed;
}

ScopedThreadStartRefusal::~ScopedThreadStartRefusal() { allowed_starts = -1; }

int ScopedThreadStartRefusal::refused() const { return refused_starts.load(); }

}  // namespace base
