#include "tolqprotocol/transaction/publish.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "base/fault_fs_testing.h"
#include "base/format.h"
#include "base/forwarding_fs_testing.h"
#include "base/sha256.h"
#include "base/syserror.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/history/history_testing.h"
#include "tolqprotocol/history/read_session.h"
#include "tolqprotocol/history/served_observations.h"
#include "tolqprotocol/history/snapshot_capture.h"
#include "tolqprotocol/history/story_data_conflict.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/store/readcost.h"
#include "tolqprotocol/transaction/transaction_testing.h"

namespace tolq {
namespace {

using historytest::PutFile;

// The observation pass gives, path by path, what observing each path
// alone gives, and counts and records what those observations would: every
// file hashed, nothing for an absent or invalid path, an earlier record of
// a path replaced. A context ended before the pass observes and records
// nothing.
TEST(ObserveStoryPathsTest, ObservesAndRecordsWhatObservingEachPathDoes) {
  base::ScopedTempDir dir;
  const std::string& root = dir.path();
  std::vector<std::string> paths = {"assets/fifo", "info.json", "story/absent.json", "story//bad.json"};
  for (int i = 0; i < 40; ++i) {
    const std::string path = "story/scene/" + std::to_string(100 + i) + "/scene.json";
    PutFile(root, path, "scene " + std::to_string(i));
    paths.push_back(path);
  }
  PutFile(root, "info.json", "{}");
  std::filesystem::create_directories(root + "/assets");
  ASSERT_EQ(::mkfifo((root + "/assets/fifo").c_str(), 0644), 0);

  ServedObservations observations;
  observations.recordObserved("info.json", ServedObservation{FileInfo{}, "sha256:stale"});
  observations.recordObserved("story/absent.json", ServedObservation{FileInfo{}, "sha256:gone"});
  StoryCostRecord costs;
  InstallStoryCostRecord(&costs);
  SnapshotReader reader(root, &observations);
  base::Result<std::vector<ObservedStoryFile>> seen = observeStoryPaths(base::Background(), reader, paths);
  InstallStoryCostRecord(nullptr);
  ASSERT_TRUE(seen.ok()) << seen.error().message();
  ASSERT_EQ(seen->size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    base::Result<ObservedStoryFile> alone = observeStoryFile(root, paths[i]);
    ASSERT_TRUE(alone.ok()) << paths[i];
    EXPECT_EQ((*seen)[i], *alone) << paths[i];
  }
  EXPECT_TRUE((*seen)[0].invalid);
  EXPECT_EQ((*seen)[1].digest, base::DigestText("{}"));
  EXPECT_FALSE((*seen)[2].present || (*seen)[2].invalid);
  EXPECT_TRUE((*seen)[3].invalid);

  std::map<std::string, ServedObservation> recorded = observations.observedSnapshot();
  EXPECT_EQ(recorded.size(), 42u);  // every file, and the absent path's earlier record
  EXPECT_EQ(recorded["story/absent.json"].digest, "sha256:gone");
  EXPECT_EQ(recorded["info.json"].digest, base::DigestText("{}"));
  EXPECT_EQ(recorded["info.json"].info.size, 2);
  EXPECT_EQ(recorded["story/scene/139/scene.json"].digest, base::DigestText("scene 39"));
  EXPECT_EQ(recorded.count("assets/fifo"), 0u);
  EXPECT_EQ(costs.Count(StoryCost::kServedFileHash), 41);
  EXPECT_EQ(costs.Count(StoryCost::kStoryRead), 41);
  EXPECT_EQ(costs.CountFor(StoryCost::kServedFileHash, "info.json"), 1);

  ServedObservations untouched;
  SnapshotReader late(root, &untouched);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  base::Result<std::vector<ObservedStoryFile>> ended = observeStoryPaths(ctx, late, paths);
  ASSERT_FALSE(ended.ok());
  EXPECT_TRUE(base::Is(ended.error(), base::ErrCanceled()));
  EXPECT_TRUE(untouched.observedSnapshot().empty());
}

// Fails the reads of two files; opens beneath a root as the real one does.
class FailingReads final : public base::ForwardingFileSystem {
 public:
  base::Result<base::File> OpenBeneath(const base::File& dir, const std::string& rel, int flags) override {
    return base::PosixFs().OpenBeneath(dir, rel, flags);
  }
  base::Result<size_t> Read(const base::File& file, char* buf, size_t size) override {
    if (file.path.ends_with("/story/107/doc.json") || file.path.ends_with("/story/121/doc.json")) {
      return base::SysError("read", file.path, EIO);
    }
    return ForwardingFileSystem::Read(file, buf, size);
  }
};

// The first failure in path order is the pass's error, whichever worker met
// it first; the files observed beside it are still recorded.
TEST(ObserveStoryPathsTest, TheFirstFailureInPathOrderIsReturned) {
  base::ScopedTempDir dir;
  const std::string& root = dir.path();
  std::vector<std::string> paths;
  for (int i = 0; i < 30; ++i) {
    paths.push_back("story/" + std::to_string(100 + i) + "/doc.json");
    PutFile(root, paths.back(), "doc");
  }
  for (int run = 0; run < 10; ++run) {
    FailingReads fs;
    base::ScopedFileSystemForTesting use(fs);
    ServedObservations observations;
    SnapshotReader reader(root, &observations);
    base::Result<std::vector<ObservedStoryFile>> seen = observeStoryPaths(base::Background(), reader, paths);
    ASSERT_FALSE(seen.ok());
    EXPECT_EQ(seen.error().message(),
              "tolq: read package file story/107/doc.json: read " + root + "/story/107/doc.json: input/output error");
    EXPECT_EQ(observations.observedSnapshot().size(), 28u);
  }
}

// Publication stages the target's bytes of every path the two snapshots
// differ in while it observes the served files, and renames them in path
// order only once the observation found no conflict: an outside edit is
// refused with nothing written, a missing blob stops the rewrite at its
// path, and no staged file is left behind whatever happens. A file made
// ahead takes the first path's bytes, and is removed when unused.
TEST(PublishTest, StagedBytesAreRenamedInOrderAndNeverLeftBehind) {
  enum class Fault { kNone, kOutsideEdit, kMissingBlob };
  for (const bool made_ahead : {false, true})
    for (Fault fault : {Fault::kNone, Fault::kOutsideEdit, Fault::kMissingBlob}) {
      SCOPED_TRACE(base::Sprintf("fault %d, made ahead: %s", static_cast<int>(fault), made_ahead ? "yes" : "no"));
      txntest::Package pkg;
      pkg.Import();
      const auto ctx = base::Background();
      auto lock = AcquireStoryLock(ctx, pkg.root(), StoryLockMode::kExclusive);
      ASSERT_TRUE(lock.ok());
      StoryReadSession session(**lock);
      const LedgerSnapshotReference base_ref = pkg.ReadLedger().changes.back().snapshot;
      base::Result<SnapshotIndex> base_entries =
          readSnapshotIndexLocked(ctx, pkg.root(), &session, base_ref.path, base_ref.digest);
      ASSERT_TRUE(base_entries.ok()) << base_entries.error().message();
      std::map<std::string, std::string> files = txntest::StoryFiles();
      const std::string edited = "{\"edited\":true}";
      files[txntest::ScenePath()] = edited;
      files["story/added/doc.json"] = "{\"added\":true}";  // before the scene in path order
      base::Result<CapturedSnapshot> target =
          captureStorySnapshotFromBase(ctx, pkg.root(), &session, base_ref, *base_entries, files, {}, std::nullopt);
      ASSERT_TRUE(target.ok()) << target.error().message();
      std::map<std::string, std::string> want = txntest::ServedFiles(pkg.root());
      if (fault == Fault::kOutsideEdit) {
        pkg.Write(txntest::ScenePath(), "outside");
        want[txntest::ScenePath()] = "outside";
      }
      if (fault == Fault::kMissingBlob) {
        const std::string blob = snapshotDigest(edited).substr(std::string("sha256:").size());
        ASSERT_TRUE(std::filesystem::remove(pkg.Path("history/blobs/sha256/" + blob)));
        want["story/added/doc.json"] = files["story/added/doc.json"];
      }

      base::FaultInjectingFileSystem fs;
      base::ScopedFileSystemForTesting use(fs);
      AheadStoryTransactionTemp ahead;
      if (made_ahead) ahead = AheadStoryTransactionTemp::Make(pkg.root());
      const int creates = fs.Calls(base::FsOp::kCreateTemp);
      base::Error err = publishStorySnapshotTargetAhead(ctx, pkg.root(), &session, base_ref.path, base_ref.digest,
                                                        target->ref.path, target->ref.digest, std::move(ahead));
      EXPECT_TRUE(pkg.TransactionEntries().empty());
      switch (fault) {
        case Fault::kNone:
          ASSERT_FALSE(err) << err.message();
          EXPECT_EQ(txntest::ServedFiles(pkg.root()), files);
          // Two paths staged: the first into the file made ahead.
          EXPECT_EQ(fs.Calls(base::FsOp::kCreateTemp) - creates, made_ahead ? 1 : 2);
          if (made_ahead) {
            // Nothing to stage: the file made ahead goes unused.
            EXPECT_FALSE(publishStorySnapshotTargetAhead(ctx, pkg.root(), &session, target->ref.path,
                                                         target->ref.digest, target->ref.path, target->ref.digest,
                                                         AheadStoryTransactionTemp::Make(pkg.root())));
            EXPECT_TRUE(pkg.TransactionEntries().empty());
            EXPECT_EQ(txntest::ServedFiles(pkg.root()), files);
          }
          break;
        case Fault::kOutsideEdit: {
          const StoryDataConflict* conflict = base::As<StoryDataConflict>(err);
          ASSERT_NE(conflict, nullptr) << err.message();
          EXPECT_EQ(conflict->paths, std::vector<std::string>{txntest::ScenePath()});
          EXPECT_EQ(txntest::ServedFiles(pkg.root()), want);
          break;
        }
        case Fault::kMissingBlob:
          ASSERT_TRUE(err);
          EXPECT_NE(err.message().find("blobs/sha256"), std::string::npos) << err.message();
          EXPECT_EQ(txntest::ServedFiles(pkg.root()), want);
          break;
      }
    }
}

}  // namespace
}  // namespace tolq
