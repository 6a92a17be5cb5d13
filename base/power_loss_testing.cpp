/*
 * Forwards file calls to another FileSystem while keeping an in-memory model of what is durable,
 * and rebuilds the real disk from that model when the simulated power fails. Forwarded calls first
 * go through EnterLocked, which counts and logs them and may strike a planned crash. Calls that
 * change the disk record the old state before forwarding and note the change afterwards; Sync
 * folds noted changes into the durable state. CrashLocked runs RestoreLocked once, and later calls
 * fail until Restart. The model is dirs_, whose entries name inodes, and files_, which holds the
 * bytes per inode; mu_ guards both.
 */
#include "base/power_loss_testing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/filepath.h"
#include "base/format.h"
#include "base/syserror.h"

namespace base {

namespace {

// The bookkeeping below reads and rewrites the disk with plain POSIX calls,
// never through the seam, so it is neither counted nor failed.

bool LstatRaw(const std::string& path, struct stat* st) { return ::lstat(path.c_str(), st) == 0; }

// The device number is part of the key because inode numbers are unique only within one file
// system.
std::pair<uint64_t, uint64_t> InodeOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::string ReadRaw(const std::string& path) {
  std::string out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// Opening this path reaches the file behind a descriptor even when its name is gone. It also makes
// a new open file description, so reading through it does not move the offset of fd.
std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

Error RemoveTreeRaw(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return SysError("remove", path, ec.value());
  return Error();
}

// Replaces whatever is at path, even a directory tree, with a new regular file. Because the old
// name is removed and O_EXCL is used, the bytes go to a fresh inode, and descriptors still open on
// the old file do not see them.
Error WriteFileRaw(const std::string& path, std::string_view bytes, mode_t mode) {
  if (Error err = RemoveTreeRaw(path)) return err;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return SysError("open", path, errno);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so it is reported as EIO rather than looping
      // forever.
      const int code = n < 0 ? errno : EIO;
      ::close(fd);
      return SysError("write", path, code);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  // The mode is set on the descriptor after creation because open applies the umask to its mode
  // argument and fchmod does not. It also comes after the writing, so a read-only mode cannot get
  // in the way.
  const int rc = ::fchmod(fd, mode);
  // Saved before close, which may overwrite errno.
  const int code = errno;
  ::close(fd);
  if (rc != 0) return SysError("chmod", path, code);
  return Error();
}

// The file's current offset for the next write.
int64_t WriteOffset(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  // With O_APPEND the kernel writes at the end of the file wherever the descriptor's position is,
  // so the size is the offset that counts.
  if (flags >= 0 && (flags & O_APPEND) != 0) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  }
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  return at < 0 ? 0 : static_cast<int64_t>(at);
}

// Overlays data at offset and grows the file when needed. A gap is filled with zero bytes, as a
// sparse write reads back: "ab" with "xy" at offset 4 becomes "ab", two zero bytes, "xy".
void Apply(std::string& bytes, int64_t offset, std::string_view data) {
  const size_t at = static_cast<size_t>(offset);
  if (bytes.size() < at + data.size()) bytes.resize(at + data.size(), '\0');
  bytes.replace(at, data.size(), data);
}

}  // namespace

// Only a reference to target is kept, so target must outlive this object.
PowerLossFileSystem::PowerLossFileSystem(FileSystem& target) : target_(target) {}

void PowerLossFileSystem::SetUnsyncedBytesKept(size_t bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  keep_ = bytes;
}

size_t PowerLossFileSystem::UnsyncedBytesKept() const {
  std::lock_guard<std::mutex> lock(mu_);
  return keep_;
}

// The number is compared with the running count since the last Restart, so it has to be set before
// that call is made. 0 plans nothing, as the first call is number 1.
void PowerLossFileSystem::CrashAtCall(int n) {
  std::lock_guard<std::mutex> lock(mu_);
  crash_at_ = n;
}

void PowerLossFileSystem::CrashInWrite(int n, size_t bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  tear_at_ = n;
  tear_bytes_ = bytes;
}

void PowerLossFileSystem::CrashAtStep(std::string name) {
  std::lock_guard<std::mutex> lock(mu_);
  crash_steps_.push_back(std::move(name));
}

Error PowerLossFileSystem::Crash() {
  std::lock_guard<std::mutex> lock(mu_);
  // mu_ is not recursive, so the Locked methods expect it to be held already and must not call the
  // public methods that take it.
  return CrashLocked("on demand");
}

bool PowerLossFileSystem::crashed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return crashed_;
}

