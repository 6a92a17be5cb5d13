// ForwardingFileSystem passes every call to another file system. Tests
// derive from it and override the one or two calls they want to watch or
// change (an Open that edits the file first, a Step that records a point).
// For tests only; as thread-safe as the target.
//
//   class EditOnOpen : public base::ForwardingFileSystem { ... Open(...) override; };
//   EditOnOpen fs(base::PosixFs());
//   base::ScopedFileSystemForTesting use(fs);
#ifndef BASE_FORWARDING_FS_TESTING_H_
#define BASE_FORWARDING_FS_TESTING_H_

#include "base/fsys.h"

namespace base {

class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& target) : t_(target) {}

  Result<File> Open(const std::string& path, int flags, mode_t mode) override { return t_.Open(path, flags, mode); }
  Result<File> CreateTemp(const std::string& dir, std::string_view prefix) override {
    return t_.CreateTemp(dir, prefix);
  }
  Error WriteAll(const File& file, std::string_view bytes) override { return t_.WriteAll(file, bytes); }
  Error Sync(const File& file) override { return t_.Sync(file); }
  Error Chmod(const File& file, mode_t mode) override { return t_.Chmod(file, mode); }
  Error Close(File& file) override { return t_.Close(file); }
  Error Rename(const std::string& a, const std::string& b) override { return t_.Rename(a, b); }
  Error Link(const std::string& a, const std::string& b) override { return t_.Link(a, b); }
  Error Remove(const std::string& path) override { return t_.Remove(path); }
  Error Mkdir(const std::string& path, mode_t mode) override { return t_.Mkdir(path, mode); }
  Error Rmdir(const std::string& path) override { return t_.Rmdir(path); }
  Result<File> OpenAt(const File& dir, const std::string& name, int flags, mode_t mode) override {
    return t_.OpenAt(dir, name, flags, mode);
  }
  Result<size_t> Read(const File& file, char* buf, size_t size) override { return t_.Read(file, buf, size); }
  Result<size_t> ReadAt(const File& file, char* buf, size_t size, int64_t offset) override {
    return t_.ReadAt(file, buf, size, offset);
  }
  Result<struct stat> Stat(const std::string& path) override { return t_.Stat(path); }
  Result<struct stat> Lstat(const std::string& path) override { return t_.Lstat(path); }
  Result<struct stat> Fstat(const File& file) override { return t_.Fstat(file); }
  Result<std::vector<DirEntry>> ReadDir(const std::string& dir) override { return t_.ReadDir(dir); }
  Error Flock(const File& file, int operation) override { return t_.Flock(file, operation); }
  void Step(std::string_view name) override { t_.Step(name); }

 private:
  FileSystem& t_;
};

}  // namespace base

#endif  // BASE_FORWARDING_FS_TESTING_H_
