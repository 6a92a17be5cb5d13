/*
 * Wraps another file system and decides, call by call, whether an operation runs, fails or ends
 * the process. A test arms plans through the Fail, Tear and Kill methods; each file operation then
 * goes through Enter, which counts it and returns 0 or the errno to report. On 0 the call is
 * forwarded to target_. WriteAll also consults the tear plan after Enter, and Step keeps its own
 * list of names. Plans, counts and steps are guarded by mu_, which is released before target_ is
 * called, so forwarded I/O is not serialized here.
 */
#include "base/fault_fs_testing.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include "base/syserror.h"

namespace base {

namespace {

// SIGKILL cannot be caught, so no destructor, atexit handler or stream flush runs, as in a sudden
// crash. The _exit keeps the [[noreturn]] promise, since kill itself is declared as returning.
[[noreturn]] void Die() {
  ::kill(::getpid(), SIGKILL);
  ::_exit(137);  // not reached
}

}  // namespace

std::string_view FsOpName(FsOp op) {
  switch (op) {
    case FsOp::kOpen:
      return "open";
    case FsOp::kCreateTemp:
      return "createtemp";
    case FsOp::kWrite:
      return "write";
    case FsOp::kSync:
      return "sync";
    case FsOp::kChmod:
      return "chmod";
    case FsOp::kClose:
      return "close";
    case FsOp::kRename:
      return "rename";
    case FsOp::kLink:
      return "link";
    case FsOp::kRemove:
      return "remove";
    case FsOp::kMkdir:
      return "mkdir";
    case FsOp::kRmdir:
      return "rmdir";
    case FsOp::kOpenAt:
      return "openat";
    case FsOp::kRead:
      return "read";
    case FsOp::kReadAt:
      return "readat";
    case FsOp::kStat:
      return "stat";
    case FsOp::kLstat:
      return "lstat";
    case FsOp::kFstat:
      return "fstat";
    case FsOp::kReadDir:
      return "readdir";
    case FsOp::kFlock:
      return "flock";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new FsOp lacks a name.
  return "?";
}

// Only a reference is kept, so target must outlive this object.
FaultInjectingFileSystem::FaultInjectingFileSystem(FileSystem& target) : target_(target) {}

// k counts from construction or the last Reset, not from this call: after two syncs, k = 3 strikes
// the next one. An earlier FailCall or FailFrom for op is replaced, while its kill_at stays. Code
// must not be 0, which Enter uses for "let it run".
void FaultInjectingFileSystem::FailCall(FsOp op, int k, int code) {
  std::lock_guard<std::mutex> lock(mu_);
  Plan& p = plans_[static_cast<size_t>(op)];
  p.fail_at = k;
  p.fail_later = false;
  p.code = code;
}

// Uses the same slot as FailCall, so the later of the two wins for an operation.
void FaultInjectingFileSystem::FailFrom(FsOp op, int k, int code) {
  std::lock_guard<std::mutex> lock(mu_);
  Plan& p = plans_[static_cast<size_t>(op)];
  p.fail_at = k;
  p.fail_later = true;
  p.code = code;
}

void FaultInjectingFileSystem::FailOnPath(FsOp op, std::string path, int code) {
  std::lock_guard<std::mutex> lock(mu_);
  path_faults_[{op, std::move(path)}] = code;
}

// Holds one tear at a time; k is compared with the kWrite count that FailCall and KillAtCall also
// use.
void FaultInjectingFileSystem::TearWrite(int k, size_t bytes, int code) {
  std::lock_guard<std::mutex> lock(mu_);
  tear_at_ = k;
  tear_bytes_ = bytes;
  tear_code_ = code;
}

void FaultInjectingFileSystem::KillAtCall(FsOp op, int k) {
  std::lock_guard<std::mutex> lock(mu_);
  plans_[static_cast<size_t>(op)].kill_at = k;
}

void FaultInjectingFileSystem::KillAtStep(std::string name) {
  std::lock_guard<std::mutex> lock(mu_);
  kill_steps_.insert(std::move(name));
}

// Zeroing tear_at_ is enough to disarm the tear, as the other two tear fields are read only when
// it is nonzero.
void FaultInjectingFileSystem::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  plans_ = {};
  calls_ = {};
  kill_steps_.clear();
  steps_.clear();
  path_faults_.clear();
  tear_at_ = 0;
}

int FaultInjectingFileSystem::Calls(FsOp op) const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_[static_cast<size_t>(op)];
}

