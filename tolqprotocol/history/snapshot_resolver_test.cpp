/*
 * Tests how story snapshots are written and read back, either as full manifest copies or as chains
 * of delta records that lead down to a full copy. Fixture helpers lay files directly into a
 * temporary package directory, and the tests then resolve a digest and compare the rebuilt bytes,
 * depth and record bytes, or the exact refusal sentence. A manifest is identified by the digest of
 * its encoded bytes, so a test can plant a record or copy whose name and content disagree. The
 * later tests go through the writer instead and check when it chooses a record over a full copy.
 */
#include "tolqprotocol/history/snapshot_resolver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/sha256.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/errors_testing.h"
#include "tolqprotocol/history/history_store.h"
#include "tolqprotocol/history/package_format.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/atomic.h"
#include "tolqprotocol/store/readcost.h"

namespace tolq {
namespace {

using coretest::Sentence;

namespace fs = std::filesystem;

// Turns a number into a well-formed digest, so tests can name distinct file contents, or targets
// that were never stored, without making real data.
std::string Digest(int64_t n) { return base::DigestText(std::to_string(n)); }

// Creates missing parent directories and replaces an existing file, which lets a test overwrite a
// stored object in place. Nothing here checks that the name fits the bytes, so damaged objects can
// be planted too.
void Put(const std::string& root, const std::string& rel, std::string_view bytes) {
  const fs::path path = fs::path(root) / rel;
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// Adds the two files shared by the test manifests and sorts by path, so callers may list story
// files in any order. Manifest({}) therefore still holds two entries, info.json before
// text.fountain, and story/ paths land between them. The negative digest numbers keep these two
// apart from the non-negative ones the tests use.
StorySnapshotManifest Manifest(std::vector<StorySnapshotFile> files) {
  files.push_back({"info.json", Digest(-1), 10});
  files.push_back({"text.fountain", Digest(-2), 20});
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  StorySnapshotManifest m;
  m.schema_version = std::string(kStorySnapshotSchema);
  m.files = std::move(files);
  return m;
}

// The encoding whose digest names the manifest; comparing these bytes with a resolution's data
// checks that the rebuild is exact, not merely equivalent.
std::string Bytes(const StorySnapshotManifest& m) {
  auto b = jsonx::Marshal(m);
  EXPECT_TRUE(b.ok());
  return *b;
}

// A package directory with helpers to lay out full copies and records.
class ResolverTest : public ::testing::Test {
 protected:
  // The package root. Helpers join relative paths such as those from historyObjectPath onto it.
  const std::string& root() const { return dir_.path(); }

  // Stores m as a loose full copy; gives its digest.
  std::string PutFull(const StorySnapshotManifest& m) {
    const std::string bytes = Bytes(m);
    const std::string digest = base::DigestText(bytes);
    EXPECT_FALSE(writeHistoryObject(root(), HistoryObjectKind::kSnapshot, digest, bytes, nullptr));
    return digest;
  }

  // Stores the record turning base into target; gives the target's digest.
  std::string PutRecord(const StorySnapshotManifest& base, const StorySnapshotManifest& target) {
    // The target itself is not stored in full, so it can be reached through the record alone. The
    // base is not stored here either: the caller must do that, or leave it out on purpose as the
    // cycle test does.
    const std::string target_digest = base::DigestText(Bytes(target));
    StorySnapshotDelta d = computeSnapshotDelta(target_digest, base::DigestText(Bytes(base)), base, target);
    EXPECT_FALSE(d.Validate());
    PutDelta(d);
    return target_digest;
  }

  // Stores any record under its target's directory, named by its bytes.
  std::string PutDelta(const StorySnapshotDelta& d) {
    // The record is not validated or compared with its target, unlike in PutRecord, so a test can
    // plant one that claims a target it does not rebuild. Its file name still matches its bytes,
    // which takes it past the physical digest check.
    auto bytes = jsonx::Marshal(d);
    EXPECT_TRUE(bytes.ok());
    const std::string rel = snapshotDeltaRecordPath(d.target, *bytes);
    Put(root(), rel, *bytes);
    return rel;
  }

  // manifests[0] stored in full and records for each later one; manifest i
  // changes story/chain.json to digest i.
  std::vector<StorySnapshotManifest> Chain(int records) {
    // Chain(2) stores manifest 0 in full, then a record from 0 to 1 and one from 1 to 2. Resolving
    // digests_[i] therefore applies i records.
    std::vector<StorySnapshotManifest> out;
    for (int i = 0; i <= records; ++i) {
      out.push_back(Manifest({{"story/chain.json", Digest(i), i}}));
      digests_.push_back(i == 0 ? PutFull(out[0]) : PutRecord(out[i - 1], out[i]));
    }
    return out;
  }

  // Owns the package directory for one test, so objects stored by one test are not found by
  // another.
  base::ScopedTempDir dir_;
  // Digest of manifest i at index i, filled by Chain or Build. Indexing it is valid only after one
  // of them has run.
  std::vector<std::string> digests_;
  base::Context ctx_ = base::Background();
};

// Pins both sides of the depth limit with one chain: manifest 31 lies 31 records above the full
// copy and resolves, while manifest 32 needs one more and is refused.
TEST_F(ResolverTest, ThirtyOneRecordsAboveAFullCopyResolveAndThirtyTwoDoNot) {
  std::vector<StorySnapshotManifest> chain = Chain(32);
  base::Result<ResolvedSnapshot> top = resolveSnapshot(ctx_, root(), digests_[31], nullptr);
  ASSERT_TRUE(top.ok()) << top.error().message();
  EXPECT_EQ(top->data, Bytes(chain[31]));
  EXPECT_EQ(top->meta.depth, 31);
  // The encoded figure is the sum of the record files' sizes on disk. The full copy at the bottom
  // is left out, which is why the anchor alone gives depth 0 and 0 bytes. Each delta directory
  // here holds one file, so the first directory entry is the record.
  int64_t encoded = 0;
  for (int i = 1; i <= 31; ++i)
    encoded += static_cast<int64_t>(
        fs::file_size(fs::directory_iterator(fs::path(root()) / snapshotDeltaDir(digests_[i]))->path()));
  EXPECT_EQ(top->meta.encoded, encoded);

  base::Result<ResolvedSnapshot> over = resolveSnapshot(ctx_, root(), digests_[32], nullptr);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(Sentence(over.error()), "snapshot delta depth limit");

  // A digest stored in full needs no record, so it costs nothing against either the depth or the
  // byte limit.
  base::Result<ResolvedSnapshot> anchor = resolveSnapshot(ctx_, root(), digests_[0], nullptr);
  ASSERT_TRUE(anchor.ok());
  EXPECT_EQ(anchor->meta, (SnapshotResolution{0, 0}));
}

// A process remembers the manifests it rebuilt, but a file changed between
// two resolutions is read again and its fault found, as in a new process.
TEST_F(ResolverTest, FilesChangedBetweenResolutionsInOneProcessAreCaught) {
  // With two records there is an anchor, a middle and a top file, so a fault can be planted at the
  // bottom of the chain, within it or at the requested digest.
  std::vector<StorySnapshotManifest> chain = Chain(2);
  const fs::path anchor = fs::path(root()) / historyObjectPath(HistoryObjectKind::kSnapshot, digests_[0]);
  const fs::path middle = fs::directory_iterator(fs::path(root()) / snapshotDeltaDir(digests_[1]))->path();
  const fs::path top = fs::directory_iterator(fs::path(root()) / snapshotDeltaDir(digests_[2]))->path();
  // This path is empty at first, because the top is stored only as a record. One case plants a
  // full copy there.
  const fs::path top_copy = fs::path(root()) / historyObjectPath(HistoryObjectKind::kSnapshot, digests_[2]);
  const StorySnapshotManifest other = Manifest({{"story/other.json", Digest(9), 9}});
  auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // The original bytes are kept before anything is damaged, so that restore can put the chain back
  // between cases.
  const std::string anchor_bytes = read(anchor), middle_bytes = read(middle), top_bytes = read(top);
  auto restore = [&] {
    // A case may have left a record under a different name. Both directories are emptied before
    // the originals return, since two records in one directory would be refused as ambiguous and
    // spoil the next case.
    for (const fs::path& dir : {middle.parent_path(), top.parent_path()}) {
      for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
    }
    // Removing a path that does not exist is not an error here, so this also works after cases
    // that planted no copy.
    fs::remove(top_copy);
    Put(root(), fs::relative(anchor, root()).string(), anchor_bytes);
    Put(root(), fs::relative(middle, root()).string(), middle_bytes);
    Put(root(), fs::relative(top, root()).string(), top_bytes);
  };
  // One byte in the middle changes and the length stays the same, so the file's size cannot give
  // the change away. The conditional guarantees a different byte: a 1 becomes 2 and anything else
  // becomes 1.
  std::string flipped = anchor_bytes;
  flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == '1' ? '2' : '1';

  struct Case {
    const char* name;
    // Runs after a good resolution, so the fault appears in files the process has already read.
    std::function<void()> plant;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"anchor rewritten in place", [&] { Put(root(), fs::relative(anchor, root()).string(), flipped); },
       "story snapshot manifest digest mismatch"},
      {"record rewritten in place", [&] { Put(root(), fs::relative(middle, root()).string(), "{}"); },
       "delta physical digest mismatch"},
      {"record replaced by a well-named one rebuilding other bytes",
       [&] {
         // The good record has to go first, or the directory would hold two and fail for that
         // reason. The new one carries the right target digest and a name that fits its bytes, so
         // the mismatch shows only once the manifest has been rebuilt.
         fs::remove(middle);
         PutDelta(computeSnapshotDelta(digests_[1], digests_[0], chain[0], other));
       },
       "delta logical digest mismatch"},
      {"full copy of other bytes beside the top record",
       [&] { Put(root(), fs::relative(top_copy, root()).string(), Bytes(chain[1])); },
       "story snapshot manifest digest mismatch"},
      {"record removed", [&] { fs::remove(top); }, base::Sprintf("missing snapshot %s", digests_[2])},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resolving the intact chain first gives the process something to remember, and also proves
    // that restore undid the previous case.
    base::Result<ResolvedSnapshot> good = resolveSnapshot(ctx_, root(), digests_[2], nullptr);
    ASSERT_TRUE(good.ok()) << good.error().message();
    EXPECT_EQ(good->data, Bytes(chain[2]));
    c.plant();
    // Each pass uses a new resolver, so nothing held in a resolver's own cache can answer. The
    // second pass shows that the first refusal left nothing behind that would let the same fault
    // through.
    for (int pass = 0; pass < 2; ++pass) {
      SnapshotResolver fresh;
      base::Result<ResolvedSnapshot> r = fresh.resolve(ctx_, root(), digests_[2]);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(Sentence(r.error()), c.want);
    }
    restore();
  }
}

// Each manifest is the other's base and no full copy exists, so following the bases never reaches
// an anchor. Such a loop needs no hash collision, because a digest covers the manifest's bytes and
// not the record used to build it.
TEST_F(ResolverTest, RecordsWhoseBasesPointAtEachOtherAreACycle) {
  const StorySnapshotManifest a = Manifest({{"story/a.json", Digest(1), 1}});
  const StorySnapshotManifest b = Manifest({{"story/b.json", Digest(2), 2}});
  const std::string da = PutRecord(b, a);
  const std::string db = PutRecord(a, b);
  for (const std::string& d : {da, db}) {
    base::Result<ResolvedSnapshot> r = resolveSnapshot(ctx_, root(), d, nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(Sentence(r.error()), "snapshot delta cycle or depth limit");
  }
}

// One fault per case, each with the exact sentence it must give. The cases share one package
// directory and their files pile up, so planted targets use separate digest numbers. The two cases
// on t depend on their order, as nothing may be stored for t when the first runs.
TEST_F(ResolverTest, RefusalsOfOneStep) {
  const StorySnapshotManifest m0 = Manifest({});
  const StorySnapshotManifest m1 = Manifest({{"story/x.json", Digest(1), 1}});
  // A sound full copy and record are stored first. Several cases borrow their digests to build
  // records that are wrong in one respect, and the record is resolved again at the end to show
  // that the planted files did not disturb it.
  const std::string d0 = PutFull(m0);
  const std::string d1 = PutRecord(m0, m1);

  struct Case {
    const char* name;
    std::string digest;
    std::function<void()> setup;
    std::string want;
  };
  const std::string t = Digest(77);  // a target with no copy
  const std::vector<Case> cases = {
      {"digest upper case", "sha256:" + std::string(64, 'A'), [] {}, "invalid snapshot digest"},
      {"digest without prefix", std::string(64, 'a'), [] {}, "invalid snapshot digest"},
      {"nothing stored", t, [] {}, base::Sprintf("missing snapshot %s", t)},
      {"only a temporary file", t, [&] { Put(root(), snapshotDeltaDir(t) + "/.tolq-snapshot-123", "x"); },
       base::Sprintf("missing snapshot %s", t)},
      {"directory is a file", Digest(78), [&] { Put(root(), snapshotDeltaDir(Digest(78)), "x"); },
       "invalid delta directory"},
      {"directory is a link", Digest(79),
       [&] {
         // Creating a link does not create its parent directories. The link leads to a real
         // directory, so the refusal is about the link itself and not about a missing destination.
         fs::create_directories(fs::path(root()) / kSnapshotDeltasDir);
         fs::create_directory_symlink(root(), fs::path(root()) / snapshotDeltaDir(Digest(79)));
       },
       "invalid delta directory"},
      {"two records", Digest(80),
       [&] {
         // Both names have the right shape, and neither is the hash of the content. The expected
         // sentence shows that the number of records is judged before their bytes.
         Put(root(), snapshotDeltaDir(Digest(80)) + "/" + std::string(64, 'a') + ".json", "{}");
         Put(root(), snapshotDeltaDir(Digest(80)) + "/" + std::string(64, 'b') + ".json", "{}");
       },
       "ambiguous or invalid delta record"},
      {"malformed name", Digest(81), [&] { Put(root(), snapshotDeltaDir(Digest(81)) + "/record.json", "{}"); },
       "ambiguous or invalid delta record"},
      {"name not the digest of the bytes", Digest(82),
       [&] { Put(root(), snapshotDeltaDir(Digest(82)) + "/" + std::string(64, 'c') + ".json", "{}"); },
       "delta physical digest mismatch"},
      {"record fails the preflight", Digest(83),
       [&] {
         // The file is named by the true hash of these bytes, so the physical digest check passes
         // and the JSON itself causes the refusal.
         const std::string bytes = "{\"schemaVersion\":1}";
         Put(root(), snapshotDeltaDir(Digest(83)) + "/" + base::Sha256Hex(bytes) + ".json", bytes);
       },
       "invalid or over-budget delta JSON"},
      {"record for another target", Digest(84),
       [&] {
         // The record is valid and correctly named, but it says its target is d1 while it lies in
         // the directory of Digest(84).
         auto bytes = jsonx::Marshal(computeSnapshotDelta(d1, d0, m0, m1));
         Put(root(), snapshotDeltaDir(Digest(84)) + "/" + base::Sha256Hex(*bytes) + ".json", *bytes);
       },
       "delta target directory mismatch"},
      {"record rebuilds other bytes", Digest(85), [&] { PutDelta(computeSnapshotDelta(Digest(85), d0, m0, m1)); },
       "delta logical digest mismatch"},
      {"loose copy of other bytes", Digest(86),
       [&] { Put(root(), historyObjectPath(HistoryObjectKind::kSnapshot, Digest(86)), Bytes(m0)); },
       "story snapshot manifest digest mismatch"},
      {"base not a manifest", Digest(87),
       [&] {
         // The junk is stored under its own digest, so it passes as an intact full copy. It fails
         // only when it must be decoded as the manifest the record applies to.
         const std::string junk = "not json";
         Put(root(), historyObjectPath(HistoryObjectKind::kSnapshot, base::DigestText(junk)), junk);
         PutDelta(computeSnapshotDelta(Digest(87), base::DigestText(junk), m0, m1));
       },
       "invalid or over-budget delta JSON"},
  };
  for (const Case& c : cases) {
    // Setup runs just before its own case is resolved, not when the table is built, so a later
    // fault cannot affect an earlier case.
    c.setup();
    base::Result<ResolvedSnapshot> r = resolveSnapshot(ctx_, root(), c.digest, nullptr);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(Sentence(r.error()), c.want) << c.name;
  }

  // The good record still resolves.
  base::Result<ResolvedSnapshot> r = resolveSnapshot(ctx_, root(), d1, nullptr);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->data, Bytes(m1));

  // A full copy of the target beside its record must hold the rebuilt bytes.
  Put(root(), historyObjectPath(HistoryObjectKind::kSnapshot, d1), Bytes(m1));
  EXPECT_TRUE(resolveSnapshot(ctx_, root(), d1, nullptr).ok());
}

TEST_F(ResolverTest, ACancelledContextStopsResolution) {
  Chain(2);
  // The context is cancelled before the call, with a chain on disk that would otherwise resolve.
  // The error is tested by identity rather than by sentence.
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  base::Result<ResolvedSnapshot> r = resolveSnapshot(ctx, root(), digests_[2], nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), base::ErrCanceled()));
}