std::string PowerLossFileSystem::crash_point() const {
  std::lock_guard<std::mutex> lock(mu_);
  return crash_point_;
}

Error PowerLossFileSystem::recovery_error() const {
  std::lock_guard<std::mutex> lock(mu_);
  return recovery_error_;
}

std::vector<std::string> PowerLossFileSystem::Log() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

int PowerLossFileSystem::calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

// The size is that of the caller's whole buffer, even for a torn write. A write stopped in
// EnterLocked is not recorded and gives 0.
size_t PowerLossFileSystem::WriteSize(int n) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = write_sizes_.find(n);
  return it == write_sizes_.end() ? 0 : it->second;
}

// Forgets the model without touching the disk, so the next change to a directory or file records
// it afresh. The number of unsynced bytes to keep is a setting, not a plan, and stays as it was.
void PowerLossFileSystem::Restart() {
  std::lock_guard<std::mutex> lock(mu_);
  calls_ = 0;
  crash_at_ = 0;
  tear_at_ = 0;
  crash_steps_.clear();
  crashed_ = false;
  crash_point_.clear();
  recovery_error_ = Error();
  log_.clear();
  write_sizes_.clear();
  dirs_.clear();
  files_.clear();
}

int PowerLossFileSystem::EnterLocked(std::string what, size_t* torn) {
  // Calls made after the power loss are neither counted nor logged, so calls() and Log() end with
  // the call that met it.
  if (crashed_) return EIO;
  const int n = ++calls_;
  log_.push_back(what);
  // The crash comes after counting and logging but before the caller forwards anything: with
  // CrashAtCall(3), calls() is 3 and the third call has not reached the target. This test precedes
  // the torn write's, so it wins if both name the same call.
  if (n == crash_at_) {
    (void)CrashLocked(Sprintf("call %d: %s", n, what));
    return EIO;
  }
  // Only WriteAll passes torn, so a tear planned for a call of another kind has no effect.
  if (torn != nullptr && n == tear_at_) *torn = tear_bytes_;
  return 0;
}

Error PowerLossFileSystem::CrashLocked(std::string point) {
  // The disk is rewritten once per power loss; a second crash returns the first one's result and
  // keeps its crash point.
  if (crashed_) return recovery_error_;
  crashed_ = true;
  crash_point_ = std::move(point);
  recovery_error_ = RestoreLocked();
  return recovery_error_;
}

PowerLossFileSystem::Entries PowerLossFileSystem::ListLocked(const std::string& dir) {
  Entries entries;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return entries;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    const std::string path = filepath::Join({dir, e->d_name});
    struct stat st {};
    // A name that cannot be examined, for example because it has just been removed, is left out of
    // the listing.
    if (!LstatRaw(path, &st)) continue;
    Node node;
    // Masked to the file type alone, so that RestoreLocked can compare it directly with S_IFDIR,
    // S_IFREG and S_IFLNK.
    node.type = st.st_mode & S_IFMT;
    if (S_ISREG(st.st_mode)) node.inode = InodeOf(st);
    if (S_ISLNK(st.st_mode)) {
      char buf[4096];
      const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
      if (n > 0) node.target.assign(buf, static_cast<size_t>(n));
    }
    entries.emplace(e->d_name, std::move(node));
  }
  ::closedir(d);
  return entries;
}

void PowerLossFileSystem::TouchDirLocked(const std::string& dir) {
  // The first record stands until Sync replaces it. Listing again here would take unsynced entries
  // for durable ones.
  if (dirs_.count(dir) != 0) return;
  struct stat st {};
  if (!LstatRaw(dir, &st) || !S_ISDIR(st.st_mode)) return;  // the call itself will fail
  dirs_.emplace(dir, ListLocked(dir));
}

