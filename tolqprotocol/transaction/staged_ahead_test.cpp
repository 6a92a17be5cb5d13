// A first import or a commit that changes many served files stages their
// bytes ahead, on two threads, while it writes its history files: every staged file is synced
// before the intent is put in place, a failed sync of any of them ends the
// commit with the first such file's error in path order and nothing
// published, and no staged file or descriptor outlives the commit.
#include "tolqprotocol/transaction/staged_ahead.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "base/format.h"
#include "base/forwarding_fs_testing.h"
#include "base/syserror.h"
#include "tolqprotocol/store/tempnames.h"
#include "tolqprotocol/transaction/commit.h"
#include "tolqprotocol/transaction/first_import.h"
#include "tolqprotocol/transaction/transaction_testing.h"

namespace tolq {
namespace {

// Notes which bytes each staged file in history/transactions (not the
// temporary files of history objects there) was given and
// the order of their syncs and of the renames; fails the sync of any of
// them holding bytes in fail.
class SyncWatch final : public base::ForwardingFileSystem {
 public:
  explicit SyncWatch(std::set<std::string> fail) : fail_(std::move(fail)) {}

  base::Error WriteAll(const base::File& file, std::string_view bytes) override {
    if (file.path.find("/history/transactions/" + std::string(kStoryTxnTempPrefix)) != std::string::npos) {
      std::lock_guard<std::mutex> hold(mu_);
      bytes_of_[file.path] = std::string(bytes);
    }
    return ForwardingFileSystem::WriteAll(file, bytes);
  }
  base::Error Sync(const base::File& file) override {
    bool fails = false;
    {
      std::lock_guard<std::mutex> hold(mu_);
      auto it = bytes_of_.find(file.path);
      if (it != bytes_of_.end()) {
        synced_at_[it->second] = ++calls_;
        fails = fail_.count(it->second) > 0;
      }
    }
    if (fails) return base::SysError("sync", file.path, EIO);
    return ForwardingFileSystem::Sync(file);
  }
  base::Error Rename(const std::string& old_path, const std::string& new_path) override {
    {
      std::lock_guard<std::mutex> hold(mu_);
      renamed_at_[new_path] = ++calls_;
    }
    return ForwardingFileSystem::Rename(old_path, new_path);
  }

  // The temporary file the bytes were written to ("" when none).
  std::string PathOf(const std::string& bytes) {
    std::lock_guard<std::mutex> hold(mu_);
    for (const auto& [path, b] : bytes_of_) {
      if (b == bytes) return path;
    }
    return "";
  }
  // The place among the syncs and renames of the sync of bytes (0: none).
  int SyncedAt(const std::string& bytes) {
    std::lock_guard<std::mutex> hold(mu_);
    return synced_at_.count(bytes) ? synced_at_[bytes] : 0;
  }
  // The place of the first rename onto a path ending in suffix (0: none).
  int RenamedAt(const std::string& suffix) {
    std::lock_guard<std::mutex> hold(mu_);
    for (const auto& [path, at] : renamed_at_) {
      if (path.ends_with(suffix)) return at;
    }
    return 0;
  }

 private:
  const std::set<std::string> fail_;
  std::mutex mu_;
  int calls_ = 0;
  std::map<std::string, std::string> bytes_of_;
  std::map<std::string, int> synced_at_;
  std::map<std::string, int> renamed_at_;
};

int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

std::string Doc(int i) { return base::Sprintf("{\"doc\":%d}", i); }

TEST(StagedAheadTest, ManyChangedFilesAreSyncedBeforeTheIntentOrFailTheCommitWithTheirFirstError) {
  constexpr int kDocs = 1100;  // two staging threads, several batches each
  struct Case {
    const char* name;
    std::set<int> failing;  // the documents whose sync fails
    int reported;           // the one whose error the commit reports; -1: it lands
  };
  const Case cases[] = {
      {"all synced", {}, -1},
      {"one fails", {700}, 700},
      {"one in each half fails", {1000, 300}, 300},
  };
  for (const bool first : {true, false})
    for (const Case& c : cases) {
      SCOPED_TRACE(base::Sprintf("%s, %s", first ? "first import" : "authored edit", c.name));
      txntest::Package pkg;
      if (!first) pkg.Import();
      const std::string committed = pkg.LedgerBytes();
      const std::map<std::string, std::string> before = txntest::ServedFiles(pkg.root());
      std::map<std::string, std::string> files = txntest::StoryFiles();
      for (int i = 0; i < kDocs; ++i) files[base::Sprintf("story/bulk/doc_%04d.json", i)] = Doc(i);
      std::set<std::string> fail;
      for (int i : c.failing) fail.insert(Doc(i));
      const int descriptors = OpenDescriptors();
      const uint64_t change = first ? 1 : 2;

      SyncWatch fs(fail);
      base::Result<LedgerChange> result = base::Error::New("not run");
      {
        base::ScopedFileSystemForTesting use(fs);
        result =
            first
                ? commitInitialStoryData(base::Background(), pkg.root(), files, {}, txntest::Template(change, "import"))
                : commitExistingStoryDataWithPreparedActionAtBase(base::Background(), pkg.root(), files, {},
                                                                  std::nullopt, 1, {},
                                                                  txntest::Template(change, "authoredEdit"), nullptr);
      }
      EXPECT_EQ(OpenDescriptors(), descriptors);
      EXPECT_TRUE(pkg.TransactionEntries().empty());
      const int intent = fs.RenamedAt(txntest::ChangeID(change) + ".json");
      if (c.reported < 0) {
        ASSERT_TRUE(result.ok()) << result.error().message();
        EXPECT_EQ(txntest::ServedFiles(pkg.root()), files);
        ASSERT_GT(intent, 0);
        for (int i = 0; i < kDocs; ++i) {
          const int synced = fs.SyncedAt(Doc(i));
          ASSERT_GT(synced, 0) << i;
          ASSERT_LT(synced, intent) << i;
        }
        continue;
      }
      ASSERT_FALSE(result.ok());
      const std::string temp = fs.PathOf(Doc(c.reported));
      ASSERT_FALSE(temp.empty());
      EXPECT_EQ(result.error().message(), "tolq: sync transaction temp file: sync " + temp + ": input/output error");
      EXPECT_EQ(intent, 0);  // no intent was put in place
      EXPECT_EQ(txntest::ServedFiles(pkg.root()), before);
      EXPECT_EQ(pkg.LedgerBytes(), committed);
    }
}

// A package without history/transactions (a clone has none: git keeps no
// empty folder) gets it made before its changed files are staged there.
TEST(StagedAheadTest, ACommitMakesTheTransactionFolderItStagesIn) {
  txntest::Package pkg;
  pkg.Import();
  ASSERT_TRUE(std::filesystem::remove(pkg.Path("history/transactions")));
  std::map<std::string, std::string> files = txntest::StoryFiles();
  files[txntest::ScenePath()] = "{\"edited\":true}";
  base::Result<LedgerChange> result = commitExistingStoryDataWithPreparedActionAtBase(
      base::Background(), pkg.root(), files, {}, std::nullopt, 1, {}, txntest::Template(2, "authoredEdit"), nullptr);
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(txntest::ServedFiles(pkg.root()), files);
  EXPECT_TRUE(pkg.TransactionEntries().empty());
}

}  // namespace
}  // namespace tolq
