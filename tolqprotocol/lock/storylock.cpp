#include "tolqprotocol/lock/storylock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/vfs.h>
#elif defined(__APPLE__)
#include <sys/mount.h>
#include <sys/param.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "base/filepath.h"
#include "base/format.h"
#include "base/syserror.h"
#include "base/waits.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/lock/flock_wait.h"
#include "tolqprotocol/lock/write_give_up.h"

namespace tolq {

namespace {

// Flags of every open of the lock file: no symbolic link followed, and no
// wait on the open itself should the name be a FIFO (it is then refused).
constexpr int kLockOpenFlags = O_NOFOLLOW | O_NONBLOCK;

std::mutex& CheckMutex() {
  static auto* mu = new std::mutex();
  return *mu;
}

// The replaced file-system test, or empty for the default.
StoryLockFilesystemCheck& CurrentCheck() {
  static auto* check = new StoryLockFilesystemCheck();
  return *check;
}

bool FilesystemCanCarryLock(const std::string& root) {
  StoryLockFilesystemCheck check;
  {
    std::lock_guard<std::mutex> guard(CheckMutex());
    check = CurrentCheck();
  }
  return check ? check(root) : IsLocalPosixFilesystem(root);
}

// Makes sure history/ exists as a real directory. When it is missing on a
// read-only file system and fileless is allowed, sets *fileless instead.
base::Error EnsureHistoryDir(const std::string& dir, bool allow_fileless, bool* fileless) {
  for (int attempt = 0;; ++attempt) {
    base::Result<struct stat> st = base::Fs().Lstat(dir);
    if (st.ok()) {
      if (S_ISDIR(st->st_mode)) return base::Error();
      return Nonconform("story transaction lock directory %s is not a real directory", dir);
    }
    if (base::SysErrorCode(st.error()) != ENOENT) {
      return base::Errorf("tolq: inspect story transaction lock directory: %w", st.error());
    }
    base::Error err = base::Fs().Mkdir(dir, 0755);
    if (!err) return base::Error();
    int code = base::SysErrorCode(err);
    if (code == EEXIST && attempt == 0) continue;  // made meanwhile: look again
    if (code == EROFS && allow_fileless) {
      *fileless = true;
      return base::Error();
    }
    return base::Errorf("tolq: create story transaction lock directory: %w", err);
  }
}

// Refuses a lock path that is a symbolic link or not a regular file.
base::Error NotRegular(const std::string& path) {
  return Nonconform("story transaction lock %s is not a regular file", path);
}

bool NotRegularCode(int code) { return code == ELOOP || code == EISDIR; }

// Opens the lock file, creating it when it is missing; read-only when it
// exists but cannot be opened for writing. When it is missing on a read-only
// file system and fileless is allowed, sets *fileless and returns an
// unopened file.
base::Result<base::File> OpenLockFile(const std::string& path, bool allow_fileless, bool* fileless) {
  base::Result<base::File> f = base::Fs().Open(path, O_RDWR | O_CREAT | kLockOpenFlags, 0644);
  if (!f.ok()) {
    int code = base::SysErrorCode(f.error());
    if (NotRegularCode(code)) return NotRegular(path);
    if (code != EACCES && code != EPERM && code != EROFS) {
      return base::Errorf("tolq: open story transaction lock: %w", f.error());
    }
    base::Result<base::File> ro = base::Fs().Open(path, O_RDONLY | kLockOpenFlags, 0);
    if (!ro.ok()) {
      int ro_code = base::SysErrorCode(ro.error());
      if (NotRegularCode(ro_code)) return NotRegular(path);
      if (ro_code == ENOENT && code == EROFS && allow_fileless) {
        *fileless = true;
        return base::File();
      }
      return base::Errorf("tolq: open story transaction lock: %w", f.error());
    }
    f = std::move(ro);
  }
  base::Result<struct stat> st = base::Fs().Fstat(*f);
  if (!st.ok() || !S_ISREG(st->st_mode)) {
    (void)base::Fs().Close(*f);  // the refusal matters more than a close failure
    return NotRegular(path);
  }
  return f;
}

// Tries once to take the flock without waiting: true when taken, false when
// another hold conflicts.
base::Result<bool> TryFlock(const base::File& file, int operation) {
  base::Error err = base::Fs().Flock(file, operation | LOCK_NB);
  if (!err) return true;
  const int code = base::SysErrorCode(err);
  if (code == EWOULDBLOCK) return false;
  if (code == EOPNOTSUPP || code == ENOTSUP || code == EINVAL) return ErrStoryLockFilesystem();
  return base::Errorf("tolq: take story transaction lock: %w", err);
}

int FlockOperation(StoryLockMode mode) { return mode == StoryLockMode::kShared ? LOCK_SH : LOCK_EX; }

}  // namespace

const base::Error& ErrStoryLockFilesystem() {
  static const base::Error* e =
      new base::Error(base::Error::New("tolq: story transactions require a local macOS or Linux filesystem"));
  return *e;
}

std::string StoryLockPath(std::string_view root) {
  return base::filepath::Join({root, "history", "story-transaction.lock"});
}

StoryLock::StoryLock(std::string root, StoryLockMode mode, base::File file)
    : root_(std::move(root)), mode_(mode), file_(std::move(file)) {}

StoryLock::~StoryLock() { Release(); }

StoryLockMode StoryLock::mode() const { return mode_; }

const std::string& StoryLock::root() const { return root_; }

bool StoryLock::held() const { return held_; }

bool StoryLock::file_backed() const { return file_.is_open(); }

base::Error StoryLock::Downgrade() {
  if (!held_) return base::Error::New("tolq: downgrade story transaction lock: the lock is not held");
  if (mode_ == StoryLockMode::kShared) return base::Error();
  if (lent_) {
    // Other processes may have the descriptor, and a conversion would be
    // theirs too: the hold is given up instead, as a lost one is.
    Release();
    return base::Error::New("tolq: downgrade story transaction lock: the hold is lent and was given up");
  }
  // flock replaces this descriptor's own lock rather than adding a second
  // one, so the conversion never waits on the exclusive hold it replaces.
  base::Error err = base::Fs().Flock(file_, LOCK_SH | LOCK_NB);
  if (!err) {
    mode_ = StoryLockMode::kShared;
    return base::Error();
  }
  Release();
  return base::Errorf("tolq: downgrade story transaction lock: the hold was lost: %w", err);
}

void StoryLock::Release() {
  if (!held_) return;
  held_ = false;
  if (!file_.is_open()) return;
  // Unlock explicitly: a child made by fork alone shares the descriptor's
  // open file, and closing only this copy would leave the lock to it. A
  // lent hold is meant to be shared so: it is only closed.
  if (!lent_) (void)base::Fs().Flock(file_, LOCK_UN);
  (void)base::Fs().Close(file_);  // nothing was written; a close failure loses nothing
}

base::Result<std::unique_ptr<StoryLock>> AcquireStoryLock(const base::Context& ctx, const std::string& root,
                                                          StoryLockMode mode) {
  if (base::Error err = ctx.Err()) return err;
  // A write whose client has gone before its first change starts nothing.
  const std::optional<base::Context> give_up = WriteGiveUp(ctx);
  if (give_up) {
    if (base::Error err = give_up->Err()) return err;
  }
  if (!FilesystemCanCarryLock(root)) return ErrStoryLockFilesystem();

  // Only a shared hold may go without a file, on a read-only file system.
  const bool allow_fileless = mode == StoryLockMode::kShared;
  bool fileless = false;
  if (base::Error err = EnsureHistoryDir(base::filepath::Join({root, "history"}), allow_fileless, &fileless)) {
    return err;
  }
  base::File file;
  if (!fileless) {
    base::Result<base::File> f = OpenLockFile(StoryLockPath(root), allow_fileless, &fileless);
    if (!f.ok()) return f.error();
    file = std::move(*f);
  }
  if (fileless) return std::unique_ptr<StoryLock>(new StoryLock(root, mode, base::File()));  // shared only

  auto lock = std::unique_ptr<StoryLock>(new StoryLock(root, mode, std::move(file)));
  // The wait ends with the context, with the one its waits end with
  // (base::WithoutCancelButWaits) and with a write's give-up; the first
  // try does not.
  base::Error err = WaitForFlock(
      ctx, [&] { return TryFlock(lock->file_, FlockOperation(mode)); },
      [&] { return give_up && give_up->Done() ? give_up->Err() : base::Error(); });
  // An exclusive hold is taken to change the package: the write's first
  // change begins here, unless its give-up came first.
  if (!err && mode == StoryLockMode::kExclusive) err = BeginFirstChange(ctx);
  if (err) {
    lock->Release();
    return err;
  }
  return lock;
}

bool IsLocalLinuxFilesystemType(int64_t f_type) {
  // Magic numbers of statfs(2) f_type; only the low 32 bits are significant.
  static constexpr uint32_t kRemote[] = {
      0x00006969,  // NFS
      0x0000517B,  // SMB
      0xFE534D42,  // SMB2
      0xFF534D42,  // CIFS
      0x01021997,  // 9p
      0x65735546,  // FUSE (virtiofs too)
      0x73757245,  // Coda
      0x5346414F,  // AFS
      0x6B414653,  // kAFS
      0x00C36400,  // Ceph
      0x0000564C,  // NCP
      0x0BD00BD0,  // Lustre
      0x786F4256,  // VirtualBox shared folders
  };
  const auto type = static_cast<uint32_t>(f_type);
  for (uint32_t remote : kRemote) {
    if (type == remote) return false;
  }
  return true;
}

bool IsLocalPosixFilesystem(const std::string& path) {
#if defined(__linux__)
  struct statfs st;
  if (::statfs(path.c_str(), &st) != 0) return true;
  return IsLocalLinuxFilesystemType(static_cast<int64_t>(st.f_type));
#elif defined(__APPLE__)
  struct statfs st;
  if (::statfs(path.c_str(), &st) != 0) return true;
  if ((st.f_flags & MNT_LOCAL) == 0) return false;
  const char* name = st.f_fstypename;
  return std::strncmp(name, "macfuse", 7) != 0 && std::strncmp(name, "osxfuse", 7) != 0 &&
         std::strncmp(name, "fuse", 4) != 0;
#else
  (void)path;
  return false;
#endif
}

ScopedStoryLockFilesystemCheckForTesting::ScopedStoryLockFilesystemCheckForTesting(StoryLockFilesystemCheck check) {
  std::lock_guard<std::mutex> guard(CheckMutex());
  previous_ = std::exchange(CurrentCheck(), std::move(check));
}

ScopedStoryLockFilesystemCheckForTesting::~ScopedStoryLockFilesystemCheckForTesting() {
  std::lock_guard<std::mutex> guard(CheckMutex());
  CurrentCheck() = std::move(previous_);
}

}  // namespace tolq