void PowerLossFileSystem::TouchFileLocked(const Inode& inode, const std::string& path) {
  // A file already recorded may have pending changes; reading it again would count those as
  // synced.
  if (files_.count(inode) != 0) return;
  struct stat st {};
  FileModel model;
  if (::stat(path.c_str(), &st) == 0) model.mode = model.synced_mode = st.st_mode & 07777;
  model.synced = ReadRaw(path);
  files_.emplace(inode, std::move(model));
}

void PowerLossFileSystem::RetireLocked(const Inode& inode) {
  // The inode lost its last name: the file system may give its number to a
  // new file, so its record moves to a number no real file has.
  auto it = files_.find(inode);
  if (it == files_.end()) return;
  // Device UINT64_MAX with a rising counter keeps retired records distinct from one another: the
  // first becomes {UINT64_MAX, 1}, the next {UINT64_MAX, 2}.
  const Inode retired{UINT64_MAX, ++retired_};
  files_.emplace(retired, std::move(it->second));
  files_.erase(it);
  // Durable entries that still name the file must follow its record. Otherwise undoing an unsynced
  // removal would look up the old number and could find a newer file's bytes, or none.
  for (auto& [dir, entries] : dirs_) {
    for (auto& [name, node] : entries) {
      if (node.type == S_IFREG && node.inode == inode) node.inode = retired;
    }
  }
}

// Replays pending changes over the synced bytes in order. With nothing synced, writes of "abc" at
// 0 and "def" at 3, and keep 4, the first uses 3 of the budget and the second gives one byte:
// "abcd".
std::string PowerLossFileSystem::RecoveredBytes(const FileModel& model, size_t keep) {
  std::string out = model.synced;
  size_t budget = keep;
  for (const Change& c : model.pending) {
    // Replay stops at the first change after the budget runs out, even if it is a truncation, so
    // the result never skips a change and applies a later one. With keep 0 the synced bytes come
    // back unchanged.
    if (budget == 0) break;
    if (c.truncate) {
      out.resize(static_cast<size_t>(c.offset), '\0');
      // A truncation uses none of the budget; its offset field is the new size.
      continue;
    }
    const size_t n = std::min(budget, c.bytes.size());
    Apply(out, c.offset, std::string_view(c.bytes).substr(0, n));
    // kKeepAll means no limit, so it is not counted down.
    if (budget != kKeepAll) budget -= n;
  }
  return out;
}

