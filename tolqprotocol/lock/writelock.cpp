/*
 * Takes an exclusive flock by repeated non-blocking tries and ties the hold to the descriptor in
 * file_, which moves hand on and Release, also run by the destructor and by move assignment,
 * closes.
 */
#include "tolqprotocol/lock/writelock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "base/filepath.h"
#include "base/format.h"
#include "base/syserror.h"

namespace tolq {

base::Result<DocumentWriteLock> DocumentWriteLock::Acquire(const base::Context& ctx, const std::string& root) {
  if (base::Error err = ctx.Err()) return err;
  const std::string path = base::filepath::Join({root, kDocumentWriteLockName});
  base::Result<base::File> opened = base::Fs().Open(path, O_RDWR | O_CREAT, 0644);
  if (!opened.ok()) return base::Errorf("tolq: lock %s for writing: %w", path, opened.error());
  // Owned before the first try, so the error returns below close the descriptor through the
  // destructor.
  DocumentWriteLock lock(std::move(*opened));
  // Short polls first: the hold is kept only from a re-read to a rename.
  std::chrono::microseconds pause(50);
  while (base::Error err = base::Fs().Flock(lock.file_, LOCK_EX | LOCK_NB)) {
    if (base::SysErrorCode(err) != EWOULDBLOCK) return base::Errorf("tolq: lock %s for writing: %w", path, err);
    if (ctx.WaitFor(pause)) return ctx.Err();
    // Doubles up to a cap: 50, 100, 200, 400, 800, 1600, then 2000 microseconds.
    pause = std::min(pause * 2, std::chrono::microseconds(2000));
  }
  return lock;
}

DocumentWriteLock::DocumentWriteLock(DocumentWriteLock&& other) noexcept : file_(other.file_) { other.file_.fd = -1; }

DocumentWriteLock& DocumentWriteLock::operator=(DocumentWriteLock&& other) noexcept {
  if (this != &other) {
    // Must come before file_ is overwritten: the old descriptor would otherwise be lost still
    // open, and its lock kept.
    Release();
    file_ = other.file_;
    other.file_.fd = -1;
  }
  return *this;
}

DocumentWriteLock::~DocumentWriteLock() { Release(); }

void DocumentWriteLock::Release() {
  // Closing the descriptor ends the hold.
  if (file_.is_open()) (void)base::Fs().Close(file_);
}

}  // namespace tolq
