// DocumentWriteLock keeps the revision test of a Save whole for the durable
// documents that lie outside the story snapshot (the media registry): the
// Save re-reads the file, compares its revision and renames the new bytes
// over it while holding this lock, so two writers cannot both pass the test
// and lose one update. Story snapshot paths are held apart by the story
// lock instead (writeguard.h).
//
// The lock is an exclusive flock(2) on the file ".tolq-write.lock" at the
// package root (made on first use; a package ignores root files it does not
// name). Holds in one process and in several exclude each other. One object
// per holder; move-only; not shared between threads.
#ifndef TOLQPROTOCOL_LOCK_WRITELOCK_H_
#define TOLQPROTOCOL_LOCK_WRITELOCK_H_

#include <string>

#include "base/context.h"
#include "base/fsys.h"
#include "base/result.h"

namespace tolq {

// The lock file's name at the package root.
inline constexpr char kDocumentWriteLockName[] = ".tolq-write.lock";

class DocumentWriteLock {
 public:
  // Waits for the hold on root's lock file, polling without blocking so that
  // the end of ctx ends the wait (its error is returned). Failures to open
  // or lock the file read "tolq: lock <file> for writing: ...".
  static base::Result<DocumentWriteLock> Acquire(const base::Context& ctx, const std::string& root);

  DocumentWriteLock(DocumentWriteLock&& other) noexcept;
  DocumentWriteLock& operator=(DocumentWriteLock&& other) noexcept;
  DocumentWriteLock(const DocumentWriteLock&) = delete;
  DocumentWriteLock& operator=(const DocumentWriteLock&) = delete;
  ~DocumentWriteLock();

  // Gives up the hold; repeating it does nothing.
  void Release();

 private:
  explicit DocumentWriteLock(base::File file) : file_(std::move(file)) {}
  base::File file_;
};

}  // namespace tolq

#endif  // TOLQPROTOCOL_LOCK_WRITELOCK_H_
