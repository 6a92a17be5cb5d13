// PowerLossFileSystem is a FileSystem for tests that passes each call to
// another one (the POSIX one by default) and remembers what a power loss
// would take away, as LevelDB's fault-injection environment and SQLite's
// crash tests do: per file, what was written since its last sync; per
// directory, the entries created, renamed, linked or removed since the last
// sync of that directory. A simulated power loss (at the n-th call, inside
// the n-th call when it is a write, at a named Step, or on demand) stops
// forwarding and rewrites the real disk to its synced state, in the same
// process: no fork is needed.
//
// What "synced" means here:
//   - Everything on disk when the double is made (or restarted) counts as
//     synced.
//   - A file's bytes are synced by Sync on the file. After a power loss a
//     file keeps its synced bytes, plus the first UnsyncedBytesKept() bytes
//     of the writes (and truncations) made since, in the order they were
//     made: 0 keeps none, kKeepAll keeps them all, a value between tears
//     them.
//   - A directory entry (a name made by Open with O_CREAT, CreateTemp,
//     Rename, Link or Mkdir, or taken away by Rename, Remove, Rmdir or
//     RemoveAt, which is modelled on the directory's path and the name) is
//     synced only by Sync on a descriptor of that directory, which makes
//     every entry the directory holds at that moment durable. A rename
//     between two directories is two entries, one in each.
//   - So a file created and synced whose directory was never synced is
//     lost: its bytes were durable but no durable name reaches them. A
//     rename over an existing file whose directory was not synced since
//     leaves the old file under the name; an unsynced removal brings the
//     file back with its durable bytes.
//   - A directory created and synced keeps its entries only while its own
//     entry in its parent is durable.
//   - A Sync that fails makes nothing durable.
//   - A file's mode is synced by Sync on the file, as its bytes are: after a
//     power loss it has the mode it had at its last sync (a new file, the
//     mode it was made with).
// Not modelled: renames of directories (the code under test renames only
// files) and writes through OpenAt (it is for reading).
//
// After the power loss every call fails with EIO without reaching the disk,
// except Close, which still releases the descriptor, until Restart().
// Paths are cleaned (base::filepath::Clean) and should be absolute. Safe from
// several threads.
//
//   base::PowerLossFileSystem fs;
//   base::ScopedFileSystemForTesting use(fs);
//   fs.CrashAtCall(5);                     // the fifth call never runs
//   (void)tolq::atomicWrite(target, bytes);
//   ASSERT_TRUE(fs.crashed());
//   // the disk now holds what survived; fs.crash_point() names the call
#ifndef BASE_POWER_LOSS_TESTING_H_
#define BASE_POWER_LOSS_TESTING_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fsys.h"

namespace base {

class PowerLossFileSystem final : public FileSystem {
 public:
  // UnsyncedBytesKept value that keeps every unsynced write.
  static constexpr size_t kKeepAll = SIZE_MAX;

  explicit PowerLossFileSystem(FileSystem& target = PosixFs());

  // How many bytes of each file's unsynced writes a power loss keeps (0, the
  // default: none).
  void SetUnsyncedBytesKept(size_t bytes);
  size_t UnsyncedBytesKept() const;

  // The power fails at the n-th call (every call counts, from 1), before it
  // reaches the disk.
  void CrashAtCall(int n);
  // The n-th call, which must be a WriteAll, writes the first bytes bytes of
  // its buffer, and then the power fails.
  void CrashInWrite(int n, size_t bytes);
  // The power fails at Step(name).
  void CrashAtStep(std::string name);

  // The power fails now: the disk returns to its synced state. The error
  // tells what could not be rewritten (none normally).
  Error Crash();

  // Whether the power has failed since the last Restart.
  bool crashed() const;
  // Where the power failed: "call 4: rename <old> <new>", "step <name>",
  // "torn write (3 of 10 bytes): call 2: write <path>" or "on demand".
  std::string crash_point() const;
  // The error of rewriting the disk at the power loss (none normally).
  Error recovery_error() const;

