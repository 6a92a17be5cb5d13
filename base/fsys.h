// FileSystem is the one seam through which every file operation of the
// system passes: creating, writing, syncing, changing the mode of, closing,
// renaming, linking and removing files, making and removing directories (by
// path, or relative to an open directory), and on the read side opening,
// reading, status queries, directory listings and flock(2) locks.
// base::Fs() is the process's current implementation, the POSIX one unless
// a test has swapped in another (one that fails the k-th call or kills the
// process at a named step, see fault_fs_testing.h; one that simulates a
// power loss, see power_loss_testing.h). Because reads pass it too, a test
// running as root can still meet EACCES, EIO or EROFS.
//
// Every failure is a SysError (syserror.h), so callers test it with
// base::Is(err, base::ErrNotExist()) and the like. The POSIX implementation is
// safe from several threads; Fs() may be called from any thread, but swapping
// it is for tests, while nothing else runs.
//
//   base::Result<base::File> f = base::Fs().CreateTemp(dir, ".tmp-");
//   if (!f.ok()) return f.error();
//   base::Error err = base::Fs().WriteAll(*f, bytes);
//   base::Fs().Step("save.written");          // a crash test may stop here
#ifndef BASE_FSYS_H_
#define BASE_FSYS_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace base {

// An open file descriptor and the path it was opened by (used in messages).
// A plain value: copying it does not duplicate the descriptor.
struct File {
  int fd = -1;
  std::string path;

  // Whether the descriptor is open.
  bool is_open() const { return fd >= 0; }
};

// One entry of a directory listing. type holds the file-type bits of
// st_mode (S_IFREG, S_IFDIR, S_IFLNK, ...) as the directory or, where it does
// not say, a status query that does not follow links reports them; 0 when
// the entry vanished before its type could be read.
struct DirEntry {
  std::string name;
  mode_t type = 0;

  bool operator==(const DirEntry&) const = default;
};

// What ReadSmallBeneath read of one path.
struct SmallFile {
  bool read = false;      // opened, a regular file, read to its end
  struct stat status {};  // the status of the file opened, when read
  size_t offset = 0;      // where its bytes begin in the batch's data
  size_t size = 0;        // how many bytes it holds
};

// The files of one ReadSmallBeneath call, in the order of its paths, and
// the bytes of those read.
struct SmallReadBatch {
  std::vector<SmallFile> files;
  std::string data;

  // The bytes read of files[i].
  std::string_view bytes(size_t i) const { return std::string_view(data).substr(files[i].offset, files[i].size); }
};

// The file operations. Implementations: the POSIX one (PosixFs())
// and test doubles that wrap it.
class FileSystem {
 public:
  virtual ~FileSystem();

  // Opens path with open(2) flags (O_CLOEXEC is always added) and the mode
  // for a created file. Covers exclusive creation (O_CREAT | O_EXCL) and
  // opening a directory for a sync (O_RDONLY | O_DIRECTORY).
  virtual Result<File> Open(const std::string& path, int flags, mode_t mode) = 0;

  // Creates a new file named prefix + a random decimal number in dir,
  // exclusively and with mode 0600 (before the umask), open for reading and
  // writing; on a name clash another number is tried.
  virtual Result<File> CreateTemp(const std::string& dir, std::string_view prefix) = 0;

  // Writes all of bytes, over partial writes and interruptions.
  virtual Error WriteAll(const File& file, std::string_view bytes) = 0;

  // Flushes the file's data and metadata to stable storage (fsync).
  virtual Error Sync(const File& file) = 0;

  // Flushes each of files as Sync does and returns when every one is
  // durable or has failed: one error per file, in order, empty for a file
  // made durable. The POSIX file system hands the whole batch to the kernel
  // at once (an io_uring submission, else a few threads), so the batch
  // waits for the disk about as long as one file does. File systems that do
  // not override it call Sync on each file in order, so that every double
  // sees one call per file.
  virtual std::vector<Error> SyncAll(std::span<const File> files);

  // Sets the file's permission bits, whatever the umask (fchmod).
  virtual Error Chmod(const File& file, mode_t mode) = 0;

  // Closes the descriptor; file.fd is -1 afterwards even when this fails.
  virtual Error Close(File& file) = 0;

  // Renames old_path to new_path, replacing a file there.
  virtual Error Rename(const std::string& old_path, const std::string& new_path) = 0;

  // Makes new_path a hard link to old_path; an existing new_path is an error.
  virtual Error Link(const std::string& old_path, const std::string& new_path) = 0;

  // Removes a file (unlink).
  virtual Error Remove(const std::string& path) = 0;

  // Makes a directory with the given mode (before the umask).
  virtual Error Mkdir(const std::string& path, mode_t mode) = 0;

  // Removes an empty directory.
  virtual Error Rmdir(const std::string& path) = 0;

  // Opens name relative to the open directory dir (openat(2); O_CLOEXEC is
  // always added). The file's path is dir.path + "/" + name, or name alone
  // when dir.path is empty (for dir.fd == AT_FDCWD).
  virtual Result<File> OpenAt(const File& dir, const std::string& name, int flags, mode_t mode) = 0;

