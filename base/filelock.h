// An exclusive flock(2) on a lock file that sits beside the file it guards
// ("<file>.lock"), created when missing and never deleted, so that every
// process that writes the guarded file locks the same inode. The daemon and
// the terminal UI both take it around their read-modify-write of a shared
// file. Safe from several threads (each call opens its own descriptor).
//
//   base::Result<base::FileLockRelease> held = base::LockFileExclusive(path + ".lock");
//   if (!held.ok()) return held.error();
//   ... read, change, write ...
//   (*held)();
#ifndef BASE_FILELOCK_H_
#define BASE_FILELOCK_H_

#include <chrono>
#include <functional>
#include <string>

#include "base/result.h"

namespace base {

// Gives a taken lock back (unlocks and closes it); call it once.
using FileLockRelease = std::function<void()>;

// How long LockFileExclusive waits: it tries at once, then after each pause
// until the total of the pauses reaches limit. sleep is the pause (the real
// one unless a test counts them).
struct FileLockWait {
  std::chrono::milliseconds interval{10};
  std::chrono::milliseconds limit{2000};
  std::function<void(std::chrono::milliseconds)> sleep;
};

// Takes the lock file at lock_path (opened O_CLOEXEC | O_NOFOLLOW, created
// 0644 when missing), waiting as wait says; a lock still held elsewhere
// then fails with "held by another process after <limit> ms: <flock error>".
Result<FileLockRelease> LockFileExclusive(const std::string& lock_path, const FileLockWait& wait = FileLockWait{});

}  // namespace base

#endif  // BASE_FILELOCK_H_