// A base manifest of 255 files with long paths, and the records that give
// every file a new digest, padded so that each record is exactly record_len
// bytes long.
class ByteLimitTest : public ResolverTest {
 protected:
  // Levels share their paths and differ in each story file's digest, so a record between
  // neighbours has to carry 255 long entries. Multiplying the level by 1000 keeps the digest
  // numbers apart: level 0 uses 0 to 254 and level 1 uses 1000 to 1254. Only the last path takes
  // the caller's padding, which allows tuning to a single byte.
  StorySnapshotManifest Level(int level, size_t pad) {
    std::vector<StorySnapshotFile> files;
    for (int i = 0; i < 255; ++i) {
      std::string path = base::Sprintf("story/p%03d/", i) + std::string(i == 254 ? pad : 4000, 'x');
      files.push_back({std::move(path), Digest(level * 1000 + i), 1});
    }
    return Manifest(std::move(files));
  }
  // The padding of the last path that makes each record record_len long.
  size_t PadFor(int64_t record_len) {
    // Measures a sample record with 4000 characters of padding and corrects by the difference,
    // since one more x adds one byte. A sample 50 bytes short of record_len gives 4050. The
    // digests passed here are placeholders, which is sound because digests have a fixed length.
    const StorySnapshotManifest a = Level(0, 4000), b = Level(1, 4000);
    auto bytes = jsonx::Marshal(computeSnapshotDelta(Digest(1), Digest(2), a, b));
    return static_cast<size_t>(4000 + record_len - static_cast<int64_t>(bytes->size()));
  }
  // A full copy and `records` records above it, each record_len long.
  void Build(int records, int64_t record_len) {
    const size_t pad = PadFor(record_len);
    // The last path is 11 characters plus the padding, so this keeps it to at most 4,095. A
    // negative result in PadFor would wrap to a huge unsigned number and fail here as well.
    ASSERT_LE(pad, 4096u - 12);
    std::vector<StorySnapshotManifest> levels;
    for (int i = 0; i <= records; ++i) {
      levels.push_back(Level(i, pad));
      digests_.push_back(i == 0 ? PutFull(levels[0]) : PutRecord(levels[i - 1], levels[i]));
      // Level 0 is a full copy with no record to measure. For the others the size on disk is
      // checked, because the limit tests mean nothing if a record is off by one byte.
      if (i > 0) {
        const fs::path dir = fs::path(root()) / snapshotDeltaDir(digests_[i]);
        ASSERT_EQ(static_cast<int64_t>(fs::file_size(fs::directory_iterator(dir)->path())), record_len);
      }
    }
  }
};

