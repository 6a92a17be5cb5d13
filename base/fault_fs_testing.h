// FaultInjectingFileSystem is a FileSystem for tests that passes each call to
// another one (the POSIX one by default) and can, per operation, fail the
// k-th call or every call from the k-th on with a chosen errno, kill the
// process with SIGKILL at the k-th call or at a named Step, and count calls.
// A failed call does not reach the wrapped file system (except Close, which
// still releases the descriptor, as a failing close(2) does). Safe from
// several threads.
//
//   base::FaultInjectingFileSystem fs;
//   base::ScopedFileSystemForTesting use(fs);
//   fs.FailCall(base::FsOp::kSync, 2, EIO);       // the second sync fails
//   fs.KillAtStep("atomicWrite.beforeRename");     // in a child process
//   fs.Calls(base::FsOp::kRename);                 // renames so far
#ifndef BASE_FAULT_FS_TESTING_H_
#define BASE_FAULT_FS_TESTING_H_

#include <array>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/fsys.h"

namespace base {

// The operations of FileSystem, for choosing where a fault strikes.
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
  Error Chmod(const File& file, mode_t mode) override;
  Error Close(File& file) override;
  Error Rename(const std::string& old_path, const std::string& new_path) override;
  Error Link(const std::string& old_path, const std::string& new_path) override;
  Error Remove(const std::string& path) override;
  Error Mkdir(const std::string& path, mode_t mode) override;
  Error Rmdir(const std::string& path) override;
  void Step(std::string_view name) override;

 private:
  static constexpr size_t kOps = static_cast<size_t>(FsOp::kRmdir) + 1;

  // The fault planned for one operation; k == 0 means none.
  struct Plan {
    int fail_at = 0;
    bool fail_later = false;
    int code = 0;
    int kill_at = 0;
  };

  // Counts a call of op, kills the process if planned, and returns the errno
  // the call must fail with, or 0 to let it run.
  int Enter(FsOp op);

  FileSystem& target_;
  mutable std::mutex mu_;
  std::array<Plan, kOps> plans_{};
  std::array<int, kOps> calls_{};
  std::set<std::string, std::less<>> kill_steps_;
  std::vector<std::string> steps_;
};

}  // namespace base

#endif  // BASE_FAULT_FS_TESTING_H_
