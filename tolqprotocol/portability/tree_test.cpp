#include "tolqprotocol/portability/tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/fault_fs_testing.h"
#include "base/path_length_testing.h"
#include "base/syserror.h"
#include "base/tempdir_testing.h"

namespace tolq {
namespace {

// Every file and directory of the tree is synced, the files first; a
// failed sync of any of them, or an open refused, is the call's error.
TEST(SyncTreeTest, SyncsEveryFileAndDirectoryAndReportsTheOneThatFails) {
  base::ScopedTempDir dir;
  const std::string root = dir.path() + "/pkg";
  std::filesystem::create_directories(root + "/story/scene");
  std::filesystem::create_directories(root + "/empty");
  const std::vector<std::string> files = {root + "/story/scene/s1.json", root + "/story/ledger.json",
                                          root + "/package.json"};
  for (const std::string& f : files) std::ofstream(f) << f;
  const std::vector<std::string> dirs = {root + "/story/scene", root + "/story", root + "/empty", root};

  {
    base::FaultInjectingFileSystem fs;
    base::ScopedFileSystemForTesting use(fs);
    ASSERT_FALSE(syncTree(root));
    EXPECT_EQ(fs.Calls(base::FsOp::kSync), static_cast<int>(files.size() + dirs.size()));
  }
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    base::FaultInjectingFileSystem fs;
    fs.FailOnPath(base::FsOp::kSync, path, EIO);
    base::ScopedFileSystemForTesting use(fs);
    EXPECT_EQ(syncTree(root).message(), "sync " + path + ": input/output error");
    // No directory is synced once a file failed.
    EXPECT_EQ(fs.Calls(base::FsOp::kSync), static_cast<int>(files.size()));
  }
  for (const std::string& path : dirs) {
    SCOPED_TRACE(path);
    base::FaultInjectingFileSystem fs;
    fs.FailOnPath(base::FsOp::kSync, path, EIO);
    base::ScopedFileSystemForTesting use(fs);
    EXPECT_EQ(syncTree(root).message(), "sync " + path + ": input/output error");
  }
  {
    base::FaultInjectingFileSystem fs;
    fs.FailOnPath(base::FsOp::kOpen, files[1], EACCES);
    base::ScopedFileSystemForTesting use(fs);
    EXPECT_EQ(syncTree(root).message(), "open " + files[1] + ": permission denied");
    EXPECT_EQ(fs.Calls(base::FsOp::kSync), 0);
  }
}

// A tree below root made as a program working inside it makes one, each
// folder relative to the one above (mkdirat), never by its whole path:
// levels folders of 200-byte names one inside the other, each holding a
// file and a folder with a file of its own. Counts what it made.
struct DeepTree {
  int files = 0, dirs = 0;
  size_t longest = 0;  // the length of the longest whole path in it
};
DeepTree MakeDeepTree(const std::string& root, int levels) {
  DeepTree t;
  const std::string name(200, 'd');
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << root;
  size_t length = root.size();
  for (int level = 0; level < levels && fd >= 0; ++level) {
    EXPECT_EQ(::mkdirat(fd, name.c_str(), 0755), 0) << level;
    EXPECT_EQ(::mkdirat(fd, "side", 0755), 0) << level;
    for (const char* file : {"f", "side/g"}) {
      const int f = ::openat(fd, file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      EXPECT_GE(f, 0) << level << " " << file;
      EXPECT_EQ(::write(f, "x", 1), 1);
      ::close(f);
    }
    t.files += 2;
    t.dirs += 2;
    length += 1 + name.size();
    t.longest = std::max(length + std::string("/f").size(), length - name.size() + std::string("/side/g").size());
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  if (fd >= 0) ::close(fd);
  return t;
}

// A staging folder whose tree grew longer than the system's path bound (as
// a clone's does when Git works inside it by relative paths) is removed
// whole, every removal through the file seam, and what lies beside it
// stays; a removal that fails deep down stops the walk with its error and
// leaves the rest for another try.
TEST(RemoveTreeTest, RemovesATreeWhosePathsOutgrowThePathBound) {
  base::ScopedTempDir dir;
  const std::string root = dir.path() + "/.tolq-clone-7";
  const std::string beside = dir.path() + "/beside";
  ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
  std::ofstream(beside) << "kept";
  // More levels than the walk keeps open at once, and paths well past the
  // bound wherever the test's folder is.
  const int levels = std::max(40, static_cast<int>(base::LongestPathAt(dir.path()) / 201) + 8);
  const DeepTree tree = MakeDeepTree(root, levels);
  ASSERT_GT(tree.longest, base::LongestPathAt(dir.path()) + 1000);

  int removed = 0, rmdirs = 0;  // by the first try
  {
    base::FaultInjectingFileSystem fs;
    fs.FailCall(base::FsOp::kRemove, tree.files / 2, EACCES);
    base::ScopedFileSystemForTesting use(fs);
    const base::Error err = removeTree(root);
    EXPECT_TRUE(base::Is(err, base::ErrPermission())) << err.message();
    EXPECT_TRUE(err.message().starts_with("remove " + root + "/")) << err.message();
    EXPECT_EQ(fs.Calls(base::FsOp::kRemove), tree.files / 2);
    EXPECT_TRUE(std::filesystem::exists(root));
    removed = fs.Calls(base::FsOp::kRemove) - 1;
    rmdirs = fs.Calls(base::FsOp::kRmdir);
  }
  base::FaultInjectingFileSystem fs;
  base::ScopedFileSystemForTesting use(fs);
  const base::Error err = removeTree(root);
  ASSERT_FALSE(err) << err.message();
  EXPECT_FALSE(std::filesystem::exists(root));
  EXPECT_TRUE(std::filesystem::exists(beside));
  // Between them the two tries removed each file and folder once.
  EXPECT_EQ(fs.Calls(base::FsOp::kRemove), tree.files - removed);
  EXPECT_EQ(fs.Calls(base::FsOp::kRmdir), tree.dirs + 1 - rmdirs);
  EXPECT_FALSE(removeTree(root));  // an absent path is no error
}

}  // namespace
}  // namespace tolq