// The limit is inclusive: a record of exactly kMaxDeltaRecordBytes is accepted, and the test below
// adds one byte to reach the refusal.
TEST_F(ByteLimitTest, ARecordOfExactlyOneMebibyteIsRead) {
  Build(1, kMaxDeltaRecordBytes);
  base::Result<ResolvedSnapshot> r = resolveSnapshot(ctx_, root(), digests_[1], nullptr);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->meta.encoded, kMaxDeltaRecordBytes);
}

TEST_F(ByteLimitTest, ARecordOneByteOverIsRefused) {
  Build(1, kMaxDeltaRecordBytes + 1);
  base::Result<ResolvedSnapshot> r = resolveSnapshot(ctx_, root(), digests_[1], nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(Sentence(r.error()), "delta byte limit");
}

// Eight records of the largest size add up to exactly kMaxDeltaChainBytes and still resolve. The
// ninth crosses the total although each record is within its own limit and nine levels are far
// below the depth limit, so the sum alone causes the refusal.
TEST_F(ByteLimitTest, AChainMayReadEightMebibytesOfRecords) {
  Build(9, kMaxDeltaRecordBytes);
  base::Result<ResolvedSnapshot> r = resolveSnapshot(ctx_, root(), digests_[8], nullptr);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->meta.encoded, kMaxDeltaChainBytes);
  base::Result<ResolvedSnapshot> over = resolveSnapshot(ctx_, root(), digests_[9], nullptr);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(Sentence(over.error()), "delta byte limit");
}

