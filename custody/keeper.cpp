#include "custody/keeper.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "base/encoding.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/syserror.h"
#include "custody/errors.h"

namespace custody {

Keeper::~Keeper() = default;

base::Result<Unlock> Keeper::Lock(const base::Context&) {
  return Unlock([] {});
}

base::Result<Unlock> Keeper::LockRefresh(const base::Context&) {
  return Unlock([] {});
}

namespace {

constexpr std::chrono::milliseconds kDefaultLockWait{2000};
constexpr std::chrono::milliseconds kLockPoll{10};

// Makes dir and its missing parents with mode 0700 through the file seam.
base::Error mkdirAll(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return base::SysError("mkdir", dir, ENOTDIR);
  }
  std::string parent = base::filepath::Dir(dir);
  if (parent != dir && parent != "." && parent != "/") {
    if (base::Error err = mkdirAll(parent)) return err;
  }
  base::Error err = base::Fs().Mkdir(dir, 0700);
  if (err && base::Is(err, base::ErrExist())) return {};
  return err;
}

base::Error syncDir(const std::string& dir) {
  base::Result<base::File> d = base::Fs().Open(dir, O_RDONLY | O_DIRECTORY, 0);
  if (!d.ok()) return d.error();
  base::Error err = base::Fs().Sync(*d);
  base::Error cerr = base::Fs().Close(*d);
  return err ? err : cerr;
}

std::string randomPart() {
  unsigned char bytes[8];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // The random part only has to avoid clashes; O_EXCL guards the rest.
    uint64_t t = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (unsigned char& b : bytes) {
      b = static_cast<unsigned char>(t);
      t >>= 8;
    }
  }
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// Opens (creating with 0600) a lock file, refusing a symbolic link.
base::Result<base::File> openLockFile(const std::string& lockpath) {
  return base::Fs().Open(lockpath, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
}

Unlock unlockOf(base::File f) {
  return [f]() mutable {
    ::flock(f.fd, LOCK_UN);
    (void)base::Fs().Close(f);
  };
}

}  // namespace

FileKeeper::FileKeeper(std::string path, bool own_directory) : path_(std::move(path)), own_directory_(own_directory) {}

base::Result<Store> FileKeeper::Load(const base::Context& ctx) {
  if (base::Error err = ctx.Err()) return err;
  // Every call passes the file seam, so tests can fail each step.
  base::Result<base::File> opened = base::Fs().Open(path_, O_RDONLY | O_NOFOLLOW, 0);
  if (!opened.ok()) {
    int code = base::SysErrorCode(opened.error());
    if (code == ENOENT) return Store{};
    return Unavailable(
        {kReasonUnreadable, path_, "check that " + path_ + " is readable by this user", "cannot open store"},
        base::SysError("open", path_, code));
  }
  struct Closer {
    base::File file;
    ~Closer() { (void)base::Fs().Close(file); }
  } closer{*opened};
  base::Result<struct stat> st = base::Fs().Fstat(closer.file);
  if (!st.ok()) {
    return Unavailable({kReasonUnreadable, path_, "", "cannot stat store"},
                       base::SysError("stat", path_, base::SysErrorCode(st.error())));
  }
  unsigned perm = st->st_mode & 0777;
  if ((perm & 077) != 0) {
    return Unavailable({kReasonInsecure, path_, "chmod 600 " + path_,
                        base::Sprintf("mode is %04o, must not be group- or world-accessible", perm)});
  }
  std::string text;
  char buf[65536];
  for (;;) {
    base::Result<size_t> n = base::Fs().Read(closer.file, buf, sizeof buf);
    if (!n.ok()) {
      return Unavailable(
          {kReasonUnreadable, path_, "check that " + path_ + " is readable by this user", "cannot read store"},
          base::SysError("read", path_, base::SysErrorCode(n.error())));
    }
    if (*n == 0) break;
    text.append(buf, *n);
  }
  return DecodeStore(text, path_);
}

base::Error FileKeeper::Save(const base::Context& ctx, const Store& store) {
  if (base::Error err = ctx.Err()) return err;
  const std::string dir = base::filepath::Dir(path_);

  struct stat st;
  bool created = false;
  if (::stat(dir.c_str(), &st) != 0) {
    int code = errno;
    base::Error cause = code == ENOENT ? mkdirAll(dir) : base::SysError("stat", dir, code);
    if (cause) return Unavailable({kReasonUnreadable, dir, "", "cannot create custody directory"}, cause);
    created = true;
  }
  if (!created) {
    unsigned perm = st.st_mode & 07777;
    if (own_directory_) {
      if (perm != 0700) {
        base::Result<base::File> d = base::Fs().Open(dir, O_RDONLY | O_DIRECTORY, 0);
        base::Error err = d.ok() ? base::Fs().Chmod(*d, 0700) : d.error();
        if (d.ok()) {
          base::Error cerr = base::Fs().Close(*d);
          if (!err) err = cerr;
        }
        if (err) {
          return Unavailable({kReasonWriteVerification, dir, "chmod 700 " + dir, "cannot tighten custody directory"},
                             err);
        }
      }
    } else if ((perm & 022) != 0) {
      // A directory the store does not own keeps its mode; one that others
      // may write to could have the store swapped under it.
      return Unavailable(
          {kReasonWriteVerification, dir, "chmod 700 " + dir, "cannot tighten custody directory"},
          base::Errorf("custody: %s has mode %04o and is not the store's own directory, so its mode is left alone", dir,
                       perm));
    }
  }

  base::Result<std::string> text = EncodeStore(store);
  if (!text.ok()) return text.error();

  base::Result<base::File> tmp = base::Error::New("custody: no temporary file");
  std::string temp;
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp = base::filepath::Join({dir, ".custody-" + randomPart() + ".tmp"});
    tmp = base::Fs().Open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (tmp.ok() || !base::Is(tmp.error(), base::ErrExist())) break;
  }
  if (!tmp.ok()) return Unavailable({kReasonUnreadable, dir, "", "cannot create temporary file"}, tmp.error());
  base::File file = *tmp;
  bool renamed = false;
  struct Cleanup {
    base::File& file;
    const std::string& temp;
    bool& renamed;
    ~Cleanup() {
      if (file.is_open()) (void)base::Fs().Close(file);
      if (!renamed) (void)base::Fs().Remove(temp);
    }
  } cleanup{file, temp, renamed};
  base::Fs().Step("custody.save.created");