  // Removes name in the open directory dir (unlinkat(2)): an empty
  // directory when directory is set (AT_REMOVEDIR), else a file. The path
  // in its error is dir.path + "/" + name, as OpenAt's; as the call names
  // the entry relative to dir, it reaches entries whose whole path is
  // longer than the system's path bound.
  virtual Error RemoveAt(const File& dir, const std::string& name, bool directory) = 0;

  // The entries of the open directory dir other than "." and "..", as
  // ReadDir gives them, read from its beginning ("readdirent <dir.path>:
  // ..." when reading fails): the listing of a directory opened with
  // OpenAt, whatever the length of its path.
  virtual Result<std::vector<DirEntry>> ReadDirAt(const File& dir) = 0;

  // Opens rel, a relative path of one or more components, beneath the open
  // directory dir in one step, following no symbolic link at any component
  // and never leaving dir (openat2(2) with RESOLVE_BENEATH and
  // RESOLVE_NO_SYMLINKS; O_CLOEXEC is always added). Where the system
  // cannot resolve that way, and in file systems that do not override it,
  // it fails with ENOSYS ("open <path>: ...") and the caller opens one
  // component at a time with OpenAt.
  virtual Result<File> OpenBeneath(const File& dir, const std::string& rel, int flags);

  // Opens each of rels beneath dir as OpenBeneath(dir, rel, flags) does
  // and, where that opens a regular file of at most limit bytes, reads it
  // to its end; closes every file it opens. out.files gets one record per
  // path, in order. A path that does not open, is not a regular file, holds
  // more, or whose reading fails, is left unread (read false) for the
  // caller to take with the calls above, which give the exact error.
  // Returns false, reading nothing, where the file system does not read
  // this way: the default, and every double that does not override it, so
  // that each call stays one the double sees.
  virtual bool ReadSmallBeneath(const File& dir, std::span<const std::string_view> rels, int flags, int64_t limit,
                                SmallReadBatch& out);

  // Reads up to size bytes at the file's position into buf, over
  // interruptions; 0 at the end of the file ("read <path>: ...").
  virtual Result<size_t> Read(const File& file, char* buf, size_t size) = 0;

  // Reads up to size bytes at offset into buf (pread), over interruptions.
  virtual Result<size_t> ReadAt(const File& file, char* buf, size_t size, int64_t offset) = 0;

  // The status of path, links followed ("stat <path>: ...").
  virtual Result<struct stat> Stat(const std::string& path) = 0;

  // The status of path itself, a link not followed ("lstat <path>: ...").
  virtual Result<struct stat> Lstat(const std::string& path) = 0;

  // The status of an open file ("fstat <path>: ...").
  virtual Result<struct stat> Fstat(const File& file) = 0;

  // The entries of dir other than "." and "..", in the order the directory
  // gives them ("open <dir>: ..." when it cannot be opened, "readdirent
  // <dir>: ..." when reading it fails).
  virtual Result<std::vector<DirEntry>> ReadDir(const std::string& dir) = 0;

  // ReadDir's entries handed to each batch by batch, in the same order, as
  // the system reads them (a large directory in many batches), so that a
  // caller can work on the first entries while the rest are read. each
  // returns whether to go on: false ends the listing there, with no error,
  // and nothing more of the directory is read. Returns ReadDir's error;
  // batches handed over before it stand. File systems that do not override
  // it hand over ReadDir's result as one batch.
  virtual Error ReadDirBatches(const std::string& dir, const std::function<bool(std::vector<DirEntry>)>& each);

  // Applies flock(2) operation (LOCK_SH, LOCK_EX or LOCK_UN, with LOCK_NB
  // or not) to the file, over interruptions; a lock held elsewhere under
  // LOCK_NB fails with EWOULDBLOCK ("flock <path>: ...").
  virtual Error Flock(const File& file, int operation) = 0;

  // A named point in a durable operation ("atomicWrite.beforeRename"), where
  // a crash test may stop the process. Does nothing unless overridden.
  virtual void Step(std::string_view name);
};

// The POSIX implementation, shared by the whole process.
FileSystem& PosixFs();

// Opens each of dirs for reading, SyncAlls those that open and closes them:
// one error per directory, in order (the open's or the sync's; a failed
// close of a directory opened for reading loses nothing and is not
// reported). Every call passes fs, one open, sync and close a directory.
std::vector<Error> SyncDirectories(FileSystem& fs, std::span<const std::string> dirs);

// The process's current file system: PosixFs() unless a test swapped it.
FileSystem& Fs();

// Whether name (a file name, not a path) is one that the POSIX CreateTemp
// makes with prefix: the prefix and the decimal form of a 32-bit number.
bool IsTempName(std::string_view name, std::string_view prefix);

// Makes fs the current file system for its lifetime, then restores the one
// before. For tests; fs must outlive this object.
class ScopedFileSystemForTesting {
 public:
  explicit ScopedFileSystemForTesting(FileSystem& fs);
  ~ScopedFileSystemForTesting();
  ScopedFileSystemForTesting(const ScopedFileSystemForTesting&) = delete;
  ScopedFileSystemForTesting& operator=(const ScopedFileSystemForTesting&) = delete;

 private:
  FileSystem* previous_;
};

}  // namespace base

#endif  // BASE_FSYS_H_