TEST_F(ResolverTest, ACacheReadsEachRecordOnceAndKeepsChainsWithinBudget) {
  Chain(32);
  StoryCostRecord cost;
  InstallStoryCostRecord(&cost);
  SnapshotResolver resolver;
  // Reads are counted under a path relative to the package root, so the record's file is found on
  // disk and its path made relative to match.
  const std::string top_record = [&] {
    const fs::path dir = fs::path(root()) / snapshotDeltaDir(digests_[31]);
    return fs::relative(fs::directory_iterator(dir)->path(), root()).string();
  }();
  // The same resolver serves both passes, so the second can be answered from its cache.
  for (int pass = 0; pass < 2; ++pass) {
    base::Result<ResolvedSnapshot> r = resolver.resolve(ctx_, root(), digests_[31]);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->meta.depth, 31);
  }
  // The top record is read from disk on the first pass only, while both passes count as
  // resolutions.
  EXPECT_EQ(cost.CountFor(StoryCost::kHistoryRead, top_record), 1);
  EXPECT_EQ(cost.Count(StoryCost::kSnapshotResolution), 2);
  InstallStoryCostRecord(nullptr);
  // The anchor first and the top last; the levels between only where this
  // resolution rebuilt them rather than finding the top in the process's
  // memo.
  EXPECT_EQ(resolver.order().front(), digests_[0]);
  EXPECT_EQ(resolver.order().back(), digests_[31]);

  // Reached through one more record, the cached manifest at depth 31 would
  // put the chain 32 levels deep: the cache refuses rather than allowing
  // what an uncached resolution refuses.
  base::Result<ResolvedSnapshot> over = resolver.resolve(ctx_, root(), digests_[32]);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(Sentence(over.error()), "cached delta chain budget");
  // Without a resolver the same digest is refused too, under the plain depth sentence. The wording
  // depends on whether a cached manifest was involved, but the outcome does not.
  EXPECT_EQ(Sentence(resolveSnapshot(ctx_, root(), digests_[32], nullptr).error()), "snapshot delta depth limit");
}

