// The tool's durable file steps: a published file replaces its target
// whole, with mode 0644 and no temporary file left, and each failing step
// is reported with the target as it was or as it now is.
#include "tolqprotocol/transaction/durable_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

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

// A temporary file made ahead is the one a staging writes into (it makes
// none of its own), and is removed when left untaken; one that could not be
// made leaves the staging to make its own and meet the error itself.
TEST_F(DurableFileTest, AFileMadeAheadIsStagedIntoOrRemoved) {
  base::FaultInjectingFileSystem fs;
  base::ScopedFileSystemForTesting use(fs);
  {
    AheadStoryTransactionTemp unused = AheadStoryTransactionTemp::Make(pkg_.root());
    EXPECT_EQ(pkg_.TransactionEntries().size(), 1u);
  }
  EXPECT_TRUE(pkg_.TransactionEntries().empty());

  AheadStoryTransactionTemp ahead = AheadStoryTransactionTemp::Make(pkg_.root());
  const std::vector<std::string> made = pkg_.TransactionEntries();
  ASSERT_EQ(made.size(), 1u);
  const int creates = fs.Calls(base::FsOp::kCreateTemp);
  base::Result<StagedStoryTransactionFile> staged =
      stageStoryTransactionFile(pkg_.root(), "ahead", syncFile, std::move(ahead));
  ASSERT_TRUE(staged.ok()) << staged.error().message();
  EXPECT_EQ(fs.Calls(base::FsOp::kCreateTemp), creates);
  EXPECT_EQ(pkg_.TransactionEntries(), made);
  ASSERT_FALSE(publishStagedStoryTransactionFile(std::move(*staged), target_, stageDirectory));
  EXPECT_EQ(pkg_.Read("story/ledger.json"), "ahead");
  struct stat st {};
  ASSERT_EQ(::stat(target_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_TRUE(pkg_.TransactionEntries().empty());

  // A failing write removes the file made ahead as it removes its own.
  fs.FailCall(base::FsOp::kWrite, fs.Calls(base::FsOp::kWrite) + 1, ENOSPC);
  base::Result<StagedStoryTransactionFile> torn =
      stageStoryTransactionFile(pkg_.root(), "torn", syncFile, AheadStoryTransactionTemp::Make(pkg_.root()));
  ASSERT_FALSE(torn.ok());
  EXPECT_EQ(torn.error().message().rfind("tolq: write transaction temp file: ", 0), 0u) << torn.error().message();
  EXPECT_TRUE(pkg_.TransactionEntries().empty());

  fs.FailOnPath(base::FsOp::kCreateTemp, pkg_.Path("history/transactions"), EACCES);
  AheadStoryTransactionTemp none = AheadStoryTransactionTemp::Make(pkg_.root());
  base::Result<StagedStoryTransactionFile> refused =
      stageStoryTransactionFile(pkg_.root(), "refused", syncFile, std::move(none));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message().rfind("tolq: create transaction temp file: ", 0), 0u)
      << refused.error().message();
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

// A served file's parent folders: the missing ones are made and their
// parents staged for the step's sync, the ones there are only checked, and
// a step's later files under the same folders check them no more; a link
// or a file where a folder belongs is refused, with nothing made below it.
TEST_F(DurableFileTest, ParentFoldersAreMadeOrCheckedOncePerStep) {
  const std::string refused = "tolq: document does not conform: story-data parent is not a directory";
  base::FaultInjectingFileSystem fs;
  base::ScopedFileSystemForTesting use(fs);
  StagedDirs dirs;
  ASSERT_FALSE(ensureStoryFileParent(pkg_.root(), "story/new/deep/a.json", &dirs));
  EXPECT_TRUE(std::filesystem::is_directory(pkg_.Path("story/new/deep")));
  EXPECT_EQ(dirs.paths(), (std::set<std::string>{pkg_.Path("story"), pkg_.Path("story/new")}));
  EXPECT_EQ(fs.Calls(base::FsOp::kMkdir), 2);  // "story" was there

  fs.Reset();
  ASSERT_FALSE(ensureStoryFileParent(pkg_.root(), "story/new/deep/b.json", &dirs));
  ASSERT_FALSE(ensureStoryFileParent(pkg_.root(), "story/new/other/c.json", &dirs));
  EXPECT_EQ(fs.Calls(base::FsOp::kLstat), 2);  // "story/new/other", before and after making it
  EXPECT_EQ(fs.Calls(base::FsOp::kMkdir), 1);

  StagedDirs next;  // another step checks the folders again, and makes none
  fs.Reset();
  ASSERT_FALSE(ensureStoryFileParent(pkg_.root(), "story/new/deep/d.json", &next));
  EXPECT_EQ(fs.Calls(base::FsOp::kMkdir), 0);
  EXPECT_TRUE(next.paths().empty());

  std::filesystem::create_directories(pkg_.Path("elsewhere"));
  std::filesystem::create_directory_symlink(pkg_.Path("elsewhere"), pkg_.Path("story/linked"));
  pkg_.Write("story/plain", "x");
  for (const char* rel : {"story/linked/x/e.json", "story/plain/x/f.json"}) {
    SCOPED_TRACE(rel);
    StagedDirs step;
    base::Error err = ensureStoryFileParent(pkg_.root(), rel, &step);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), refused);
  }
  EXPECT_FALSE(std::filesystem::exists(pkg_.Path("elsewhere/x")));
}

}  // namespace
}  // namespace tolq
