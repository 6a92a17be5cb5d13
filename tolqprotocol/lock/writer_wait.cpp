#include "tolqprotocol/lock/writer_wait.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "base/error.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/syserror.h"
#include "tolqprotocol/lock/flock_wait.h"
#include "tolqprotocol/lock/storylock.h"

namespace tolq {

namespace {

// Whether an errno of lstat or open says the lock file is not there as a
// regular file: missing (or history/ missing or no directory), or a
// symbolic link that O_NOFOLLOW refused.
bool AbsentCode(int code) { return code == ENOENT || code == ENOTDIR || code == ELOOP; }

// Unlocks (a descriptor shared with a child made by fork alone would
// otherwise keep the hold) and closes; nothing was written, so a failure
// loses nothing.
void LetGo(base::File& file, bool locked) {
  if (locked) (void)base::Fs().Flock(file, LOCK_UN);
  (void)base::Fs().Close(file);
}

}  // namespace

base::Result<bool> WaitOutStoryLockWriters(const base::Context& ctx, const std::string& root) {
  if (base::Error err = ctx.Err()) return err;
  const std::string path = StoryLockPath(root);
  base::Result<struct stat> st = base::Fs().Lstat(path);
  if (!st.ok()) {
    if (AbsentCode(base::SysErrorCode(st.error()))) return false;
    return base::Errorf("tolq: inspect story transaction lock: %w", st.error());
  }
  if (!S_ISREG(st->st_mode)) return false;

  // Read-only and never O_CREAT: the wait creates nothing. O_NONBLOCK keeps
  // a FIFO put there since the lstat from blocking the open.
  base::Result<base::File> f = base::Fs().Open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (!f.ok()) {
    if (AbsentCode(base::SysErrorCode(f.error()))) return false;
    return base::Errorf("tolq: open story transaction lock: %w", f.error());
  }
  base::File file = std::move(*f);
  base::Result<struct stat> opened = base::Fs().Fstat(file);
  if (!opened.ok() || !S_ISREG(opened->st_mode)) {
    LetGo(file, false);
    if (!opened.ok()) return base::Errorf("tolq: inspect story transaction lock: %w", opened.error());
    return false;  // replaced since the lstat by something that is no lock file
  }

  bool locked = false;
  base::Error err = WaitForFlock(ctx, [&]() -> base::Result<bool> {
    base::Error tried = base::Fs().Flock(file, LOCK_SH | LOCK_NB);
    if (!tried) return locked = true;
    if (base::SysErrorCode(tried) == EWOULDBLOCK) return false;
    return base::Errorf("tolq: wait out story transaction lock: %w", tried);
  });
  LetGo(file, locked);
  if (err) return err;
  return true;
}

}  // namespace tolq