// The levels one resolution rebuilt are there for reads further down the
// same history, which rebuild nothing.
TEST_F(ResolverTest, ReadsDownAChainJustResolvedRebuildNothing) {
  std::vector<StorySnapshotManifest> chain = Chain(31);
  // No resolver is passed here or in the loop, so whatever the later reads reuse is held by the
  // process itself. The cost record is installed afterwards, which keeps this first resolution's
  // rebuilds out of the count.
  ASSERT_TRUE(resolveSnapshot(ctx_, root(), digests_[31], nullptr).ok());
  StoryCostRecord cost;
  InstallStoryCostRecord(&cost);
  // Goes down from just below the top and stops at 1, because manifest 0 is a full copy with
  // nothing to rebuild. Depth must still be reported as i, even though no record is applied again.
  for (int i = 30; i >= 1; --i) {
    base::Result<ResolvedSnapshot> r = resolveSnapshot(ctx_, root(), digests_[i], nullptr);
    ASSERT_TRUE(r.ok()) << i << ": " << r.error().message();
    EXPECT_EQ(r->data, Bytes(chain[i]));
    EXPECT_EQ(r->meta.depth, i);
  }
  InstallStoryCostRecord(nullptr);
  EXPECT_EQ(cost.Count(StoryCost::kSnapshotRebuild), 0);
}

TEST_F(ResolverTest, CacheEvictsOldestFirstAndSkipsOversizedManifests) {
  // Full copies are resolved by their digest alone, so any bytes serve.
  auto put_blob = [&](char c, size_t n) {
    const std::string bytes(n, c);
    const std::string digest = base::DigestText(bytes);
    Put(root(), historyObjectPath(HistoryObjectKind::kSnapshot, digest), bytes);
    return digest;
  };
  // The sizes rest on two blobs of 12 MiB fitting the cache and three not, so storing c has to
  // push one out.
  const size_t twelve = 12u << 20;
  const std::string a = put_blob('a', twelve), b = put_blob('b', twelve), c = put_blob('c', twelve);
  // One byte over the whole cache budget, so it could not fit even into an empty cache.
  const std::string huge = put_blob('h', static_cast<size_t>(kMaxResolverCacheBytes) + 1);
  SnapshotResolver resolver;
  for (const std::string& d : {a, b, a, c}) ASSERT_TRUE(resolver.resolve(ctx_, root(), d).ok());
  // a went first although it was hit again: hits do not refresh.
  EXPECT_EQ(std::vector<std::string>(resolver.order().begin(), resolver.order().end()),
            (std::vector<std::string>{b, c}));
  EXPECT_EQ(resolver.bytes(), static_cast<int64_t>(2 * twelve));
  // The oversized copy still resolves. It is just not kept, and the two entries already held are
  // not evicted for it.
  ASSERT_TRUE(resolver.resolve(ctx_, root(), huge).ok());
  EXPECT_EQ(resolver.order().size(), 2u);
}