  base::Error err = base::Fs().WriteAll(file, *text);
  if (!err) err = base::Fs().Sync(file);
  if (err) return Unavailable({kReasonUnreadable, temp, "", "cannot write temporary store"}, err);
  base::Fs().Step("custody.save.synced");
  if (base::Error e = base::Fs().Chmod(file, 0600)) {
    return Unavailable({kReasonWriteVerification, temp, "", "cannot set store mode"}, e);
  }
  if (base::Error e = base::Fs().Close(file)) {
    return Unavailable({kReasonUnreadable, temp, "", "cannot close temporary store"}, e);
  }
  if (base::Error e = base::Fs().Rename(temp, path_)) {
    return Unavailable({kReasonUnreadable, path_, "", "cannot replace store"}, e);
  }
  renamed = true;
  base::Fs().Step("custody.save.renamed");
  // Without this the rename, and with it the new credential, may be lost
  // to a power cut.
  if (base::Error e = syncDir(dir)) {
    return Unavailable({kReasonUnreadable, dir, "", "cannot sync custody directory"}, e);
  }
  base::Fs().Step("custody.save.dirSynced");

  if (::lstat(path_.c_str(), &st) != 0) {
    return Unavailable({kReasonWriteVerification, path_, "", "cannot verify store mode after write"},
                       base::SysError("lstat", path_, errno));
  }
  unsigned perm = st.st_mode & 07777;
  if (perm != 0600) {
    return Unavailable({kReasonWriteVerification, path_, "chmod 600 " + path_,
                        base::Sprintf("store mode is %04o after write, wanted %04o", perm, 0600u)});
  }
  return {};
}

namespace {

// Takes an exclusive flock on lockpath, trying at once and then every 10 ms
// until it is taken, ctx ends, or (when given) the deadline passes. what
// names the lock in messages ("store lock", "refresh lock").
base::Result<Unlock> takeLock(const base::Context& ctx, const std::string& lockpath, const std::string& what,
                              std::optional<std::chrono::steady_clock::time_point> deadline,
                              const std::function<void()>& on_contended, const base::Error& timed_out) {
  base::Result<base::File> f = openLockFile(lockpath);
  if (!f.ok()) {
    return Unavailable(
        {kReasonUnreadable, lockpath, "check that " + lockpath + " is writable by this user", "cannot open " + what},
        f.error());
  }
  base::File file = *f;
  for (;;) {
    if (::flock(file.fd, LOCK_EX | LOCK_NB) == 0) return unlockOf(file);
    int code = errno;
    if (code != EWOULDBLOCK && code != EINTR) {
      (void)base::Fs().Close(file);
      return Unavailable(
          {kReasonUnreadable, lockpath, "check that " + lockpath + " is on a filesystem that supports file locks",
           "cannot take " + what},
          base::SysError("flock", lockpath, code));
    }
    if (on_contended) on_contended();
    if (deadline && std::chrono::steady_clock::now() > *deadline) {
      (void)base::Fs().Close(file);
      return timed_out;
    }
    if (ctx.WaitFor(kLockPoll)) {
      (void)base::Fs().Close(file);
      return ctx.Err();
    }
  }
}

}  // namespace

base::Result<Unlock> FileKeeper::Lock(const base::Context& ctx) {
  const std::string lockpath = path_ + ".lock";
  const std::string lockdir = base::filepath::Dir(lockpath);
  if (base::Error err = mkdirAll(lockdir)) {
    return Unavailable(
        {kReasonUnreadable, lockdir, "check that " + lockdir + " can be created as a directory by this user",
         "cannot create custody directory for the store lock"},
        err);
  }
  auto deadline = std::chrono::steady_clock::now() + (lock_wait_.count() == 0 ? kDefaultLockWait : lock_wait_);
  return takeLock(
      ctx, lockpath, "store lock", deadline, on_contended_,
      Unavailable({kReasonLocked, path_, "retry; if it persists, find the holder with `lsof " + lockpath + "`",
                   "another writer holds the store lock"}));
}

base::Result<Unlock> FileKeeper::LockRefresh(const base::Context& ctx) {
  const std::string lockpath = path_ + ".refresh.lock";
  const std::string lockdir = base::filepath::Dir(lockpath);
  if (base::Error err = mkdirAll(lockdir)) {
    return Unavailable(
        {kReasonUnreadable, lockdir, "check that " + lockdir + " can be created as a directory by this user",
         "cannot create custody directory for the refresh lock"},
        err);
  }
  // Held across a network call whose request has its own deadline, so the
  // wait follows the context alone.
  return takeLock(ctx, lockpath, "refresh lock", std::nullopt, nullptr, base::Error());
}

}  // namespace custody
