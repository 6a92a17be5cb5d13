/*
 * Takes a flock by polling without blocking, then returns a closure that unlocks and closes the
 * descriptor.
 */
#include "base/filelock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>

#include "base/format.h"
#include "base/fsys.h"
#include "base/syserror.h"

namespace base {

Result<FileLockRelease> LockFileExclusive(const std::string& lock_path, const FileLockWait& wait) {
  base::Result<base::File> opened = base::Fs().Open(lock_path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (!opened.ok()) return opened.error();
  base::File file = *opened;
  std::chrono::milliseconds waited{0};
  for (;;) {
    base::Error err = base::Fs().Flock(file, LOCK_EX | LOCK_NB);
    if (!err) break;
    int code = base::SysErrorCode(err);
    // Only a lock held elsewhere is retried; other errors return at once. waited sums the nominal
    // pauses, not clock time: 10 ms up to 2000 ms means 200 pauses and 201 tries.
    if ((code != EWOULDBLOCK && code != EAGAIN) || waited >= wait.limit) {
      base::Error closed = base::Fs().Close(file);
      (void)closed;
      if (code == EWOULDBLOCK || code == EAGAIN) {
        return base::Errorf("held by another process after %v ms: %w", static_cast<long long>(wait.limit.count()), err);
      }
      return err;
    }
    if (wait.sleep) {
      wait.sleep(wait.interval);
    } else {
      std::this_thread::sleep_for(wait.interval);
    }
    waited += wait.interval;
  }
  // The closure carries its own File, and is mutable because Close takes a non-const reference.
  return FileLockRelease([file]() mutable {
    base::Error unlocked = base::Fs().Flock(file, LOCK_UN);
    base::Error closed = base::Fs().Close(file);
    (void)unlocked;
    (void)closed;
  });
}

}  // namespace base