TEST_F(ResolverTest, PackedCopiesMustHashToTheirDigest) {
  const StorySnapshotManifest m = Manifest({});
  const std::string bytes = Bytes(m);
  const std::string digest = base::DigestText(bytes);
  // The pack is named by the hash of its own data, and the index always lists the same object
  // digest, whatever the data is. A damaged pack thus looks consistent from the outside, and only
  // hashing the object inside it reveals the fault.
  auto put_pack = [&](std::string_view data) {
    const std::string hex = base::Sha256Hex(data);
    Put(root(), "history/packs/sha256/" + hex + ".pack", data);
    Put(root(), "history/packs/sha256/" + hex + ".json",
        base::Sprintf("{\"schemaVersion\":\"tolq.history-pack-index.v1\",\"pack\":\"sha256:%s\","
                      "\"objects\":[{\"digest\":%q,\"offset\":0,\"size\":%d}]}",
                      hex, digest, data.size()));
  };
  put_pack(bytes);
  base::Result<ResolvedSnapshot> r = resolveSnapshot(ctx_, root(), digest, nullptr);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->data, bytes);

  // The same bytes loose as well: still one copy.
  Put(root(), historyObjectPath(HistoryObjectKind::kSnapshot, digest), bytes);
  EXPECT_TRUE(resolveSnapshot(ctx_, root(), digest, nullptr).ok());

  // One bit changes and the length stays, so the offset and size in the index remain right. The
  // good pack and the good loose copy are still present, which shows that a corrupt copy is
  // refused rather than passed over in favour of a sound one.
  std::string damaged = bytes;
  damaged[5] ^= 1;
  put_pack(damaged);
  r = resolveSnapshot(ctx_, root(), digest, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(Sentence(r.error()), "packed snapshot copy is corrupt");
}

class WriteBasedTest : public ResolverTest {
 protected:
  // An empty base reference asks for a full copy. The staged set, when given, collects the
  // directories that still have to be synced.
  base::Result<LedgerSnapshotReference> Write(const StorySnapshotManifest& m, const LedgerSnapshotReference& base,
                                              SnapshotResolver* resolver = nullptr, StagedDirs* staged = nullptr) {
    return writeBasedSnapshotManifest(ctx_, root(), kStorySnapshotSchema, *m.files, base, staged, resolver);
  }
  bool Loose(std::string_view digest) {
    return fs::exists(fs::path(root()) / historyObjectPath(HistoryObjectKind::kSnapshot, digest));
  }
  // Gives false when the lookup fails as well as when there is no record, so a false result alone
  // does not tell the two apart.
  bool HasRecord(std::string_view digest) {
    auto rel = locateSnapshotDelta(ctx_, root(), digest);
    return rel.ok() && !rel->empty();
  }
  // A manifest large enough that a one-file change is worth a record.
  static StorySnapshotManifest Big(int changed) {
    // Big(0) and Big(1) differ only in the digest of story/f00.json. Adding 1000 keeps that digest
    // clear of those of the other files, which use 1 to 39.
    std::vector<StorySnapshotFile> files;
    for (int i = 0; i < 40; ++i) files.push_back({base::Sprintf("story/f%02d.json", i), Digest(i), i});
    files[0].digest = Digest(1000 + changed);
    return Manifest(std::move(files));
  }
};

TEST_F(WriteBasedTest, ADeltaAgainstABaseRaisesTheFormatFirst) {
  // Starts the package at generation 1. The full copy written next must leave that as it is, and
  // the first record must raise it to 2.
  Put(root(), "history/format.json", "{\"schemaVersion\":\"tolq.package-format.v1\",\"generation\":1}");
  base::Result<LedgerSnapshotReference> first = Write(Big(0), {});
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_TRUE(Loose(first->digest));
  EXPECT_EQ((*readPackageFormat(root()))->generation, 1);

  StagedDirs staged;
  base::Result<LedgerSnapshotReference> second = Write(Big(1), *first, nullptr, &staged);
  ASSERT_TRUE(second.ok()) << second.error().message();
  // The reference names the place of a full copy even though only a record was stored, so a caller
  // must not expect a file at that path.
  EXPECT_EQ(second->path, historyObjectPath(HistoryObjectKind::kSnapshot, second->digest));
  EXPECT_FALSE(Loose(second->digest));
  EXPECT_TRUE(HasRecord(second->digest));
  EXPECT_EQ((*readPackageFormat(root()))->generation, 2);
  // Every directory from the record's up to the root awaits its sync.
  const std::string rec_dir = root() + "/" + snapshotDeltaDir(second->digest);
  for (const std::string& d : {rec_dir, root() + "/history/snapshot-deltas/sha256", root() + "/history/snapshot-deltas",
                               root() + "/history", root()}) {
    EXPECT_TRUE(staged.paths().contains(d)) << d;
  }
  base::Result<ResolvedSnapshot> r = resolveSnapshot(ctx_, root(), second->digest, nullptr);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->data, Bytes(Big(1)));

  // Writing it again finds the record and writes nothing.
  const auto before = fs::last_write_time(fs::path(root()) / snapshotDeltaDir(second->digest));
  base::Result<LedgerSnapshotReference> again = Write(Big(1), *first);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->digest, second->digest);
  EXPECT_EQ(fs::last_write_time(fs::path(root()) / snapshotDeltaDir(second->digest)), before);
  EXPECT_FALSE(Loose(second->digest));
}

