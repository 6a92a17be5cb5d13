// Opening and closing a journal, its folder and owner lock, reading the
// sealed file and replacing it on every change.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <span>
#include <string>

#include "base/encoding.h"
#include "base/filepath.h"
#include "base/syserror.h"
#include "base/ulid.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/sceneread/errors.h"
#include "zarnud/internal/sceneread/journal.h"
#include "zarnud/internal/sceneread/seal.h"

namespace sceneread {

namespace {

constexpr std::string_view kOwnerFile = "owner.lock";
constexpr std::string_view kJournalFile = "journal";
constexpr std::string_view kTempPrefix = ".write-";

// A regular file that only its owner may read or write.
bool ownerOnlyFile(const struct stat& st) { return S_ISREG(st.st_mode) && (st.st_mode & 077) == 0; }

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Opens path without following a link in its last component; a created
// file gets mode 0600. The open's own error is returned as it is.
base::Result<base::File> openNoFollow(const std::string& path, int flags) {
  return base::Fs().Open(path, flags | O_NOFOLLOW, 0600);
}

// Opens a file the journal reads or locks: whatever is at path must be an
// owner-only regular file, before and after the open, and the very file
// opened. A failure of the open itself is returned as it is, so callers can
// tell a missing or existing file apart; every other failure is ErrStorage.
base::Result<base::File> secureOpen(const std::string& path, int flags) {
  base::Result<struct stat> before = base::Fs().Lstat(path);
  if (before.ok()) {
    if (!ownerOnlyFile(*before)) return ErrStorage();
  } else if (!base::Is(before.error(), base::ErrNotExist())) {
    return ErrStorage();
  }
  base::Result<base::File> file = openNoFollow(path, flags);
  if (!file.ok()) return file.error();
  base::Result<struct stat> opened = base::Fs().Fstat(*file);
  base::Result<struct stat> after = base::Fs().Lstat(path);
  if (!opened.ok() || !after.ok() || !ownerOnlyFile(*opened) || !ownerOnlyFile(*after) || !sameFile(*opened, *after) ||
      (before.ok() && !sameFile(*before, *opened))) {
    (void)base::Fs().Close(*file);
    return ErrStorage();
  }
  return file;
}

// Syncs the directory at path.
base::Error syncDir(const std::string& path) {
  base::Result<base::File> dir = base::Fs().Open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
  if (!dir.ok()) return dir.error();
  base::Error err = base::Fs().Sync(*dir);
  base::Error closed = base::Fs().Close(*dir);
  return err ? err : closed;
}

// Makes path a private directory: no component of it may be a link or
// anything but a directory; it is created (its parent must exist) with
// mode 0700, its parent synced so the new entry lasts, and its mode set to
// exactly 0700 whatever it was.
base::Error privateDir(const std::string& path) {
  for (std::string at = path;; at = base::filepath::Dir(at)) {
    base::Result<struct stat> st = base::Fs().Lstat(at);
    if (st.ok()) {
      if (!S_ISDIR(st->st_mode)) return ErrStorage();
    } else if (!base::Is(st.error(), base::ErrNotExist())) {
      return ErrStorage();
    }
    if (at == "/") break;
  }
  base::Error made = base::Fs().Mkdir(path, 0700);
  if (made && !base::Is(made, base::ErrExist())) return ErrStorage();
  if (!made && syncDir(base::filepath::Dir(path))) return ErrStorage();
  base::Result<base::File> dir = base::Fs().Open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
  if (!dir.ok()) return ErrStorage();
  base::Error mode = base::Fs().Chmod(*dir, 0700);
  base::Error closed = base::Fs().Close(*dir);
  if (mode || closed) return ErrStorage();
  return {};
}

// Opens "owner.lock", creating it when missing; *created tells which.
base::Result<base::File> openOwner(const std::string& path, bool* created) {
  base::Result<base::File> file = secureOpen(path, O_RDWR | O_CREAT | O_EXCL);
  if (file.ok()) {
    *created = true;
    return file;
  }
  if (!base::Is(file.error(), base::ErrExist())) return file.error();
  *created = false;
  return secureOpen(path, O_RDWR);
}

// Applies an open-file-description lock of type to the first byte: it
// belongs to this open of the file, so a second open conflicts with it even
// in the same process, and it ends when the file is closed.
int ownerLock(const base::File& file, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  for (;;) {
    if (fcntl(file.fd, F_OFD_SETLK, &lock) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// Takes the owner lock without waiting: ErrOwned when it is held elsewhere.
base::Error lockOwner(const base::File& file) {
  int code = ownerLock(file, F_WRLCK);
  if (code == 0) return {};
  if (code == EAGAIN || code == EACCES) return ErrOwned();
  return ErrStorage();
}

void unlockOwner(const base::File& file) { (void)ownerLock(file, F_UNLCK); }

// Renames from over to.
base::Error replaceFile(const std::string& from, const std::string& to) { return base::Fs().Rename(from, to); }

// ".write-" and 16 random hexadecimal digits.
base::Result<std::string> tempName() {
  uint8_t random[8];
  if (base::Error err = base::SecureRandom(std::span<uint8_t>(random))) return err;
  return std::string(kTempPrefix) + base::HexEncode(std::string_view(reinterpret_cast<char*>(random), sizeof random));
}

bool validOptions(const Options& o) {
  return !o.identity.empty() && o.identity.size() <= 256 && o.max_records > 0 && o.max_lines > 0 && o.max_bytes >= 64 &&
         o.max_bytes < INT64_MAX;
}

base::Result<std::string> absolutePath(const std::string& dir) {
  if (base::filepath::IsAbs(dir)) return base::filepath::Clean(dir);
  std::string cwd(PATH_MAX, '\0');
  if (getcwd(cwd.data(), cwd.size()) == nullptr) return ErrInvalidInput();
  cwd.resize(cwd.find('\0'));
  return base::filepath::Join({cwd, dir});
}

}  // namespace

base::Result<std::unique_ptr<Journal>> Journal::Open(const std::string& dir, std::string_view key,
                                                     const Options& options) {
  if (dir.empty() || key.size() != 32 || !validOptions(options)) return ErrInvalidInput();
  base::Result<std::string> path = absolutePath(dir);
  if (!path.ok()) return path.error();
  if (base::Error err = privateDir(*path)) return err;
  bool created = false;
  base::Result<base::File> owner = openOwner(base::filepath::Join({*path, kOwnerFile}), &created);
  if (!owner.ok()) return ErrStorage();
  if (base::Error err = lockOwner(*owner)) {
    (void)base::Fs().Close(*owner);
    return err;
  }
  std::unique_ptr<Journal> j(new Journal());
  j->dir_ = *path;
  std::copy(key.begin(), key.end(), j->key_.begin());
  j->options_ = options;
  j->owner_ = *owner;
  std::lock_guard<std::mutex> hold(j->mu_);
  if (base::Error err = j->load(created)) {
    (void)j->closeLocked();
    return err;
  }
  return j;
}

Journal::~Journal() { (void)Close(); }

base::Error Journal::Close() {
  std::lock_guard<std::mutex> hold(mu_);
  return closeLocked();
}

base::Error Journal::closeLocked() {
  if (closed_) return {};
  closed_ = true;
  OPENSSL_cleanse(key_.data(), key_.size());
  unlockOwner(owner_);
  if (base::Fs().Close(owner_)) return ErrStorage();
  return {};
}

base::Error Journal::ready(const base::Context& ctx) const {
  if (base::Error err = ctx.Err()) return err;
  if (closed_) return ErrClosed();
  if (unusable_) return ErrStorage();
  return {};
}

synth::Instant Journal::now() const { return synth::Instant(base::Now(options_.clock)); }

base::Error Journal::load(bool created) {
  std::string path = base::filepath::Join({dir_, kJournalFile});
  base::Result<base::File> file = secureOpen(path, O_RDONLY);
  if (!file.ok()) {
    if (base::Is(file.error(), base::ErrNotExist())) {
      if (created) return persist(internal::Document{});
      return ErrStorage();
    }
    return ErrStorage();
  }
  // One byte more than the limit tells an oversized file apart.
  auto limit = static_cast<size_t>(options_.max_bytes) + 1;
  std::string data;
  bool failed = false;
  char buf[1 << 16];
  while (data.size() < limit) {
    size_t want = std::min(sizeof buf, limit - data.size());
    base::Result<size_t> n = base::Fs().Read(*file, buf, want);
    if (!n.ok()) {
      failed = true;
      break;
    }
    if (*n == 0) break;
    data.append(buf, *n);
  }
  (void)base::Fs().Close(*file);
  if (failed || data.size() > static_cast<size_t>(options_.max_bytes)) return ErrStorage();
  base::Result<std::string> plaintext = internal::openFile(key_, options_.identity, data);
  if (!plaintext.ok()) return ErrStorage();
  internal::Document doc;
  if (jsonx::Unmarshal(*plaintext, &doc)) return ErrStorage();
  base::Result<std::string> again = internal::Canonical(doc);
  if (!again.ok() || *again != *plaintext) return ErrStorage();
  if (!internal::validateDocument(doc, options_)) return ErrStorage();
  doc_ = std::move(doc);
  return {};
}

base::Error Journal::persist(internal::Document next) {
  if (!internal::validateDocument(next, options_)) return ErrInvalidInput();
  base::Result<std::string> json = internal::Canonical(next);
  if (!json.ok()) return ErrInvalidInput();
  if (internal::kFraming + json->size() > static_cast<uint64_t>(options_.max_bytes)) return ErrCapacity();
  base::Result<std::string> sealed = internal::sealFile(key_, options_.identity, *json);
  if (!sealed.ok()) return ErrStorage();
  if (base::Error err = atomicWrite(*sealed)) return err;
  doc_ = std::move(next);
  return {};
}

base::Error Journal::atomicWrite(std::string_view bytes) {
  base::FileSystem& fs = base::Fs();
  std::string target = base::filepath::Join({dir_, kJournalFile});
  // A journal file replaced by a link, a special file or a file others may
  // read stops every write.
  base::Result<base::File> current = secureOpen(target, O_RDONLY);
  if (current.ok()) {
    (void)fs.Close(*current);
  } else if (!base::Is(current.error(), base::ErrNotExist())) {
    return ErrStorage();
  }
  base::Result<std::string> name = tempName();
  if (!name.ok()) return ErrStorage();
  std::string temp = base::filepath::Join({dir_, *name});
  base::Result<base::File> file = openNoFollow(temp, O_RDWR | O_CREAT | O_EXCL);
  if (!file.ok()) return ErrStorage();
  base::Error err = fs.WriteAll(*file, bytes);
  if (!err) fs.Step("sceneread.journal.written");
  if (!err) err = fs.Sync(*file);
  base::Error closed = fs.Close(*file);
  if (!err) err = closed;
  if (!err) {
    fs.Step("sceneread.journal.synced");
    err = replaceFile(temp, target);
  }
  if (err) {
    (void)fs.Remove(temp);
    return ErrStorage();
  }
  fs.Step("sceneread.journal.renamed");
  if (syncDir(dir_)) {
    // The file may now hold the new document while memory holds the old.
    unusable_ = true;
    return ErrStorage();
  }
  fs.Step("sceneread.journal.dirSynced");
  return {};
}

}  // namespace sceneread