// Makes the disk match dirs_ and files_: first it decides which recorded directories survive, then
// it walks those, removes names that are not durable and puts back the ones that are. Directories
// without a record are not walked.
Error PowerLossFileSystem::RestoreLocked() {
  Error first;
  // Keeps the first error and goes on, so one entry that fails does not leave the rest of the disk
  // unrestored.
  auto note = [&first](Error err) {
    if (err && !first) first = std::move(err);
  };
  // Whether each recorded directory survives: one whose parent is not
  // recorded existed all along; another survives when its parent does and
  // holds it durably. The map's order puts a parent before its children.
  std::map<std::string, bool> durable;
  for (const auto& [dir, entries] : dirs_) {
    const std::string parent = filepath::Dir(dir);
    bool survives = true;
    auto p = dirs_.find(parent);
    // The parent of the root is the root itself, so the comparison keeps it from being looked up
    // as its own child.
    if (parent != dir && p != dirs_.end()) {
      auto e = p->second.find(filepath::Base(dir));
      // durable[parent] is already settled because of the map's order. If /a is recorded without a
      // durable entry b, then /a/b does not survive, and neither does a recorded /a/b/c.
      survives = durable[parent] && e != p->second.end() && e->second.type == S_IFDIR;
    }
    durable[dir] = survives;
  }
  for (const auto& [dir, entries] : dirs_) {
    if (!durable[dir]) continue;  // its surviving ancestor removes it
    struct stat st {};
    if (!LstatRaw(dir, &st) || !S_ISDIR(st.st_mode)) {
      note(RemoveTreeRaw(dir));
      if (::mkdir(dir.c_str(), 0755) != 0) note(SysError("mkdir", dir, errno));
    }
    // Extra names go first, with all that is below them. This is also what removes a directory
    // whose own entry was never synced.
    for (const auto& [name, node] : ListLocked(dir)) {
      if (entries.count(name) == 0) note(RemoveTreeRaw(filepath::Join({dir, name})));
    }
    for (const auto& [name, node] : entries) {
      const std::string path = filepath::Join({dir, name});
      struct stat now {};
      const bool present = LstatRaw(path, &now);
      if (node.type == S_IFDIR) {
        // An existing directory is left as it is here; if it has a record of its own, its contents
        // are handled on its own turn, which comes later in the map's order.
        if (present && S_ISDIR(now.st_mode)) continue;
        note(RemoveTreeRaw(path));
        if (::mkdir(path.c_str(), 0755) != 0) note(SysError("mkdir", path, errno));
      } else if (node.type == S_IFREG) {
        auto f = files_.find(node.inode);
        if (f != files_.end()) {
          // A recorded file is always written out again, since its current bytes, mode or name may
          // differ from the durable ones.
          note(WriteFileRaw(path, RecoveredBytes(f->second, keep_), f->second.synced_mode));
        } else if (!present || !S_ISREG(now.st_mode) || InodeOf(now) != node.inode) {
          note(Errorf("power loss: cannot restore %s: its bytes were never recorded", path));
        }
      } else if (node.type == S_IFLNK) {
        char buf[4096];
        const ssize_t n = present && S_ISLNK(now.st_mode) ? ::readlink(path.c_str(), buf, sizeof buf) : -1;
        if (n >= 0 && std::string_view(buf, static_cast<size_t>(n)) == node.target) continue;
        note(RemoveTreeRaw(path));
        if (::symlink(node.target.c_str(), path.c_str()) != 0) note(SysError("symlink", path, errno));
      }
    }
  }
  // What is on the disk now is the synced state.
  dirs_.clear();
  files_.clear();
  return first;
}

Result<File> PowerLossFileSystem::Open(const std::string& path, int flags, mode_t mode) {
  std::lock_guard<std::mutex> lock(mu_);
  if (int code = EnterLocked("open " + path)) return SysError("open", path, code);
  // The cleaned path serves only as the model's key, so different spellings of a directory share
  // one record; the target gets the path as the caller wrote it.
  const std::string p = filepath::Clean(path);
  // O_TRUNC changes the file whatever the access mode, so such an open counts as a write.
  const bool writes = (flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC) != 0;
  struct stat before {};
  // stat follows symbolic links as open does, so the record belongs to the file that is really
  // opened. It must run before the call, which may create the file.
  const bool existed = ::stat(p.c_str(), &before) == 0;
  if ((flags & O_CREAT) != 0) TouchDirLocked(filepath::Dir(p));
  // The old bytes must be read before the target opens the file, because O_TRUNC would already
  // have emptied it.
  if (existed && writes && S_ISREG(before.st_mode)) TouchFileLocked(InodeOf(before), p);
  Result<File> f = target_.Open(path, flags, mode);
  if (!f.ok() || !writes) return f;
  struct stat st {};
  if (::fstat(f->fd, &st) != 0 || !S_ISREG(st.st_mode)) return f;
  if (!existed) {
    // Assignment replaces any record left under this inode number. The new file starts with no
    // durable bytes, and its name becomes durable only when the directory is synced.
    files_[InodeOf(st)] =
        FileModel{"", {}, static_cast<mode_t>(st.st_mode & 07777), static_cast<mode_t>(st.st_mode & 07777)};
  } else if ((flags & O_TRUNC) != 0) {
    // The truncation is pending like a write: until Sync, a power loss with keep 0 brings the old
    // bytes back.
    files_[InodeOf(st)].pending.push_back(Change{true, 0, ""});
  }
  return f;
}