TEST_F(WriteBasedTest, FullCopyWhenADeltaIsNotAllowed) {
  const LedgerSnapshotReference base = *Write(Big(0), {});
  StorySnapshotManifest many = Big(0);
  // Adds 4,097 files the base does not have, one more than the number of changes a record may
  // carry.
  for (int i = 0; i < 4097; ++i) many.files->push_back({base::Sprintf("story/z%05d.json", i), Digest(i), 1});
  // With two entries in the whole manifest, a record naming its target, its base and one changed
  // entry saves nothing over writing the manifest out.
  StorySnapshotManifest tiny = Manifest({});
  (*tiny.files)[0].size = 11;  // the record would not be shorter

  struct Case {
    const char* name;
    StorySnapshotManifest manifest;
    LedgerSnapshotReference base;
  };
  // A record from a manifest to itself would be its own base, so the second case has to stay a
  // full copy. The small base in the last case is written while this table is being built, before
  // the loop starts.
  const std::vector<Case> cases = {
      {"no base", Big(2), {}},
      {"same as the base", Big(0), base},
      {"more than 4,096 changes", many, base},
      {"record not shorter", tiny, *Write(Manifest({}), {})},
  };
  for (const Case& c : cases) {
    base::Result<LedgerSnapshotReference> r = Write(c.manifest, c.base);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    EXPECT_TRUE(Loose(r->digest)) << c.name;
    EXPECT_FALSE(HasRecord(r->digest)) << c.name;
  }
  // None of these writes stored a record, so none of them had a reason to create the format file.
  EXPECT_FALSE(readPackageFormat(root())->has_value());

  // The digest belongs to a stored snapshot but the path does not match it. The write is refused
  // outright instead of falling back to a full copy.
  base::Result<LedgerSnapshotReference> forged = Write(Big(3), {"history/snapshots/sha256/x.json", base.digest});
  ASSERT_FALSE(forged.ok());
  EXPECT_EQ(Sentence(forged.error()), "unauthenticated delta base reference");
}

TEST_F(WriteBasedTest, ABaseThirtyLevelsDeepTakesARecordAndThirtyOneDoNot) {
  LedgerSnapshotReference ref = *Write(Big(0), {});
  // One resolver serves the whole climb, so the depth of a base must come out right when the base
  // is cached too.
  SnapshotResolver resolver;
  for (int level = 1; level <= 32; ++level) {
    base::Result<LedgerSnapshotReference> next = Write(Big(level), ref, &resolver);
    ASSERT_TRUE(next.ok()) << level << ": " << next.error().message();
    // Levels 1 to 31 are records (the base of level 31 lies 30 deep); the
    // base of level 32 lies 31 deep, so level 32 is a full copy.
    EXPECT_EQ(HasRecord(next->digest), level <= 31) << level;
    EXPECT_EQ(Loose(next->digest), level == 32) << level;
    ref = *next;
  }
  // The digest depends on the manifest's bytes alone, so writing level 31 without a base names the
  // same snapshot. A depth of 31 shows it is still resolved through its records.
  base::Result<ResolvedSnapshot> r = resolveSnapshot(ctx_, root(), Write(Big(31), {})->digest, nullptr);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->meta.depth, 31);
}

TEST_F(WriteBasedTest, AnotherRecordForTheTargetIsRefused) {
  const LedgerSnapshotReference r0 = *Write(Big(0), {});
  const LedgerSnapshotReference r1 = *Write(Big(1), {});
  const StorySnapshotManifest target = Big(2);
  const std::string bytes = Bytes(target);
  // Encoding builds a record without storing it, so two rival records for one target can exist
  // side by side before either is published.
  auto from0 = encodeSnapshotDelta(ctx_, root(), r0, target, bytes, nullptr);
  auto from1 = encodeSnapshotDelta(ctx_, root(), r1, target, bytes, nullptr);
  ASSERT_TRUE(from0.ok() && from0->has_value() && from1.ok() && from1->has_value());
  // Publishing the same record twice succeeds, because the name and bytes are those already there.
  // The record from the other base would put a second file in the target's directory, which a
  // resolution refuses as ambiguous, so publication stops it first.
  EXPECT_FALSE(publishSnapshotDelta(ctx_, root(), **from0, nullptr));
  EXPECT_FALSE(publishSnapshotDelta(ctx_, root(), **from0, nullptr));  // the same record again
  EXPECT_EQ(Sentence(publishSnapshotDelta(ctx_, root(), **from1, nullptr)), "ambiguous delta publication");
}

