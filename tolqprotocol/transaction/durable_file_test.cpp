// The tool's durable file steps: a published file replaces its target
// whole, with mode 0644 and no temporary file left, and each failing step
// is reported with the target as it was or as it now is.
#include "tolqprotocol/transaction/durable_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/fault_fs_testing.h"
#include "base/fsys.h"
#include "tolqprotocol/store/atomic.h"
#include "tolqprotocol/transaction/transaction_testing.h"

namespace tolq {
namespace {

class DurableFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pkg_.Import();
    target_ = pkg_.Path("story/ledger.json");
  }
  txntest::Package pkg_;
  std::string target_;
};

TEST_F(DurableFileTest, PublishReplacesTheTargetWhole) {
  ASSERT_FALSE(publishStoryTransactionFile(pkg_.root(), target_, "{\"new\":true}"));
  EXPECT_EQ(pkg_.Read("story/ledger.json"), "{\"new\":true}");
  struct stat st {};
  ASSERT_EQ(::stat(target_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_TRUE(pkg_.TransactionEntries().empty());
}

TEST_F(DurableFileTest, PublishFlushesTheFileAndItsDirectory) {
  ASSERT_TRUE(durabilityEnabled()) << "this build flushes nothing; the test needs the durability switch on";
  base::FaultInjectingFileSystem fs;
  base::ScopedFileSystemForTesting use(fs);
  ASSERT_FALSE(publishStoryTransactionFile(pkg_.root(), target_, "x"));
  EXPECT_EQ(fs.Calls(base::FsOp::kSync), 2);

  fs.Reset();
  fs.FailOnPath(base::FsOp::kSync, pkg_.Path("story"), EIO);
  base::Error err = publishStoryTransactionFile(pkg_.root(), target_, "y");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("tolq: sync transaction file directory: ", 0), 0u) << err.message();
  EXPECT_EQ(pkg_.Read("story/ledger.json"), "y");  // renamed before the directory flush failed
}

TEST_F(DurableFileTest, FailedRenameLeavesTheTargetAndNoTemporaryFile) {
  const std::optional<std::string> before = pkg_.Read("story/ledger.json");
  base::FaultInjectingFileSystem fs;
  base::ScopedFileSystemForTesting use(fs);
  fs.FailCall(base::FsOp::kRename, 1, EACCES);
  base::Error err = publishStoryTransactionFile(pkg_.root(), target_, "lost");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("tolq: publish transaction file: ", 0), 0u) << err.message();
  EXPECT_EQ(pkg_.Read("story/ledger.json"), before);
  EXPECT_TRUE(pkg_.TransactionEntries().empty());
}

TEST_F(DurableFileTest, SyncDirectoryReportsOpenAndFlushFailures) {
  EXPECT_FALSE(syncDirectory(pkg_.Path("story")));
  EXPECT_TRUE(syncDirectory(pkg_.Path("no-such-folder")));

  ASSERT_TRUE(durabilityEnabled()) << "this build flushes nothing; the test needs the durability switch on";
  base::FaultInjectingFileSystem fs;
  base::ScopedFileSystemForTesting use(fs);
  fs.FailOnPath(base::FsOp::kSync, pkg_.Path("story"), EIO);
  EXPECT_TRUE(syncDirectory(pkg_.Path("story")));
  EXPECT_EQ(fs.Calls(base::FsOp::kClose), 1);  // closed after the failed flush
}

}  // namespace
}  // namespace tolq
