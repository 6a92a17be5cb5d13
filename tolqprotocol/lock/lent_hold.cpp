#include "tolqprotocol/lock/lent_hold.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/format.h"
#include "base/fsys.h"
#include "base/syserror.h"
#include "tolqprotocol/lock/storylock.h"

namespace tolq {

namespace {

// The value of a lent hold: the lender's process id and the lock file's
// device and inode.
std::string lentValue(pid_t pid, const struct stat& st) {
  return base::Sprintf("%d:%d:%d", static_cast<int64_t>(pid), static_cast<int64_t>(st.st_dev),
                       static_cast<int64_t>(st.st_ino));
}

// Whether another hold on the lock file at path keeps an exclusive one from
// being had now. An unlocked file is let go again at once.
bool heldElsewhere(const std::string& path) {
  base::Result<base::File> file = base::Fs().Open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
  if (!file.ok()) return false;
  base::Error err = base::Fs().Flock(*file, LOCK_EX | LOCK_NB);
  const bool busy = err && base::SysErrorCode(err) == EWOULDBLOCK;
  if (!err) (void)base::Fs().Flock(*file, LOCK_UN);
  (void)base::Fs().Close(*file);
  return busy;
}

}  // namespace

base::Result<std::string> LentStoryLockEntry(const StoryLock& lock) {
  if (!lock.held() || lock.mode() != StoryLockMode::kExclusive || !lock.file_backed()) {
    return base::Error::New("tolq: lend story lock: the hold is not an exclusive one");
  }
  base::Result<struct stat> st = base::Fs().Stat(StoryLockPath(lock.root()));
  if (!st.ok()) return base::Errorf("tolq: lend story lock: %w", st.error());
  return std::string(kLentStoryLockVariable) + "=" + lentValue(::getpid(), *st);
}

bool StoryLockLentByParent(const std::string& root) {
  const char* value = std::getenv(std::string(kLentStoryLockVariable).c_str());
  if (value == nullptr || *value == '\0') return false;
  const std::string path = StoryLockPath(root);
  base::Result<struct stat> st = base::Fs().Lstat(path);
  if (!st.ok() || !S_ISREG(st->st_mode)) return false;
  if (lentValue(::getppid(), *st) != value) return false;
  return heldElsewhere(path);
}

}  // namespace tolq