// A record is written without applying it again to check it (the merge that
// built it is exact for two valid manifests): each one must still rebuild
// its target from the stored files alone, and a record planted in its place
// after the write must still be refused in the same process.
TEST_F(WriteBasedTest, EachRecordWrittenRebuildsItsTargetFromTheFilesAlone) {
  // Enough files that the manifests are encoded in parts.
  auto big = [] {
    std::vector<StorySnapshotFile> files;
    for (int i = 0; i < 1500; ++i) files.push_back({base::Sprintf("story/f%04d.json", i), Digest(i), i});
    return Manifest(std::move(files));
  };
  // Looks a file up by path, since insertions and removals shift positions. A missing path is
  // recorded as a failure, and the first entry is returned so that the reference stays valid.
  auto at = [](StorySnapshotManifest& m, std::string_view path) -> StorySnapshotFile& {
    for (StorySnapshotFile& f : *m.files) {
      if (f.path == path) return f;
    }
    ADD_FAILURE() << path;
    return m.files->front();
  };
  struct Case {
    const char* name;
    std::function<void(StorySnapshotManifest&)> change;
  };
  const Case cases[] = {
      {"one digest", [&](StorySnapshotManifest& m) { at(m, "story/f0700.json").digest = Digest(9999); }},
      {"one size", [&](StorySnapshotManifest& m) { at(m, "story/f0000.json").size = 12345; }},
      {"added between",
       [](StorySnapshotManifest& m) {
         // Entry 0 is info.json, so story/f0599.json stands at index 600. Inserting there puts the
         // new path right after story/f0598.json and keeps the path order.
         m.files->insert(m.files->begin() + 600, {"story/f0598x.json", Digest(1), 1});
       }},
      {"added after the scenes",
       [](StorySnapshotManifest& m) {
         // The last entry is text.fountain, so the new file goes just before it to stay in order.
         m.files->insert(m.files->end() - 1, {"story/zz.json", Digest(2), 2});
       }},
      {"removed the first scene", [](StorySnapshotManifest& m) { m.files->erase(m.files->begin() + 1); }},
      {"removed, added and changed",
       [&](StorySnapshotManifest& m) {
         // Removes story/f0999.json to story/f1008.json. The added path sorts before the other
         // story files, so it goes right behind info.json.
         m.files->erase(m.files->begin() + 1000, m.files->begin() + 1010);
         m.files->insert(m.files->begin() + 1, {"story/a.json", Digest(3), 3});
         at(m, "story/f1400.json").digest = Digest(8888);
       }},
  };
  for (const Case& c : cases) {
    // Each case gets its own package directory, so a record or full copy from an earlier case
    // cannot stand in for the one being checked.
    const base::ScopedTempDir fresh;
    const std::string root = fresh.path();
    const StorySnapshotManifest from = big();
    StorySnapshotManifest to = big();
    c.change(to);
    base::Result<LedgerSnapshotReference> base_ref =
        writeBasedSnapshotManifest(ctx_, root, kStorySnapshotSchema, *from.files, {}, nullptr, nullptr);
    ASSERT_TRUE(base_ref.ok()) << c.name;
    base::Result<LedgerSnapshotReference> ref =
        writeBasedSnapshotManifest(ctx_, root, kStorySnapshotSchema, *to.files, *base_ref, nullptr, nullptr);
    ASSERT_TRUE(ref.ok()) << c.name << ": " << ref.error().message();
    EXPECT_EQ(ref->digest, base::DigestText(Bytes(to))) << c.name;
    base::Result<std::string> rel = locateSnapshotDelta(ctx_, root, ref->digest);
    ASSERT_TRUE(rel.ok() && !rel->empty()) << c.name;

    // The stored base and record, decoded and applied here, give the
    // target's bytes.
    auto read = [&](const std::string& r) {
      std::ifstream in(fs::path(root) / r, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    StorySnapshotManifest stored_base;
    StorySnapshotDelta stored_record;
    ASSERT_FALSE(jsonx::Unmarshal(read(base_ref->path), &stored_base)) << c.name;
    ASSERT_FALSE(jsonx::Unmarshal(read(*rel), &stored_record)) << c.name;
    // Only the two values just decoded from disk go in, so a remembered manifest cannot hide a
    // record that rebuilds the wrong thing.
    base::Result<StorySnapshotManifest> applied = applySnapshotDelta(stored_base, stored_record);
    ASSERT_TRUE(applied.ok()) << c.name << ": " << applied.error().message();
    EXPECT_EQ(Bytes(*applied), Bytes(to)) << c.name;
    // Besides checking the result, this gives the process a correct answer for the digest before
    // the record is swapped below.
    base::Result<ResolvedSnapshot> resolved = resolveSnapshot(ctx_, root, ref->digest, nullptr);
    ASSERT_TRUE(resolved.ok()) << c.name;
    EXPECT_EQ(resolved->data, Bytes(to)) << c.name;

    // A well-named record for the same target that rebuilds other bytes.
    StorySnapshotManifest other = to;
    // The last entry is text.fountain, whose size goes from 20 to 21. The manifest stays well
    // formed but encodes to other bytes.
    other.files->back().size += 1;
    // Removed before the forged record is added, since two records side by side would be refused
    // as ambiguous and never reach the digest check.
    fs::remove(fs::path(root) / *rel);
    StorySnapshotDelta forged = computeSnapshotDelta(ref->digest, base_ref->digest, from, other);
    auto forged_bytes = jsonx::Marshal(forged);
    ASSERT_TRUE(forged_bytes.ok());
    Put(root, snapshotDeltaRecordPath(ref->digest, *forged_bytes), *forged_bytes);
    base::Result<ResolvedSnapshot> refused = resolveSnapshot(ctx_, root, ref->digest, nullptr);
    ASSERT_FALSE(refused.ok()) << c.name;
    EXPECT_EQ(Sentence(refused.error()), "delta logical digest mismatch") << c.name;
  }
}

}  // namespace
}  // namespace tolq
