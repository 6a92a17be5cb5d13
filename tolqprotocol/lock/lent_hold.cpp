#include "tolqprotocol/lock/lent_hold.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>

#include "base/format.h"
#include "base/fsys.h"
#include "tolqprotocol/lock/storylock.h"

namespace tolq {

// The lending side of StoryLock's representation.
struct StoryLockLending {
  static const base::File& file(const StoryLock& lock) { return lock.file_; }
  static void markLent(StoryLock& lock) { lock.lent_ = true; }
  // A lent exclusive hold on file, taken up from a lender.
  static std::unique_ptr<StoryLock> takeUp(std::string root, base::File file) {
    auto lock = std::unique_ptr<StoryLock>(new StoryLock(std::move(root), StoryLockMode::kExclusive, std::move(file)));
    lock->lent_ = true;
    return lock;
  }
};

namespace {

// The value of a lent hold: the child's descriptor number and the lock
// file's device and inode.
std::string lentValue(int descriptor, const struct stat& st) {
  return base::Sprintf("%d:%d:%d", static_cast<int64_t>(descriptor), static_cast<int64_t>(st.st_dev),
                       static_cast<int64_t>(st.st_ino));
}

// The three numbers of a lent value; false unless it is exactly three
// decimal numbers separated by ":".
bool parseLentValue(std::string_view value, int64_t* descriptor, uint64_t* device, uint64_t* inode) {
  const char* at = value.data();
  const char* end = value.data() + value.size();
  auto number = [&](auto* out, bool last) {
    auto [next, ec] = std::from_chars(at, end, *out);
    if (ec != std::errc() || next == at) return false;
    at = next;
    if (last) return at == end;
    if (at == end || *at != ':') return false;
    ++at;
    return true;
  };
  return number(descriptor, false) && number(device, false) && number(inode, true);
}

}  // namespace

base::Result<LentStoryLock> LendStoryLock(StoryLock& lock) {
  if (!lock.held() || lock.mode() != StoryLockMode::kExclusive || !lock.file_backed()) {
    return base::Error::New("tolq: lend story lock: the hold is not an exclusive one");
  }
  const base::File& file = StoryLockLending::file(lock);
  base::Result<struct stat> st = base::Fs().Fstat(file);
  if (!st.ok()) return base::Errorf("tolq: lend story lock: %w", st.error());
  StoryLockLending::markLent(lock);
  return LentStoryLock{std::string(kLentStoryLockVariable) + "=" + lentValue(kLentStoryLockDescriptor, *st), file.fd};
}

std::unique_ptr<StoryLock> TakeLentStoryLock(const std::string& root) {
  const char* value = std::getenv(std::string(kLentStoryLockVariable).c_str());
  if (value == nullptr) return nullptr;
  int64_t descriptor = 0;
  uint64_t device = 0, inode = 0;
  if (!parseLentValue(value, &descriptor, &device, &inode) || descriptor < 3 || descriptor > 1 << 20) return nullptr;
  const std::string path = StoryLockPath(root);
  const base::File file{static_cast<int>(descriptor), path};
  base::Result<struct stat> named = base::Fs().Lstat(path);
  base::Result<struct stat> open = base::Fs().Fstat(file);
  if (!named.ok() || !open.ok() || !S_ISREG(named->st_mode) || !S_ISREG(open->st_mode)) return nullptr;
  auto same = [](const struct stat& st, uint64_t dev, uint64_t ino) {
    return static_cast<uint64_t>(st.st_dev) == dev && static_cast<uint64_t>(st.st_ino) == ino;
  };
  if (!same(*named, device, inode) || !same(*open, device, inode)) return nullptr;
  // Only an exclusive flock that succeeds at once proves the hold: one
  // held through another open file of the lock fails here.
  if (base::Fs().Flock(file, LOCK_EX | LOCK_NB)) return nullptr;
  // What this process starts later gets the hold only where it is passed
  // (a descriptor that is open cannot fail this).
  (void)::fcntl(file.fd, F_SETFD, FD_CLOEXEC);
  return StoryLockLending::takeUp(root, file);
}

}  // namespace tolq
