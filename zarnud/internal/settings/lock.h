// The configuration's lock file: an exclusive flock(2) on "<config>.lock",
// which is created when missing and never deleted, so that every process
// that writes the configuration locks the same inode. Safe from several
// threads (each call opens its own descriptor).
#ifndef ZARNUD_INTERNAL_SETTINGS_LOCK_H_
#define ZARNUD_INTERNAL_SETTINGS_LOCK_H_

#include <chrono>
#include <functional>
#include <string>

#include "base/result.h"

namespace zarnud::settings {

// Gives a taken lock back (unlocks and closes it); call it once.
using Release = std::function<void()>;

// How long flockConfig waits: it tries at once, then after each pause until
// the total of the pauses reaches limit. sleep is the pause (the real one
// unless a test counts them).
struct LockWait {
  std::chrono::milliseconds interval{10};
  std::chrono::milliseconds limit{2000};
  std::function<void(std::chrono::milliseconds)> sleep;
};

// Takes the lock file at lock_path (opened O_CLOEXEC | O_NOFOLLOW, created
// 0644 when missing), waiting as wait says; a lock still held elsewhere
// then fails with "held by another process after <limit>: <flock error>".
base::Result<Release> flockConfig(const std::string& lock_path, const LockWait& wait = LockWait{});

}  // namespace zarnud::settings

#endif  // ZARNUD_INTERNAL_SETTINGS_LOCK_H_
