#include "base/fsys.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <thread>

#include "base/ring_reads.h"
#include "base/syserror.h"
#include "base/thread.h"

namespace base {

namespace {

// Tries for a free temporary name before giving up.
constexpr int kCreateTempTries = 10000;

std::atomic<FileSystem*> current{nullptr};

// A random number for a temporary name; each thread has its own generator,
// and the process id is mixed in so a forked child does not repeat its
// parent's names.
uint32_t NextRandom() {
  thread_local std::mt19937 gen([] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), static_cast<unsigned>(getpid())};
    return std::mt19937(seq);
  }());
  thread_local pid_t owner = getpid();
  if (owner != getpid()) {
    owner = getpid();
    gen.seed(static_cast<unsigned>(gen() ^ static_cast<unsigned>(owner)));
  }
  return static_cast<uint32_t>(gen());
}

// The name CreateTemp gives its file for one random number.
std::string TempName(std::string_view prefix, uint32_t n) { return std::string(prefix) + std::to_string(n); }

std::string JoinPrefix(const std::string& dir, std::string_view name) {
  if (dir.empty() || dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

class PosixFileSystem final : public FileSystem {
 public:
  Result<File> Open(const std::string& path, int flags, mode_t mode) override;
  Result<File> CreateTemp(const std::string& dir, std::string_view prefix) override;
  Error WriteAll(const File& file, std::string_view bytes) override;
  Error Sync(const File& file) override;
  std::vector<Error> SyncAll(std::span<const File> files) override;
  Error Chmod(const File& file, mode_t mode) override;
  Error Close(File& file) override;
  Error Rename(const std::string& old_path, const std::string& new_path) override;
  Error Link(const std::string& old_path, const std::string& new_path) override;
  Error Remove(const std::string& path) override;
  Error Mkdir(const std::string& path, mode_t mode) override;
  Error Rmdir(const std::string& path) override;
  Result<File> OpenAt(const File& dir, const std::string& name, int flags, mode_t mode) override;
  Error RemoveAt(const File& dir, const std::string& name, bool directory) override;
  Result<std::vector<DirEntry>> ReadDirAt(const File& dir) override;
  Result<File> OpenBeneath(const File& dir, const std::string& rel, int flags) override;
  bool ReadSmallBeneath(const File& dir, std::span<const std::string_view> rels, int flags, int64_t limit,
                        SmallReadBatch& out) override;
  Result<size_t> Read(const File& file, char* buf, size_t size) override;
  Result<size_t> ReadAt(const File& file, char* buf, size_t size, int64_t offset) override;
  Result<struct stat> Stat(const std::string& path) override;
  Result<struct stat> Lstat(const std::string& path) override;
  Result<struct stat> Fstat(const File& file) override;
  Result<std::vector<DirEntry>> ReadDir(const std::string& dir) override;
  Error ReadDirBatches(const std::string& dir, const std::function<bool(std::vector<DirEntry>)>& each) override;
  Error Flock(const File& file, int operation) override;
};

// The type of a listed entry: from the directory when it says, else from a
// status query of the entry that does not follow links.
mode_t EntryType(int dir_fd, unsigned char d_type, const char* name) {
  switch (d_type) {
    case DT_REG:
      return S_IFREG;
    case DT_DIR:
      return S_IFDIR;
    case DT_LNK:
      return S_IFLNK;
    case DT_FIFO:
      return S_IFIFO;
    case DT_SOCK:
      return S_IFSOCK;
    case DT_CHR:
      return S_IFCHR;
    case DT_BLK:
      return S_IFBLK;
    default:
      break;
  }
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  return st.st_mode & S_IFMT;
}

// Reads the entries of the open directory fd, from where its offset is,
// handing each batch to each; path names it in the error.
Error ReadDirFd(int fd, const std::string& path, const std::function<bool(std::vector<DirEntry>)>& each) {
  alignas(dirent64) char buf[32768];
  for (;;) {
    const ssize_t n = ::getdents64(fd, buf, sizeof buf);
    // A directory removed while open reads as ENOENT on some file systems;
    // as readdir(3) does, that is the end of its entries.
    if (n < 0 && errno == ENOENT) break;
    if (n < 0) return SysError("readdirent", path, errno);
    if (n == 0) break;
    std::vector<DirEntry> batch;
    for (ssize_t off = 0; off < n;) {
      const auto* e = reinterpret_cast<const dirent64*>(buf + off);
      off += e->d_reclen;
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      batch.push_back(DirEntry{e->d_name, EntryType(fd, e->d_type, e->d_name)});
    }
    if (!batch.empty() && !each(std::move(batch))) break;
  }
  return Error();
}

// Appends each batch to entries.
std::function<bool(std::vector<DirEntry>)> AppendTo(std::vector<DirEntry>& entries) {
  return [&entries](std::vector<DirEntry> batch) {
    if (entries.empty()) {
      entries = std::move(batch);
    } else {
      entries.insert(entries.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    }
    return true;
  };
}

}  // namespace

FileSystem::~FileSystem() = default;

void FileSystem::Step(std::string_view) {}

Error FileSystem::ReadDirBatches(const std::string& dir, const std::function<bool(std::vector<DirEntry>)>& each) {
  Result<std::vector<DirEntry>> entries = ReadDir(dir);
  if (!entries.ok()) return entries.error();
  (void)each(std::move(*entries));
  return Error();
}

Result<File> FileSystem::OpenBeneath(const File& dir, const std::string& rel, int) {
  return SysError("open", JoinPrefix(dir.path, rel), ENOSYS);
}

bool FileSystem::ReadSmallBeneath(const File&, std::span<const std::string_view>, int, int64_t, SmallReadBatch&) {
  return false;
}

std::vector<Error> FileSystem::SyncAll(std::span<const File> files) {
  std::vector<Error> errs;
  errs.reserve(files.size());
  for (const File& f : files) errs.push_back(Sync(f));
  return errs;
}

std::vector<Error> SyncDirectories(FileSystem& fs, std::span<const std::string> dirs) {
  std::vector<Error> errs(dirs.size());
  std::vector<File> open;
  std::vector<size_t> at;
  open.reserve(dirs.size());
  for (size_t i = 0; i < dirs.size(); ++i) {
    Result<File> f = fs.Open(dirs[i], O_RDONLY | O_DIRECTORY, 0);
    if (!f.ok()) {
      errs[i] = f.error();
      continue;
    }
    open.push_back(std::move(*f));
    at.push_back(i);
  }
  std::vector<Error> synced = fs.SyncAll(open);
  for (size_t k = 0; k < open.size(); ++k) {
    errs[at[k]] = std::move(synced[k]);
    (void)fs.Close(open[k]);
  }
  return errs;
}

Result<File> PosixFileSystem::Open(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return SysError("open", path, errno);
  return File{fd, path};
}

Result<File> PosixFileSystem::CreateTemp(const std::string& dir, std::string_view prefix) {
  for (int i = 0; i < kCreateTempTries; ++i) {
    std::string path = JoinPrefix(dir, TempName(prefix, NextRandom()));
    int fd;
    do {
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return File{fd, path};
    if (errno != EEXIST) return SysError("open", path, errno);
  }
  return SysError("createtemp", JoinPrefix(dir, std::string(prefix) + "*"), EEXIST);
}

Error PosixFileSystem::WriteAll(const File& file, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(file.fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("write", file.path, errno);
    }
    // A regular file never takes zero bytes of a non-empty write; stop
    // rather than spin if one does.
    if (n == 0) return SysError("write", file.path, EIO);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

Error PosixFileSystem::Sync(const File& file) {
  int rc;
  do {
    rc = ::fsync(file.fd);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return SysError("sync", file.path, errno);
  return Error();
}

namespace {

// The most threads a batch of syncs uses where no ring can be had: enough
// to keep the disk's queue full, few enough for any machine.
constexpr size_t kSyncThreads = 16;

// A batch's fsyncs on a few threads, each taking the next file: the
// fallback of SyncAll. Threads that cannot start leave their share to the
// others, down to the calling thread.
void threadSyncAll(std::span<const File> files, std::vector<Error>& errs) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next.fetch_add(1); i < files.size(); i = next.fetch_add(1)) {
      int rc;
      do {
        rc = ::fsync(files[i].fd);
      } while (rc < 0 && errno == EINTR);
      if (rc < 0) errs[i] = SysError("sync", files[i].path, errno);
    }
  };
  std::vector<std::thread> threads;
  const size_t want = std::min(kSyncThreads, files.size()) - 1;
  for (size_t t = 0; t < want; ++t) {
    Result<std::thread> started = StartThread(work);
    if (!started.ok()) break;
    threads.push_back(std::move(*started));
  }
  work();
  for (std::thread& t : threads) t.join();
}

}  // namespace

std::vector<Error> PosixFileSystem::SyncAll(std::span<const File> files) {
  std::vector<Error> errs(files.size());
  if (files.size() == 1) {
    errs[0] = Sync(files[0]);
    return errs;
  }
  if (files.empty() || RingSyncAll(files, errs)) return errs;
  threadSyncAll(files, errs);
  return errs;
}

Error PosixFileSystem::Chmod(const File& file, mode_t mode) {
  int rc;
  do {
    rc = ::fchmod(file.fd, mode);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return SysError("chmod", file.path, errno);
  return Error();
}

Error PosixFileSystem::Close(File& file) {
  int fd = file.fd;
  file.fd = -1;
  // On Linux the descriptor is released even when close is interrupted, so
  // it is never retried and EINTR is no failure.
  if (::close(fd) < 0 && errno != EINTR) return SysError("close", file.path, errno);
  return Error();
}

Error PosixFileSystem::Rename(const std::string& old_path, const std::string& new_path) {
  if (::rename(old_path.c_str(), new_path.c_str()) < 0) {
    return SysError("rename", old_path, new_path, errno);
  }
  return Error();
}

Error PosixFileSystem::Link(const std::string& old_path, const std::string& new_path) {
  if (::link(old_path.c_str(), new_path.c_str()) < 0) {
    return SysError("link", old_path, new_path, errno);
  }
  return Error();
}

Error PosixFileSystem::Remove(const std::string& path) {
  if (::unlink(path.c_str()) < 0) return SysError("remove", path, errno);
  return Error();
}

Error PosixFileSystem::Mkdir(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) < 0) return SysError("mkdir", path, errno);
  return Error();
}

Error PosixFileSystem::Rmdir(const std::string& path) {
  if (::rmdir(path.c_str()) < 0) return SysError("remove", path, errno);
  return Error();
}

Result<File> PosixFileSystem::OpenAt(const File& dir, const std::string& name, int flags, mode_t mode) {
  const std::string path = JoinPrefix(dir.path, name);
  int fd;
  do {
    fd = ::openat(dir.fd, name.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return SysError("open", path, errno);
  return File{fd, path};
}

Error PosixFileSystem::RemoveAt(const File& dir, const std::string& name, bool directory) {
  if (::unlinkat(dir.fd, name.c_str(), directory ? AT_REMOVEDIR : 0) < 0) {
    return SysError("remove", JoinPrefix(dir.path, name), errno);
  }
  return Error();
}

Result<std::vector<DirEntry>> PosixFileSystem::ReadDirAt(const File& dir) {
  // Another listing of the same descriptor may have moved its offset.
  if (::lseek(dir.fd, 0, SEEK_SET) < 0) return SysError("readdirent", dir.path, errno);
  std::vector<DirEntry> entries;
  if (Error err = ReadDirFd(dir.fd, dir.path, AppendTo(entries))) return err;
  return entries;
}

Result<File> PosixFileSystem::OpenBeneath(const File& dir, const std::string& rel, int flags) {
  const std::string path = JoinPrefix(dir.path, rel);
#ifdef SYS_openat2
  const open_how how = BeneathHow(flags);
  long fd;
  do {
    fd = ::syscall(SYS_openat2, dir.fd, rel.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) return File{static_cast<int>(fd), path};
  // A kernel or a filter without openat2: the caller walks instead.
  if (errno == EPERM || errno == E2BIG || errno == EAGAIN) errno = ENOSYS;
  return SysError("open", path, errno);
#else
  return SysError("open", path, ENOSYS);
#endif
}

bool PosixFileSystem::ReadSmallBeneath(const File& dir, std::span<const std::string_view> rels, int flags,
                                       int64_t limit, SmallReadBatch& out) {
  return RingReadSmallBeneath(dir, rels, flags, limit, out);
}

Result<size_t> PosixFileSystem::Read(const File& file, char* buf, size_t size) {
  for (;;) {
    ssize_t n = ::read(file.fd, buf, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return SysError("read", file.path, errno);
  }
}

Result<size_t> PosixFileSystem::ReadAt(const File& file, char* buf, size_t size, int64_t offset) {
  for (;;) {
    ssize_t n = ::pread(file.fd, buf, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return SysError("read", file.path, errno);
  }
}

Result<struct stat> PosixFileSystem::Stat(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return SysError("stat", path, errno);
  return st;
}

Result<struct stat> PosixFileSystem::Lstat(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return SysError("lstat", path, errno);
  return st;
}

Result<struct stat> PosixFileSystem::Fstat(const File& file) {
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return SysError("fstat", file.path, errno);
  return st;
}

Result<std::vector<DirEntry>> PosixFileSystem::ReadDir(const std::string& dir) {
  std::vector<DirEntry> entries;
  if (Error err = ReadDirBatches(dir, AppendTo(entries))) return err;
  return entries;
}

Error PosixFileSystem::ReadDirBatches(const std::string& dir, const std::function<bool(std::vector<DirEntry>)>& each) {
  // The directory is opened as opendir(3) opens it and read with
  // getdents64(2) directly, which spares the status query opendir makes to
  // size its buffer: one system call fewer for every directory listed.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return SysError("open", dir, errno);
  Error err = ReadDirFd(fd, dir, each);
  ::close(fd);
  return err;
}

Error PosixFileSystem::Flock(const File& file, int operation) {
  for (;;) {
    if (::flock(file.fd, operation) == 0) return Error();
    if (errno != EINTR) return SysError("flock", file.path, errno);
  }
}

FileSystem& PosixFs() {
  static FileSystem* fs = new PosixFileSystem();
  return *fs;
}

FileSystem& Fs() {
  FileSystem* fs = current.load(std::memory_order_acquire);
  return fs ? *fs : PosixFs();
}

bool IsTempName(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return false;
  const std::string_view digits = name.substr(prefix.size());
  uint32_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The number read back must give the very name: no sign, no leading
  // zeros, nothing after it.
  return ec == std::errc() && end == digits.data() + digits.size() && TempName(prefix, n) == name;
}

ScopedFileSystemForTesting::ScopedFileSystemForTesting(FileSystem& fs)
    : previous_(current.exchange(&fs, std::memory_order_acq_rel)) {}

ScopedFileSystemForTesting::~ScopedFileSystemForTesting() { current.store(previous_, std::memory_order_release); }

}  // namespace base