std::vector<std::string> FaultInjectingFileSystem::Steps() const {
  std::lock_guard<std::mutex> lock(mu_);
  return steps_;
}

// The count goes up first, so calls that fail are numbered too. A kill comes before a failure
// planned for the same call, and a numbered failure before a path fault. With FailFrom(kSync, 2,
// EIO), sync 1 gets 0 unless its path has a fault, and syncs 2, 3 and on get EIO.
int FaultInjectingFileSystem::Enter(FsOp op, std::string_view path, std::string_view second) {
  std::lock_guard<std::mutex> lock(mu_);
  size_t i = static_cast<size_t>(op);
  int n = ++calls_[i];
  const Plan& p = plans_[i];
  if (p.kill_at != 0 && n == p.kill_at) Die();
  if (p.fail_at != 0 && (n == p.fail_at || (p.fail_later && n > p.fail_at))) return p.code;
  if (!path_faults_.empty()) {
    // One-path calls leave second empty, hence the skip. When both paths of a rename or link have
    // a fault, the first path's code is returned.
    for (std::string_view each : {path, second}) {
      if (each.empty()) continue;
      auto it = path_faults_.find({op, std::string(each)});
      if (it != path_faults_.end()) return it->second;
    }
  }
  return 0;
}

Result<File> FaultInjectingFileSystem::Open(const std::string& path, int flags, mode_t mode) {
  if (int code = Enter(FsOp::kOpen, path)) return SysError("open", path, code);
  return target_.Open(path, flags, mode);
}

Result<File> FaultInjectingFileSystem::CreateTemp(const std::string& dir, std::string_view prefix) {
  // A path fault here must name the directory, because the temporary name is not chosen yet; the
  // error shows a "*" in its place.
  if (int code = Enter(FsOp::kCreateTemp, dir)) {
    return SysError("open", dir + "/" + std::string(prefix) + "*", code);
  }
  return target_.CreateTemp(dir, prefix);
}

// A failure from Enter writes nothing, whereas a tear writes a prefix first. With TearWrite(1, 10,
// ENOSPC), a first write of 25 bytes passes on 10 and one of 4 bytes passes on all 4; both then
// report ENOSPC.
Error FaultInjectingFileSystem::WriteAll(const File& file, std::string_view bytes) {
  if (int code = Enter(FsOp::kWrite, file.path)) return SysError("write", file.path, code);
  size_t keep = bytes.size();
  int code = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (tear_at_ != 0 && calls_[static_cast<size_t>(FsOp::kWrite)] == tear_at_) {
      keep = std::min(keep, tear_bytes_);
      code = tear_code_;
    }
  }
  if (code == 0) return target_.WriteAll(file, bytes);
  // If the shortened write itself fails, that real error is returned instead of the planned one.
  if (Error err = target_.WriteAll(file, bytes.substr(0, keep))) return err;
  return SysError("write", file.path, code);
}

Error FaultInjectingFileSystem::Sync(const File& file) {
  if (int code = Enter(FsOp::kSync, file.path)) return SysError("sync", file.path, code);
  return target_.Sync(file);
}

// errs matches files index for index. For three files whose second sync is planned to fail, passed
// holds files 0 and 2 and at holds {0, 2}, so synced[1] lands in errs[2]. This relies on the
// target returning one result per file, in order.
std::vector<Error> FaultInjectingFileSystem::SyncAll(std::span<const File> files) {
  std::vector<Error> errs(files.size());
  std::vector<File> passed;
  std::vector<size_t> at;
  for (size_t i = 0; i < files.size(); ++i) {
    if (int code = Enter(FsOp::kSync, files[i].path)) {
      errs[i] = SysError("sync", files[i].path, code);
      continue;
    }
    passed.push_back(files[i]);
    at.push_back(i);
  }
  std::vector<Error> synced = target_.SyncAll(passed);
  for (size_t k = 0; k < passed.size(); ++k) errs[at[k]] = std::move(synced[k]);
  return errs;
}

Error FaultInjectingFileSystem::Chmod(const File& file, mode_t mode) {
  if (int code = Enter(FsOp::kChmod, file.path)) return SysError("chmod", file.path, code);
  return target_.Chmod(file, mode);
}

// On a planned failure the target's own close result is dropped and the planned code reported.
// Skipping the real close would leak the descriptor of a caller that does not retry.
Error FaultInjectingFileSystem::Close(File& file) {
  if (int code = Enter(FsOp::kClose, file.path)) {
    (void)target_.Close(file);
    return SysError("close", file.path, code);
  }
  return target_.Close(file);
}

