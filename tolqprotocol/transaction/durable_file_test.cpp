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
#include "tolqprotocol/transaction/txn_files.h"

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

// A staged transaction file is synced under its temporary name with the
// target untouched; published, it replaces the target; dropped, or failing
// to stage, it leaves nothing behind.
TEST_F(DurableFileTest, AStagedFileIsSyncedAsideThenPublishedOrRemoved) {
  ASSERT_TRUE(durabilityEnabled()) << "this build flushes nothing; the test needs the durability switch on";
  const std::optional<std::string> before = pkg_.Read("story/ledger.json");
  base::FaultInjectingFileSystem fs;
  base::ScopedFileSystemForTesting use(fs);
  {
    base::Result<StagedStoryTransactionFile> dropped = stageStoryTransactionFile(pkg_.root(), "dropped", syncFile);
    ASSERT_TRUE(dropped.ok()) << dropped.error().message();
    EXPECT_EQ(fs.Calls(base::FsOp::kSync), 1);
    EXPECT_EQ(pkg_.TransactionEntries().size(), 1u);
  }
  EXPECT_TRUE(pkg_.TransactionEntries().empty());

  base::Result<StagedStoryTransactionFile> staged = stageStoryTransactionFile(pkg_.root(), "staged", syncFile);
  ASSERT_TRUE(staged.ok()) << staged.error().message();
  EXPECT_EQ(pkg_.Read("story/ledger.json"), before);
  StagedStoryTransactionFile moved = std::move(*staged);
  EXPECT_TRUE(staged->temp_path().empty());
  ASSERT_FALSE(publishStagedStoryTransactionFile(std::move(moved), target_, stageDirectory));
  EXPECT_EQ(pkg_.Read("story/ledger.json"), "staged");
  EXPECT_TRUE(pkg_.TransactionEntries().empty());
  EXPECT_EQ(fs.Calls(base::FsOp::kSync), 3);  // the two files and the directory

  fs.FailCall(base::FsOp::kSync, 4, EIO);
  base::Result<StagedStoryTransactionFile> failed = stageStoryTransactionFile(pkg_.root(), "failed", syncFile);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message().rfind("tolq: sync transaction temp file: ", 0), 0u) << failed.error().message();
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