Result<File> PowerLossFileSystem::CreateTemp(const std::string& dir, std::string_view prefix) {
  std::lock_guard<std::mutex> lock(mu_);
  // The final name is chosen by the target, so the log and the error show the pattern instead.
  const std::string pattern = filepath::Join({dir, std::string(prefix) + "*"});
  if (int code = EnterLocked("createtemp " + pattern)) return SysError("open", pattern, code);
  TouchDirLocked(filepath::Clean(dir));
  Result<File> f = target_.CreateTemp(dir, prefix);
  if (!f.ok()) return f;
  struct stat st {};
  if (::fstat(f->fd, &st) == 0) {
    files_[InodeOf(st)] =
        FileModel{"", {}, static_cast<mode_t>(st.st_mode & 07777), static_cast<mode_t>(st.st_mode & 07777)};
  }
  return f;
}

// Measures what reached the file instead of relying on the target's result, so a write that fails
// partway is still modelled. The lock is held across the forwarded call, so the record and the
// disk change together as other threads see them.
Error PowerLossFileSystem::WriteAll(const File& file, std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  size_t torn = SIZE_MAX;
  if (int code = EnterLocked("write " + file.path, &torn)) return SysError("write", file.path, code);
  // EnterLocked has just counted this call and mu_ is still held, so calls_ is this call's own
  // number.
  const int n = calls_;
  write_sizes_[n] = bytes.size();
  struct stat st {};
  const bool regular = ::fstat(file.fd, &st) == 0 && S_ISREG(st.st_mode);
  // The record must be taken before the bytes go out. Reading through the descriptor's path works
  // even if the file was renamed or unlinked.
  if (regular) TouchFileLocked(InodeOf(st), FdPath(file.fd));
  // torn is SIZE_MAX unless a tear is planned, so normally the whole buffer is sent. A tear of 3
  // on 10 bytes sends 3; a tear larger than the buffer sends all of it.
  const std::string_view sent = bytes.substr(0, std::min(torn, bytes.size()));
  const int64_t offset = WriteOffset(file.fd);
  Error err = target_.WriteAll(file, sent);
  // The advance of the write offset is the count of bytes written: from 100 to 104 for a 10-byte
  // buffer records 4. The clamp keeps the count within what was sent.
  const int64_t written = std::clamp<int64_t>(WriteOffset(file.fd) - offset, 0, static_cast<int64_t>(sent.size()));
  if (regular && written > 0) {
    files_[InodeOf(st)].pending.push_back(
        Change{false, offset, std::string(sent.substr(0, static_cast<size_t>(written)))});
  }
  // The bytes sent are already pending, so whether they survive is still decided by the number of
  // unsynced bytes kept. The caller sees EIO whatever the target returned.
  if (torn != SIZE_MAX) {
    (void)CrashLocked(
        Sprintf("torn write (%d of %d bytes): call %d: write %s", sent.size(), bytes.size(), n, file.path));
    return SysError("write", file.path, EIO);
  }
  return err;
}

Error PowerLossFileSystem::Sync(const File& file) {
  std::lock_guard<std::mutex> lock(mu_);
  if (int code = EnterLocked("sync " + file.path)) return SysError("sync", file.path, code);
  if (Error err = target_.Sync(file)) return err;
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return Error();
  if (S_ISDIR(st.st_mode)) {
    const std::string dir = filepath::Clean(file.path);
    // The whole listing is replaced, so names removed since the last sync become durably gone as
    // well as new names durable.
    dirs_[dir] = ListLocked(dir);
  } else if (S_ISREG(st.st_mode)) {
    auto it = files_.find(InodeOf(st));
    if (it != files_.end()) {
      FileModel& m = it->second;
      // All pending changes are folded into the synced bytes, whatever number a power loss would
      // keep. They have to be folded before the list is cleared.
      m.synced = RecoveredBytes(m, kKeepAll);
      m.pending.clear();
      m.synced_mode = m.mode;
    }
  }
  return Error();
}