  // The calls so far, each as "<op> <path>" ("write /d/.tolq-tmp-42"), and
  // the steps as "step <name>", in order.
  std::vector<std::string> Log() const;
  // The number of calls so far.
  int calls() const;
  // The size of the buffer given to the n-th call when it was a WriteAll,
  // else 0.
  size_t WriteSize(int n) const;

  // Powers up again: forwarding resumes, planned crashes and counts are
  // cleared, and the disk as it is counts as synced.
  void Restart();

  Result<File> Open(const std::string& path, int flags, mode_t mode) override;
  Result<File> CreateTemp(const std::string& dir, std::string_view prefix) override;
  Error WriteAll(const File& file, std::string_view bytes) override;
  Error Sync(const File& file) override;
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
  Result<size_t> Read(const File& file, char* buf, size_t size) override;
  Result<size_t> ReadAt(const File& file, char* buf, size_t size, int64_t offset) override;
  Result<struct stat> Stat(const std::string& path) override;
  Result<struct stat> Lstat(const std::string& path) override;
  Result<struct stat> Fstat(const File& file) override;
  Result<std::vector<DirEntry>> ReadDir(const std::string& dir) override;
  Error Flock(const File& file, int operation) override;
  void Step(std::string_view name) override;

 private:
  // A file's identity: device and inode number.
  using Inode = std::pair<uint64_t, uint64_t>;

  // One unsynced change of a file: a write of bytes at offset, or a
  // truncation to size.
  struct Change {
    bool truncate = false;
    int64_t offset = 0;
    std::string bytes;
  };

  // What is known of a file touched since the last restart.
  struct FileModel {
    std::string synced;           // the bytes at its last sync
    std::vector<Change> pending;  // changes since, in order
    mode_t mode = 0600;           // its current permission bits
    mode_t synced_mode = 0600;    // its permission bits at its last sync
  };

  // A durable directory entry.
  struct Node {
    mode_t type = 0;     // S_IFREG, S_IFDIR, S_IFLNK or another type
    Inode inode{};       // for a regular file
    std::string target;  // for a symbolic link
  };
  using Entries = std::map<std::string, Node>;

  // Counts a call, logs it and strikes a planned crash. Returns 0 to let the
  // call run, EIO when the power is off. *torn gets the bytes a torn write
  // keeps, or SIZE_MAX. Called with mu_ held.
  int EnterLocked(std::string what, size_t* torn = nullptr);
  Error CrashLocked(std::string point);

  // Records a directory's entries (as they are, counted synced) before its
  // first change.
  void TouchDirLocked(const std::string& dir);
  // Records a regular file's bytes (as they are, counted synced) before its
  // first change; path reads it.
  void TouchFileLocked(const Inode& inode, const std::string& path);
  // Moves the record of a file that lost its last name to an inode number no
  // real file has, so a new file given its number starts afresh.
  void RetireLocked(const Inode& inode);
  // The current entries of dir, read from the disk.
  static Entries ListLocked(const std::string& dir);
  // The file's synced bytes and then its changes since, in order, up to
  // keep bytes of writes.
  static std::string RecoveredBytes(const FileModel& model, size_t keep);
  Error RestoreLocked();

  FileSystem& target_;
  mutable std::mutex mu_;
  size_t keep_ = 0;
  int calls_ = 0;
  int crash_at_ = 0;
  int tear_at_ = 0;
  size_t tear_bytes_ = 0;
  std::vector<std::string> crash_steps_;
  bool crashed_ = false;
  std::string crash_point_;
  Error recovery_error_;
  std::vector<std::string> log_;
  std::map<int, size_t> write_sizes_;    // call number -> bytes, for writes
  std::map<std::string, Entries> dirs_;  // synced entries of touched directories
  std::map<Inode, FileModel> files_;     // touched regular files
  uint64_t retired_ = 0;                 // numbers given to files that lost their last name
};

}  // namespace base

#endif  // BASE_POWER_LOSS_TESTING_H_
