#include "zarnud/internal/runtime/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "base/filepath.h"
#include "base/format.h"
#include "base/mkdirall.h"
#include "base/syserror.h"

namespace zarnud::runtime {

base::Error Lock::Release() {
  if (!file_.is_open()) return {};
  // Unlink while still holding the lock, so a new daemon never locks a file
  // that is about to vanish under it.
  (void)base::Fs().Remove(path_);
  (void)base::Fs().Close(file_);
  return {};
}

namespace {

base::Error lockError(const base::Error& cause) {
  return base::Errorf("acquire lock (another instance running?): %w", cause);
}

}  // namespace

base::Result<std::unique_ptr<Lock>> AcquireLock(const std::string& path) {
  if (base::Error err = base::MkdirAll(base::filepath::Dir(path), 0755)) {
    return base::Errorf("create lock dir: %w", err);
  }
  base::FileSystem& fs = base::Fs();
  // A holder that is releasing unlinks the file it locked; the few retries
  // cover a start that locked such a file just before it vanished.
  for (int attempt = 0; attempt < 8; attempt++) {
    base::Result<base::File> f = fs.Open(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    if (!f.ok()) return lockError(f.error());
    base::File file = *f;
    if (base::Error err = fs.Flock(file, LOCK_EX | LOCK_NB)) {
      (void)fs.Close(file);
      return lockError(err);
    }
    base::Result<struct stat> held = fs.Fstat(file);
    base::Result<struct stat> named = fs.Lstat(path);
    if (!held.ok() || !named.ok() || held->st_dev != named->st_dev || held->st_ino != named->st_ino) {
      (void)fs.Close(file);
      continue;
    }
    std::string pid = std::to_string(getpid()) + "\n";
    base::Error err;
    if (ftruncate(file.fd, 0) != 0) err = base::SysError("truncate", path, errno);
    if (!err && lseek(file.fd, 0, SEEK_SET) != 0) err = base::SysError("seek", path, errno);
    if (!err) err = fs.WriteAll(file, pid);
    if (!err) err = fs.Sync(file);
    if (err) {
      (void)fs.Close(file);
      return lockError(err);
    }
    return std::make_unique<Lock>(path, file);
  }
  return lockError(base::Error::New("the lock file kept changing while it was locked"));
}

}  // namespace zarnud::runtime