Error PowerLossFileSystem::Chmod(const File& file, mode_t mode) {
  std::lock_guard<std::mutex> lock(mu_);
  if (int code = EnterLocked("chmod " + file.path)) return SysError("chmod", file.path, code);
  if (Error err = target_.Chmod(file, mode)) return err;
  struct stat st {};
  if (::fstat(file.fd, &st) == 0) {
    auto it = files_.find(InodeOf(st));
    // Only the current mode changes; synced_mode follows at the next Sync of the file.
    if (it != files_.end()) it->second.mode = mode & 07777;
  }
  return Error();
}

Error PowerLossFileSystem::Close(File& file) {
  std::lock_guard<std::mutex> lock(mu_);
  if (int code = EnterLocked("close " + file.path)) {
    (void)target_.Close(file);  // the descriptor is released all the same
    return SysError("close", file.path, code);
  }
  return target_.Close(file);
}

Error PowerLossFileSystem::Rename(const std::string& old_path, const std::string& new_path) {
  std::lock_guard<std::mutex> lock(mu_);
  if (int code = EnterLocked("rename " + old_path + " " + new_path)) {
    return SysError("rename", old_path, new_path, code);
  }
  const std::string o = filepath::Clean(old_path), n = filepath::Clean(new_path);
  TouchDirLocked(filepath::Dir(o));
  TouchDirLocked(filepath::Dir(n));
  struct stat from {
  }, to{};
  const bool from_file = LstatRaw(o, &from) && S_ISREG(from.st_mode);
  const bool to_file = LstatRaw(n, &to) && S_ISREG(to.st_mode);
  // The source is recorded although its bytes do not change, because undoing the rename means
  // writing the file again under its old name.
  if (from_file) TouchFileLocked(InodeOf(from), o);
  if (to_file) TouchFileLocked(InodeOf(to), n);
  if (Error err = target_.Rename(old_path, new_path)) return err;
  // The link count was read before the call, so 1 means the replaced name was the file's last.
  // When both names are the same inode, rename leaves the file in place and its record must stay.
  if (to_file && to.st_nlink == 1 && !(from_file && InodeOf(from) == InodeOf(to))) RetireLocked(InodeOf(to));
  return Error();
}

Error PowerLossFileSystem::Link(const std::string& old_path, const std::string& new_path) {
  std::lock_guard<std::mutex> lock(mu_);
  if (int code = EnterLocked("link " + old_path + " " + new_path)) {
    return SysError("link", old_path, new_path, code);
  }
  const std::string o = filepath::Clean(old_path), n = filepath::Clean(new_path);
  // Only the new name's directory changes, so the old name's directory needs no record.
  TouchDirLocked(filepath::Dir(n));
  struct stat from {};
  if (LstatRaw(o, &from) && S_ISREG(from.st_mode)) TouchFileLocked(InodeOf(from), o);
  return target_.Link(old_path, new_path);
}

Error PowerLossFileSystem::Remove(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  if (int code = EnterLocked("remove " + path)) return SysError("remove", path, code);
  const std::string p = filepath::Clean(path);
  TouchDirLocked(filepath::Dir(p));
  struct stat st {};
  const bool file = LstatRaw(p, &st) && S_ISREG(st.st_mode);
  // Recorded while the name still exists; afterwards the bytes of an unsynced removal could not be
  // read back by path.
  if (file) TouchFileLocked(InodeOf(st), p);
  if (Error err = target_.Remove(path)) return err;
  // With other hard links left, the inode stays in use and keeps its record.
  if (file && st.st_nlink == 1) RetireLocked(InodeOf(st));
  return Error();
}

Error PowerLossFileSystem::Mkdir(const std::string& path, mode_t mode) {
  std::lock_guard<std::mutex> lock(mu_);
  if (int code = EnterLocked("mkdir " + path)) return SysError("mkdir", path, code);
  const std::string p = filepath::Clean(path);
  TouchDirLocked(filepath::Dir(p));
  if (Error err = target_.Mkdir(path, mode)) return err;
  dirs_.emplace(p, Entries());  // a new directory is empty, durably so
  return Error();
}

