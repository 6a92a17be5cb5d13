#include "base/fault_fs_testing.h"

#include <signal.h>
#include <unistd.h>

#include "base/syserror.h"

namespace base {

namespace {

[[noreturn]] void Die() {
  ::kill(::getpid(), SIGKILL);
  ::_exit(137);  // not reached
}

}  // namespace

std::string_view FsOpName(FsOp op) {
  switch (op) {
    case FsOp::kOpen: return "open";
    case FsOp::kCreateTemp: return "createtemp";
    case FsOp::kWrite: return "write";
    case FsOp::kSync: return "sync";
    case FsOp::kChmod: return "chmod";
    case FsOp::kClose: return "close";
    case FsOp::kRename: return "rename";
    case FsOp::kLink: return "link";
    case FsOp::kRemove: return "remove";
    case FsOp::kMkdir: return "mkdir";
    case FsOp::kRmdir: return "rmdir";
  }
  return "?";
}

FaultInjectingFileSystem::FaultInjectingFileSystem(FileSystem& target) : target_(target) {}

void FaultInjectingFileSystem::FailCall(FsOp op, int k, int code) {
  std::lock_guard<std::mutex> lock(mu_);
  Plan& p = plans_[static_cast<size_t>(op)];
  p.fail_at = k;
  p.fail_later = false;
  p.code = code;
}

void FaultInjectingFileSystem::FailFrom(FsOp op, int k, int code) {
  std::lock_guard<std::mutex> lock(mu_);
  Plan& p = plans_[static_cast<size_t>(op)];
  p.fail_at = k;
  p.fail_later = true;
  p.code = code;
}

void FaultInjectingFileSystem::KillAtCall(FsOp op, int k) {
  std::lock_guard<std::mutex> lock(mu_);
  plans_[static_cast<size_t>(op)].kill_at = k;
}

void FaultInjectingFileSystem::KillAtStep(std::string name) {
  std::lock_guard<std::mutex> lock(mu_);
  kill_steps_.insert(std::move(name));
}

void FaultInjectingFileSystem::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  plans_ = {};
  calls_ = {};
  kill_steps_.clear();
  steps_.clear();
}

int FaultInjectingFileSystem::Calls(FsOp op) const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_[static_cast<size_t>(op)];
}

std::vector<std::string> FaultInjectingFileSystem::Steps() const {
  std::lock_guard<std::mutex> lock(mu_);
  return steps_;
}

int FaultInjectingFileSystem::Enter(FsOp op) {
  std::lock_guard<std::mutex> lock(mu_);
  size_t i = static_cast<size_t>(op);
  int n = ++calls_[i];
  const Plan& p = plans_[i];
  if (p.kill_at != 0 && n == p.kill_at) Die();
  if (p.fail_at != 0 && (n == p.fail_at || (p.fail_later && n > p.fail_at))) return p.code;
  return 0;
}

Result<File> FaultInjectingFileSystem::Open(const std::string& path, int flags, mode_t mode) {
  if (int code = Enter(FsOp::kOpen)) return SysError("open", path, code);
  return target_.Open(path, flags, mode);
}

Result<File> FaultInjectingFileSystem::CreateTemp(const std::string& dir,
                                                  std::string_view prefix) {
  if (int code = Enter(FsOp::kCreateTemp)) {
    return SysError("open", dir + "/" + std::string(prefix) + "*", code);
  }
  return target_.CreateTemp(dir, prefix);
}

Error FaultInjectingFileSystem::WriteAll(const File& file, std::string_view bytes) {
  if (int code = Enter(FsOp::kWrite)) return SysError("write", file.path, code);
  return target_.WriteAll(file, bytes);
}

Error FaultInjectingFileSystem::Sync(const File& file) {
  if (int code = Enter(FsOp::kSync)) return SysError("sync", file.path, code);
  return target_.Sync(file);
}

Error FaultInjectingFileSystem::Chmod(const File& file, mode_t mode) {
  if (int code = Enter(FsOp::kChmod)) return SysError("chmod", file.path, code);
  return target_.Chmod(file, mode);
}

Error FaultInjectingFileSystem::Close(File& file) {
  if (int code = Enter(FsOp::kClose)) {
    (void)target_.Close(file);
    return SysError("close", file.path, code);
  }
  return target_.Close(file);
}

Error FaultInjectingFileSystem::Rename(const std::string& old_path,
                                       const std::string& new_path) {
  if (int code = Enter(FsOp::kRename)) return SysError("rename", old_path, new_path, code);
  return target_.Rename(old_path, new_path);
}

Error FaultInjectingFileSystem::Link(const std::string& old_path, const std::string& new_path) {
  if (int code = Enter(FsOp::kLink)) return SysError("link", old_path, new_path, code);
  return target_.Link(old_path, new_path);
}

Error FaultInjectingFileSystem::Remove(const std::string& path) {
  if (int code = Enter(FsOp::kRemove)) return SysError("remove", path, code);
  return target_.Remove(path);
}

Error FaultInjectingFileSystem::Mkdir(const std::string& path, mode_t mode) {
  if (int code = Enter(FsOp::kMkdir)) return SysError("mkdir", path, code);
  return target_.Mkdir(path, mode);
}

Error FaultInjectingFileSystem::Rmdir(const std::string& path) {
  if (int code = Enter(FsOp::kRmdir)) return SysError("remove", path, code);
  return target_.Rmdir(path);
}

void FaultInjectingFileSystem::Step(std::string_view name) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    steps_.emplace_back(name);
    if (kill_steps_.find(name) != kill_steps_.end()) Die();
  }
  target_.Step(name);
}

}  // namespace base

