// The single-instance lock: an flock(2) on a lock file that holds the
// holder's process id and a newline. The kernel drops the lock when its
// holder dies, so a crashed daemon never blocks a later start. A Lock is
// used by one thread.
//
//   auto lock = runtime::AcquireLock(path);
//   if (!lock.ok()) return lock.error();
//   (*lock)->Release();
#ifndef ZARNUD_INTERNAL_RUNTIME_LOCK_H_
#define ZARNUD_INTERNAL_RUNTIME_LOCK_H_

#include <memory>
#include <string>

#include "base/fsys.h"
#include "base/result.h"

namespace zarnud::runtime {

class Lock {
 public:
  Lock(std::string path, base::File file) : path_(std::move(path)), file_(std::move(file)) {}
  ~Lock() { (void)Release(); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  // Removes the lock file, then closes it (which drops the lock). A second
  // call does nothing. Always answers no error.
  base::Error Release();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  base::File file_;
};

// Creates the lock file's folder (0755) when missing ("create lock dir: %w"),
// opens the file without following a link and without truncating it, mode
// 0600, takes an exclusive lock without waiting, checks that the locked file
// is still the one at the path, then writes the pid and a newline and syncs.
// Failure: "acquire lock (another instance running?): %w".
base::Result<std::unique_ptr<Lock>> AcquireLock(const std::string& path);

}  // namespace zarnud::runtime

#endif  // ZARNUD_INTERNAL_RUNTIME_LOCK_H_
