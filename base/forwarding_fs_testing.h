// ForwardingFileSystem is a FileSystem for tests that passes every call to
// another one (the POSIX one by default). A test double derives from it and
// overrides only the calls it changes, calling the base for the real work:
//
//   class SlowRenames final : public base::ForwardingFileSystem {
//     base::Error Rename(const std::string& o, const std::string& n) override {
//       base::Error err = ForwardingFileSystem::Rename(o, n);
//       ... hold the thread here ...
//       return err;
//     }
//   };
//
// Safe from several threads as far as the target is.
#ifndef BASE_FORWARDING_FS_TESTING_H_
#define BASE_FORWARDING_FS_TESTING_H_

#include "base/fsys.h"

namespace base {

class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& target = PosixFs()) : target_(target) {}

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

 protected:
  FileSystem& target() { return target_; }

 private:
  FileSystem& target_;
};

// A ForwardingFileSystem that also passes the batched calls (OpenBeneath,
// ReadSmallBeneath, SyncAll, ReadDirBatches) to its target in one step, as
// the target would run them, rather than as the one-by-one calls a double
// overrides: for benchmarks and tests that watch calls without changing
// what they cost.
class BatchForwardingFileSystem : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;

  Result<File> OpenBeneath(const File& dir, const std::string& rel, int flags) override;
  bool ReadSmallBeneath(const File& dir, std::span<const std::string_view> rels, int flags, int64_t limit,
                        SmallReadBatch& out) override;
  std::vector<Error> SyncAll(std::span<const File> files) override;
  Error ReadDirBatches(const std::string& dir, const std::function<bool(std::vector<DirEntry>)>& each) override;
};

}  // namespace base

#endif  // BASE_FORWARDING_FS_TESTING_H_
