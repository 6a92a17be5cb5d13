#include "tolqprotocol/portability/tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/fault_fs_testing.h"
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

}  // namespace
}  // namespace tolq