Error PowerLossFileSystem::Rmdir(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  if (int code = EnterLocked("rmdir " + path)) return SysError("remove", path, code);
  const std::string p = filepath::Clean(path);
  TouchDirLocked(filepath::Dir(p));
  // The directory's own entries are recorded too, so that if its removal is undone RestoreLocked
  // can fill it again after making it.
  TouchDirLocked(p);
  return target_.Rmdir(path);
}

Error PowerLossFileSystem::RemoveAt(const File& dir, const std::string& name, bool directory) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::string path = filepath::Join({dir.path, name});
  if (int code = EnterLocked((directory ? "rmdir " : "remove ") + path)) return SysError("remove", path, code);
  const std::string p = filepath::Clean(path);
  TouchDirLocked(filepath::Dir(p));
  if (directory) {
    TouchDirLocked(p);
    return target_.RemoveAt(dir, name, true);
  }
  // The entry is examined where the call finds it, relative to dir.
  struct stat st {};
  const bool file = ::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  if (file) TouchFileLocked(InodeOf(st), p);
  if (Error err = target_.RemoveAt(dir, name, false)) return err;
  if (file && st.st_nlink == 1) RetireLocked(InodeOf(st));
  return Error();
}

// The read side changes nothing durable: it is counted, can meet the power
// loss, and is otherwise passed on without holding the lock.

Result<File> PowerLossFileSystem::OpenAt(const File& dir, const std::string& name, int flags, mode_t mode) {
  const std::string path = filepath::Join({dir.path, name});
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (int code = EnterLocked("openat " + path)) return SysError("open", path, code);
  }
  // The lock is released before forwarding, here and in the calls below, as nothing in the model
  // has to change with them.
  return target_.OpenAt(dir, name, flags, mode);
}

Result<size_t> PowerLossFileSystem::Read(const File& file, char* buf, size_t size) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (int code = EnterLocked("read " + file.path)) return SysError("read", file.path, code);
  }
  return target_.Read(file, buf, size);
}

Result<size_t> PowerLossFileSystem::ReadAt(const File& file, char* buf, size_t size, int64_t offset) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (int code = EnterLocked("readat " + file.path)) return SysError("read", file.path, code);
  }
  return target_.ReadAt(file, buf, size, offset);
}

Result<struct stat> PowerLossFileSystem::Stat(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (int code = EnterLocked("stat " + path)) return SysError("stat", path, code);
  }
  return target_.Stat(path);
}

Result<struct stat> PowerLossFileSystem::Lstat(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (int code = EnterLocked("lstat " + path)) return SysError("lstat", path, code);
  }
  return target_.Lstat(path);
}

Result<struct stat> PowerLossFileSystem::Fstat(const File& file) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (int code = EnterLocked("fstat " + file.path)) return SysError("fstat", file.path, code);
  }
  return target_.Fstat(file);
}

Result<std::vector<DirEntry>> PowerLossFileSystem::ReadDir(const std::string& dir) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (int code = EnterLocked("readdir " + dir)) return SysError("open", dir, code);
  }
  return target_.ReadDir(dir);
}

Result<std::vector<DirEntry>> PowerLossFileSystem::ReadDirAt(const File& dir) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (int code = EnterLocked("readdir " + dir.path)) return SysError("readdirent", dir.path, code);
  }
  return target_.ReadDirAt(dir);
}

Error PowerLossFileSystem::Flock(const File& file, int operation) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (int code = EnterLocked("flock " + file.path)) return SysError("flock", file.path, code);
  }
  // flock may block until another holder lets go. Waiting with mu_ held would stop another
  // thread's Close, which needs mu_, from ever releasing that lock.
  return target_.Flock(file, operation);
}

// A step is logged but does not go through EnterLocked, so it does not shift the numbers used by
// CrashAtCall. At a planned crash the target is not told of the step, and steps after a power loss
// are ignored.
void PowerLossFileSystem::Step(std::string_view name) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (crashed_) return;
    const std::string what = "step " + std::string(name);
    log_.push_back(what);
    if (std::find(crash_steps_.begin(), crash_steps_.end(), name) != crash_steps_.end()) {
      (void)CrashLocked(what);
      return;
    }
  }
  target_.Step(name);
}

}  // namespace base
