// The process's memo of manifests: its bound over manifests of several
// shapes, the latest manifest of each package kept while its commits
// replace it, and commits that find what an earlier read left there.
#include "tolqprotocol/history/manifest_memo.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/sha256.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/history/read_session.h"
#include "tolqprotocol/history/snapshot_capture.h"
#include "tolqprotocol/history/snapshot_read.h"
#include "tolqprotocol/history/snapshot_resolver.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/store/readcost.h"

namespace tolq {
namespace {

// A path of at least len characters, unique by package and index and
// ascending by index.
std::string ShapePath(int package, int i, size_t len) {
  std::string path = base::Sprintf("story/p%d/%06d", package, i);
  if (path.size() < len) path += std::string(len - path.size(), 'x');
  return path;
}

// Version version of a manifest of package: files entries with paths of
// path_len characters; the version changes the first file's digest.
std::shared_ptr<const StorySnapshotManifest> ShapeManifest(int package, int version, int files, size_t path_len) {
  auto m = std::make_shared<StorySnapshotManifest>();
  m->schema_version = std::string(kStorySnapshotSchema);
  std::vector<StorySnapshotFile>& list = m->files.emplace();
  const std::string same = base::DigestText("same");
  for (int i = 0; i < files; ++i) {
    list.push_back({ShapePath(package, i, path_len),
                    i == 0 ? base::DigestText(base::Sprintf("%d/%d", package, version)) : same, i});
  }
  return m;
}

// The least memory an entry holding bytes and their decoding can take,
// whatever the allocator: the characters of the bytes and, for each file,
// its element of the list and the characters of its path and digest where
// they are too long to sit inside the string object.
int64_t Floor(const std::string& bytes, const StorySnapshotManifest& m) {
  const size_t inline_chars = std::string().capacity();
  int64_t n = static_cast<int64_t>(bytes.size());
  for (const StorySnapshotFile& f : *m.files) {
    n += static_cast<int64_t>(sizeof(StorySnapshotFile));
    for (const std::string* s : {&f.path, &f.digest}) {
      if (s->size() > inline_chars) n += static_cast<int64_t>(s->size() + 1);
    }
  }
  return n;
}

// Puts in four times the memo's bound, as commits of packages in turn: each
// commit reads its base (the package's latest manifest), supersedes it and
// keeps its own bytes and decoding. The bytes counted stay within the
// bound; the latest manifest of every package is found at each commit and
// at the end, with the most recent entries of all; and the count lies
// between the least memory what is kept can take and twice that.
TEST(ManifestMemoTest, StaysWithinItsBoundOverManifestShapes) {
  struct Case {
    const char* name;
    int packages;
    int files;
    size_t path_len;
  };
  const std::vector<Case> cases = {
      {"many short paths", 1, 3000, 12},
      {"few long paths", 1, 12, 3000},
      {"several packages whose latest manifests just fit", 3, 6000, 40},
      {"many packages of small manifests", 16, 200, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManifestMemo memo(kManifestMemoBytes);
    struct Put {
      std::string digest;
      std::string chain;
      int64_t floor = 0;
    };
    std::vector<Put> puts;
    std::vector<size_t> latest(static_cast<size_t>(c.packages), SIZE_MAX);  // index into puts
    auto found = [&memo](const Put& put) {
      std::shared_ptr<const std::string> bytes = memo.rebuilt(put.digest, put.chain);
      DecodedManifestMemo decoded = memo.decoded(put.digest);
      return bytes != nullptr && base::DigestText(*bytes) == put.digest && decoded.manifest != nullptr &&
             decoded.validated;
    };
    int64_t put_in = 0;
    for (int version = 0; put_in < 4 * kManifestMemoBytes; ++version) {
      for (int p = 0; p < c.packages; ++p) {
        std::shared_ptr<const StorySnapshotManifest> m = ShapeManifest(p, version, c.files, c.path_len);
        auto bytes = std::make_shared<const std::string>(*jsonx::Marshal(*m));
        Put put{base::DigestText(*bytes), base::Sprintf("chain %d/%d", p, version), Floor(*bytes, *m)};
        if (size_t base = latest[static_cast<size_t>(p)]; base != SIZE_MAX) {
          ASSERT_TRUE(found(puts[base])) << "package " << p << " version " << version;
          memo.supersede(puts[base].digest);
        }
        memo.rememberRebuilt(put.digest, put.chain, bytes);
        memo.rememberDecoded(put.digest, m, /*validated=*/true);
        ASSERT_LE(memo.bytes(), kManifestMemoBytes);
        put_in += put.floor;
        latest[static_cast<size_t>(p)] = puts.size();
        puts.push_back(std::move(put));
      }
    }
    for (size_t at : latest) EXPECT_TRUE(found(puts[at])) << puts[at].chain;
    // The most recent entries, as many as fit at twice their least size.
    const size_t recent = static_cast<size_t>(kManifestMemoBytes / (2 * puts.back().floor));
    ASSERT_GE(recent, 1u);
    for (size_t i = puts.size() - recent; i < puts.size(); ++i) EXPECT_TRUE(found(puts[i])) << puts[i].chain;

    int64_t kept_floor = 0;
    size_t kept = 0;
    for (const Put& put : puts) {
      if (memo.rebuilt(put.digest, put.chain) == nullptr) continue;
      kept_floor += put.floor;
      ++kept;
    }
    EXPECT_EQ(kept, memo.entries());
    EXPECT_GE(memo.bytes(), kept_floor);
    EXPECT_LE(memo.bytes(), 2 * kept_floor + static_cast<int64_t>(kept) * 1024);
    EXPECT_LT(kept, puts.size());
  }
}

TEST(ManifestMemoTest, PartsLargerThanTheBoundAreNotKept) {
  ManifestMemo memo(1 << 20);
  std::shared_ptr<const StorySnapshotManifest> small = ShapeManifest(0, 0, 10, 20);
  std::shared_ptr<const StorySnapshotManifest> large = ShapeManifest(0, 1, 20000, 20);
  const std::string digest = base::DigestText("m");
  memo.rememberDecoded(digest, small, /*validated=*/false);
  const int64_t with_small = memo.bytes();
  // Bytes too large for the bound leave the entry as it was.
  memo.rememberRebuilt(digest, "chain", std::make_shared<const std::string>(2 << 20, 'x'));
  EXPECT_EQ(memo.rebuilt(digest, "chain"), nullptr);
  EXPECT_EQ(memo.decoded(digest).manifest, small);
  EXPECT_EQ(memo.bytes(), with_small);
  // A manifest too large for the bound is not kept at all.
  const std::string other = base::DigestText("n");
  memo.rememberDecoded(other, large, /*validated=*/true);
  EXPECT_EQ(memo.decoded(other).manifest, nullptr);
  EXPECT_EQ(memo.entries(), 1u);
  EXPECT_GT(manifestMemoryBytes(*large), 1 << 20);
}

// Bytes rebuilt below a manifest asked for take only room that nothing else
// needs, and are the first to make way.
TEST(ManifestMemoTest, LevelsRebuiltBelowTakeOnlySpareRoom) {
  ManifestMemo memo(1 << 20);
  auto put = [&memo](const std::string& name, size_t size, bool below) {
    auto bytes = std::make_shared<const std::string>(size, 'x');
    if (below) {
      memo.rememberRebuiltBelow(base::DigestText(name), "chain", bytes);
    } else {
      memo.rememberRebuilt(base::DigestText(name), "chain", bytes);
    }
  };
  auto kept = [&memo](const std::string& name) { return memo.rebuilt(base::DigestText(name), "chain") != nullptr; };
  put("a", 400 << 10, false);
  put("b", 400 << 10, false);
  put("below, too large for the room left", 300 << 10, true);
  EXPECT_TRUE(kept("a"));
  EXPECT_TRUE(kept("b"));
  EXPECT_FALSE(kept("below, too large for the room left"));
  put("below", 100 << 10, true);
  EXPECT_TRUE(kept("below"));  // found, it is in use now
  put("below again", 100 << 10, true);
  put("c", 100 << 10, false);
  EXPECT_FALSE(kept("below again"));
  EXPECT_TRUE(kept("a"));
  EXPECT_TRUE(kept("b"));
  EXPECT_TRUE(kept("c"));
  EXPECT_LE(memo.bytes(), 1 << 20);
}

// A package of files served files, its screenplay naming it, with one file
// changed per commit.
class CommittedPackage {
 public:
  CommittedPackage(int id, int files) {
    files_["text.fountain"] = base::Sprintf("INT. ROOM %d - DAY", id);
    files_["info.json"] = "{}";
    for (int i = 0; i < files; ++i) files_[base::Sprintf("story/scene/scene_%026d/scene.json", i)] = "{}";
  }

  // The first capture, on no base.
  void Capture() {
    StoryReadSession session(Lock(StoryLockMode::kExclusive));
    base::Result<CapturedSnapshot> c =
        captureStorySnapshotFromBase(base::Background(), dir_.path(), &session, {}, {}, files_, {}, std::nullopt);
    ASSERT_TRUE(c.ok()) << c.error().message();
    ASSERT_FALSE(session.staged().sync());
    head_ = c->ref;
  }

  // Reads the head manifest under a shared lock.
  std::shared_ptr<const StorySnapshotManifest> Read() {
    StoryReadSession session(Lock(StoryLockMode::kShared));
    auto m = readStorySnapshotManifestLocked(base::Background(), dir_.path(), &session, head_.path, head_.digest);
    EXPECT_TRUE(m.ok()) << m.error().message();
    return m.ok() ? *m : nullptr;
  }

  // Commits a change of one file on the head, read under the commit's own
  // exclusive lock as a commit reads it.
  void Commit() {
    StoryReadSession session(Lock(StoryLockMode::kExclusive), StoryReadSession::Observations::kNotKept);
    auto base = readStorySnapshotManifestLocked(base::Background(), dir_.path(), &session, head_.path, head_.digest);
    ASSERT_TRUE(base.ok()) << base.error().message();
    files_["info.json"] = base::Sprintf("{\"edit\":%d}", ++edits_);
    base::Result<CapturedManifest> c =
        captureStorySnapshotOnManifest(base::Background(), dir_.path(), &session, head_, **base, files_, {});
    ASSERT_TRUE(c.ok()) << c.error().message();
    ASSERT_FALSE(session.staged().sync());
    head_ = c->ref;
  }

  const LedgerSnapshotReference& head() const { return head_; }
  const std::string& root() const { return dir_.path(); }

 private:
  StoryLock& Lock(StoryLockMode mode) {
    lock_.reset();
    auto lock = AcquireStoryLock(base::Background(), dir_.path(), mode);
    EXPECT_TRUE(lock.ok()) << lock.error().message();
    lock_ = std::move(*lock);
    return *lock_;
  }

  base::ScopedTempDir dir_;
  std::map<std::string, std::string> files_;
  LedgerSnapshotReference head_;
  std::unique_ptr<StoryLock> lock_;
  int edits_ = 0;
};

// Three packages whose latest manifests fit in the memo together, but not
// with one more, commit in turn, each commit stored as a delta on the one
// before. A read of each head and the commit after it decode and rebuild
// nothing: the memo holds every package's latest manifest, and the head's
// bytes stand for its whole chain.
TEST(ManifestMemoTest, ACommitAfterAReadRebuildsNothingTheMemoHolds) {
  constexpr int kFiles = 6000;
  std::vector<std::unique_ptr<CommittedPackage>> packages;
  for (int i = 0; i < 3; ++i) {
    packages.push_back(std::make_unique<CommittedPackage>(i, kFiles));
    ASSERT_NO_FATAL_FAILURE(packages.back()->Capture());
  }
  for (int round = 0; round < 4; ++round) {
    for (size_t p = 0; p < packages.size(); ++p) {
      SCOPED_TRACE(base::Sprintf("round %d, package %d", round, p));
      StoryCostRecord read_cost, commit_cost;
      InstallStoryCostRecord(&read_cost);
      std::shared_ptr<const StorySnapshotManifest> read = packages[p]->Read();
      InstallStoryCostRecord(&commit_cost);
      ASSERT_NO_FATAL_FAILURE(packages[p]->Commit());
      InstallStoryCostRecord(nullptr);
      ASSERT_NE(read, nullptr);
      for (const StoryCostRecord* cost : {&read_cost, &commit_cost}) {
        EXPECT_EQ(cost->Count(StoryCost::kManifestDecode), 0);
        EXPECT_EQ(cost->Count(StoryCost::kSnapshotRebuild), 0);
      }
    }
  }
  // The heads lie four records above their full copies; the latest
  // manifests of three packages fit in the memo, and those of four would
  // not.
  const CommittedPackage& last = *packages.back();
  base::Result<ResolvedSnapshot> head = resolveSnapshot(base::Background(), last.root(), last.head().digest, nullptr);
  ASSERT_TRUE(head.ok()) << head.error().message();
  EXPECT_EQ(head->meta.depth, 4);
  ManifestMemo alone(kManifestMemoBytes);
  alone.rememberRebuilt(last.head().digest, "chain", std::make_shared<const std::string>(head->data));
  alone.rememberDecoded(last.head().digest, packages.back()->Read(), /*validated=*/true);
  EXPECT_GT(4 * alone.bytes(), kManifestMemoBytes);
  EXPECT_LE(3 * alone.bytes(), kManifestMemoBytes);
}

// A head whose bytes and decoding together pass the memo's bound keeps its
// bytes only: the commit on it decodes it once, for its own read, and
// stores the new manifest on the manifest that read gave.
TEST(ManifestMemoTest, ACommitOnAHeadTooLargeForTheMemoDecodesItOnce) {
  CommittedPackage package(0, 26000);
  ASSERT_NO_FATAL_FAILURE(package.Capture());
  ASSERT_NO_FATAL_FAILURE(package.Commit());
  StoryCostRecord cost;
  InstallStoryCostRecord(&cost);
  ASSERT_NO_FATAL_FAILURE(package.Commit());
  InstallStoryCostRecord(nullptr);
  EXPECT_EQ(cost.Count(StoryCost::kManifestDecode), 1);
  EXPECT_EQ(cost.Count(StoryCost::kSnapshotRebuild), 0);
  base::Result<ResolvedSnapshot> head =
      resolveSnapshot(base::Background(), package.root(), package.head().digest, nullptr);
  ASSERT_TRUE(head.ok()) << head.error().message();
  EXPECT_EQ(head->meta.depth, 2);
  EXPECT_GT(static_cast<int64_t>(head->data.size()) + manifestMemoryBytes(*package.Read()), kManifestMemoBytes);
}

}  // namespace
}  // namespace tolq
