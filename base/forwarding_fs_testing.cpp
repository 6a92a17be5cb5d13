/*
 * Hands each call unchanged to the target file system and returns its result as it comes, errors
 * included. ForwardingFileSystem leaves the four batched calls to the defaults in FileSystem,
 * which report no support or fall back on the virtual single calls, so a derived class's overrides
 * see that work. BatchForwardingFileSystem sends those four to the target instead, and the
 * single-call overrides are then bypassed.
 */
#include "base/forwarding_fs_testing.h"

namespace base {

Result<File> ForwardingFileSystem::Open(const std::string& path, int flags, mode_t mode) {
  return target_.Open(path, flags, mode);
}
Result<File> ForwardingFileSystem::CreateTemp(const std::string& dir, std::string_view prefix) {
  // The target opens the file itself, so a derived class's Open override does not see temporary
  // files.
  return target_.CreateTemp(dir, prefix);
}
Error ForwardingFileSystem::WriteAll(const File& file, std::string_view bytes) { return target_.WriteAll(file, bytes); }
// The inherited SyncAll also lands here, once per file: a batch of three files makes three calls.
Error ForwardingFileSystem::Sync(const File& file) { return target_.Sync(file); }
Error ForwardingFileSystem::Chmod(const File& file, mode_t mode) { return target_.Chmod(file, mode); }
// The File goes on by reference, so the target's reset of fd to -1 reaches the caller's object.
Error ForwardingFileSystem::Close(File& file) { return target_.Close(file); }
Error ForwardingFileSystem::Rename(const std::string& old_path, const std::string& new_path) {
  return target_.Rename(old_path, new_path);
}
Error ForwardingFileSystem::Link(const std::string& old_path, const std::string& new_path) {
  return target_.Link(old_path, new_path);
}
Error ForwardingFileSystem::Remove(const std::string& path) { return target_.Remove(path); }
Error ForwardingFileSystem::Mkdir(const std::string& path, mode_t mode) { return target_.Mkdir(path, mode); }
Error ForwardingFileSystem::Rmdir(const std::string& path) { return target_.Rmdir(path); }
Result<File> ForwardingFileSystem::OpenAt(const File& dir, const std::string& name, int flags, mode_t mode) {
  return target_.OpenAt(dir, name, flags, mode);
}
Error ForwardingFileSystem::RemoveAt(const File& dir, const std::string& name, bool directory) {
  return target_.RemoveAt(dir, name, directory);
}
Result<std::vector<DirEntry>> ForwardingFileSystem::ReadDirAt(const File& dir) { return target_.ReadDirAt(dir); }
Result<size_t> ForwardingFileSystem::Read(const File& file, char* buf, size_t size) {
  return target_.Read(file, buf, size);
}
Result<size_t> ForwardingFileSystem::ReadAt(const File& file, char* buf, size_t size, int64_t offset) {
  return target_.ReadAt(file, buf, size, offset);
}
Result<struct stat> ForwardingFileSystem::Stat(const std::string& path) { return target_.Stat(path); }
Result<struct stat> ForwardingFileSystem::Lstat(const std::string& path) { return target_.Lstat(path); }
Result<struct stat> ForwardingFileSystem::Fstat(const File& file) { return target_.Fstat(file); }
// The inherited ReadDirBatches gets its entries here and hands them over as one batch.
Result<std::vector<DirEntry>> ForwardingFileSystem::ReadDir(const std::string& dir) { return target_.ReadDir(dir); }
Error ForwardingFileSystem::Flock(const File& file, int operation) { return target_.Flock(file, operation); }
// Without this override the empty FileSystem::Step would run and the target would miss the named
// points.
void ForwardingFileSystem::Step(std::string_view name) { target_.Step(name); }

// The inherited default fails with ENOSYS, which sends callers to OpenAt for each component.
Result<File> BatchForwardingFileSystem::OpenBeneath(const File& dir, const std::string& rel, int flags) {
  return target().OpenBeneath(dir, rel, flags);
}
bool BatchForwardingFileSystem::ReadSmallBeneath(const File& dir, std::span<const std::string_view> rels, int flags,
                                                 int64_t limit, SmallReadBatch& out) {
  return target().ReadSmallBeneath(dir, rels, flags, limit, out);
}
// An override of Sync in a derived class is not called for these files.
std::vector<Error> BatchForwardingFileSystem::SyncAll(std::span<const File> files) { return target().SyncAll(files); }
Error BatchForwardingFileSystem::ReadDirBatches(const std::string& dir,
                                                const std::function<bool(std::vector<DirEntry>)>& each) {
  // The target runs each itself, so a false from it stops the target's own reading.
  return target().ReadDirBatches(dir, each);
}

}  // namespace base