Error FaultInjectingFileSystem::Rename(const std::string& old_path, const std::string& new_path) {
  if (int code = Enter(FsOp::kRename, old_path, new_path)) return SysError("rename", old_path, new_path, code);
  return target_.Rename(old_path, new_path);
}

Error FaultInjectingFileSystem::Link(const std::string& old_path, const std::string& new_path) {
  if (int code = Enter(FsOp::kLink, old_path, new_path)) return SysError("link", old_path, new_path, code);
  return target_.Link(old_path, new_path);
}

Error FaultInjectingFileSystem::Remove(const std::string& path) {
  if (int code = Enter(FsOp::kRemove, path)) return SysError("remove", path, code);
  return target_.Remove(path);
}

Error FaultInjectingFileSystem::Mkdir(const std::string& path, mode_t mode) {
  if (int code = Enter(FsOp::kMkdir, path)) return SysError("mkdir", path, code);
  return target_.Mkdir(path, mode);
}

Error FaultInjectingFileSystem::Rmdir(const std::string& path) {
  if (int code = Enter(FsOp::kRmdir, path)) return SysError("remove", path, code);
  return target_.Rmdir(path);
}

// The joined path serves only fault matching and the error text; the target still gets dir and
// name. An empty dir.path yields the bare name rather than "/name".
Result<File> FaultInjectingFileSystem::OpenAt(const File& dir, const std::string& name, int flags, mode_t mode) {
  const std::string path = dir.path.empty() ? name : dir.path + "/" + name;
  if (int code = Enter(FsOp::kOpenAt, path)) return SysError("open", path, code);
  return target_.OpenAt(dir, name, flags, mode);
}

Error FaultInjectingFileSystem::RemoveAt(const File& dir, const std::string& name, bool directory) {
  const std::string path = dir.path.empty() ? name : dir.path + "/" + name;
  if (int code = Enter(directory ? FsOp::kRmdir : FsOp::kRemove, path)) return SysError("remove", path, code);
  return target_.RemoveAt(dir, name, directory);
}

// Shares its count with ReadDir: one ReadDir followed by one ReadDirAt are calls 1 and 2 of
// kReadDir. Only the operation named in the error differs.
Result<std::vector<DirEntry>> FaultInjectingFileSystem::ReadDirAt(const File& dir) {
  if (int code = Enter(FsOp::kReadDir, dir.path)) return SysError("readdirent", dir.path, code);
  return target_.ReadDirAt(dir);
}

Result<size_t> FaultInjectingFileSystem::Read(const File& file, char* buf, size_t size) {
  if (int code = Enter(FsOp::kRead, file.path)) return SysError("read", file.path, code);
  return target_.Read(file, buf, size);
}

// Counted apart from Read, although both errors say "read".
Result<size_t> FaultInjectingFileSystem::ReadAt(const File& file, char* buf, size_t size, int64_t offset) {
  if (int code = Enter(FsOp::kReadAt, file.path)) return SysError("read", file.path, code);
  return target_.ReadAt(file, buf, size, offset);
}

Result<struct stat> FaultInjectingFileSystem::Stat(const std::string& path) {
  if (int code = Enter(FsOp::kStat, path)) return SysError("stat", path, code);
  return target_.Stat(path);
}

Result<struct stat> FaultInjectingFileSystem::Lstat(const std::string& path) {
  if (int code = Enter(FsOp::kLstat, path)) return SysError("lstat", path, code);
  return target_.Lstat(path);
}

Result<struct stat> FaultInjectingFileSystem::Fstat(const File& file) {
  if (int code = Enter(FsOp::kFstat, file.path)) return SysError("fstat", file.path, code);
  return target_.Fstat(file);
}

Result<std::vector<DirEntry>> FaultInjectingFileSystem::ReadDir(const std::string& dir) {
  if (int code = Enter(FsOp::kReadDir, dir)) return SysError("open", dir, code);
  return target_.ReadDir(dir);
}

Error FaultInjectingFileSystem::Flock(const File& file, int operation) {
  if (int code = Enter(FsOp::kFlock, file.path)) return SysError("flock", file.path, code);
  return target_.Flock(file, operation);
}

// Steps have no place in calls_; a kill goes by name alone. The lock ends before forwarding, so
// the target's Step runs without mu_ held.
void FaultInjectingFileSystem::Step(std::string_view name) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    steps_.emplace_back(name);
    if (kill_steps_.find(name) != kill_steps_.end()) Die();
  }
  target_.Step(name);
}

}  // namespace base
