// FaultInjectingFileSystem is a FileSystem for tests that passes each call to
// another one (the POSIX one by default) and can, per operation, fail the
// k-th call or every call from the k-th on with a chosen errno, fail every
// call on one path, tear the k-th write (some bytes written, then an error),
// kill the process with SIGKILL at the k-th call or at a named Step, and
// count calls. A failed call does not reach the wrapped file system (except
// Close, which still releases the descriptor, as a failing close(2) does).
// Reads, status queries, listings and flock are operations like the others,
// so a test running as root can meet EACCES or EIO on a read. Safe from
// several threads. For what a power loss leaves, see power_loss_testing.h.
//
//   base::FaultInjectingFileSystem fs;
//   base::ScopedFileSystemForTesting use(fs);
//   fs.FailCall(base::FsOp::kSync, 2, EIO);       // the second sync fails
//   fs.FailOnPath(base::FsOp::kOpenAt, dir + "/story.json", EACCES);
//   fs.TearWrite(1, 10, ENOSPC);                   // 10 bytes, then ENOSPC
//   fs.KillAtStep("atomicWrite.beforeRename");     // in a child process
//   fs.Calls(base::FsOp::kRename);                 // renames so far
#ifndef BASE_FAULT_FS_TESTING_H_
#define BASE_FAULT_FS_TESTING_H_

#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/fsys.h"

namespace base {

// The operations of FileSystem, for choosing where a fault strikes. A
// removal relative to an open directory (RemoveAt) is a kRemove or, of a
// directory, a kRmdir, and the listing of an open directory (ReadDirAt) a
// kReadDir, so that a plan for removals or listings strikes them however
// the entry is named.
enum class FsOp {
  kOpen,
  kCreateTemp,
  kWrite,
  kSync,
  kChmod,
  kClose,
  kRename,
  kLink,
  kRemove,
  kMkdir,
  kRmdir,
  kOpenAt,
  kRead,
  kReadAt,
  kStat,
  kLstat,
  kFstat,
  kReadDir,
  kFlock,
};

// The operation's name ("open", "sync", "rename", ...), for test messages.
std::string_view FsOpName(FsOp op);

class FaultInjectingFileSystem final : public FileSystem {
 public:
  explicit FaultInjectingFileSystem(FileSystem& target = PosixFs());

  // The k-th call of op (counting from 1) fails with errno code.
  void FailCall(FsOp op, int k, int code);
  // The k-th call of op and every later one fail with errno code.
  void FailFrom(FsOp op, int k, int code);
  // Every call of op on path fails with errno code (for a call on an open
  // file, its File::path; for rename and link, either path; OpenAt's and
  // RemoveAt's path is the directory's path, "/" and the name; ReadDirAt's
  // the directory's path). Paths are compared as given.
  void FailOnPath(FsOp op, std::string path, int code);
  // The k-th write writes only the first bytes bytes of its buffer (all of
  // them when it is shorter) and then fails with errno code.
  void TearWrite(int k, size_t bytes, int code);
  // The k-th call of op kills the process with SIGKILL before it runs.
  void KillAtCall(FsOp op, int k);
  // Step(name) kills the process with SIGKILL.
  void KillAtStep(std::string name);
  // Clears every fault, kill, count and recorded step.
  void Reset();

  // The number of calls of op so far, failed ones included.
  int Calls(FsOp op) const;
  // The names given to Step so far, in order.
  std::vector<std::string> Steps() const;

  Result<File> Open(const std::string& path, int flags, mode_t mode) override;
  Result<File> CreateTemp(const std::string& dir, std::string_view prefix) override;
  Error WriteAll(const File& file, std::string_view bytes) override;
  Error Sync(const File& file) override;
  // Each file of the batch is one sync call, in order, faults and kills
  // included; those that pass go on to the target's SyncAll together.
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
  Result<size_t> Read(const File& file, char* buf, size_t size) override;
  Result<size_t> ReadAt(const File& file, char* buf, size_t size, int64_t offset) override;
  Result<struct stat> Stat(const std::string& path) override;
  Result<struct stat> Lstat(const std::string& path) override;
  Result<struct stat> Fstat(const File& file) override;
  Result<std::vector<DirEntry>> ReadDir(const std::string& dir) override;
  Error Flock(const File& file, int operation) override;
  void Step(std::string_view name) override;

 private:
  static constexpr size_t kOps = static_cast<size_t>(FsOp::kFlock) + 1;

  // The fault planned for one operation; k == 0 means none.
  struct Plan {
    int fail_at = 0;
    bool fail_later = false;
    int code = 0;
    int kill_at = 0;
  };

  // Counts a call of op on path (and second, for two-path calls), kills the
  // process if planned, and returns the errno the call must fail with, or 0
  // to let it run.
  int Enter(FsOp op, std::string_view path, std::string_view second = {});

  FileSystem& target_;
  mutable std::mutex mu_;
  std::array<Plan, kOps> plans_{};
  std::array<int, kOps> calls_{};
  std::map<std::pair<FsOp, std::string>, int> path_faults_;  // errno per op and path
  std::set<std::string, std::less<>> kill_steps_;
  int tear_at_ = 0;
  size_t tear_bytes_ = 0;
  int tear_code_ = 0;
  std::vector<std::string> steps_;
};

}  // namespace base

#endif  // BASE_FAULT_FS_TESTING_H_
