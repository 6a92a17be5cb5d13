/*
 * Exercises the bounded cache in two setups: the process-wide one, whose default tests admit
 * nothing, and local ones given permissive tests so that entries are really stored. The
 * served-file cases hand invented file information straight to Remember and Cached and compare
 * byte totals, while the directory case lists real directories of a TestPackage. Counting is
 * observed through a StoryCostRecord, which must be installed before the calls it is to see and is
 * taken out again by installing null.
 */
#include "tolqprotocol/store/servedcache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/syserror.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/store/readcost.h"

namespace tolq {
namespace {

using storetest::TestPackage;
using TimePoint = std::chrono::system_clock::time_point;

// Tests that a cache with a real unchanged test would use: equal
// information counts as unchanged, and everything settles.
bool SameInfo(const FileInfo& a, const FileInfo& b) { return a == b; }
// Its address differs from tolq::settled, so keepsNothing() is false and lookups and listings go
// through the maps instead of returning early.
bool AlwaysSettled(const FileInfo&, TimePoint) { return true; }
constexpr ServedCacheTests kPermissive{&SameInfo, &AlwaysSettled};

// Device and status-change time stay zero and the inode is fixed, so under SameInfo two results
// match exactly when size and modified match.
FileInfo Info(int64_t size, int64_t modified = 1) {
  FileInfo f;
  f.inode = 7;
  f.mode = S_IFREG | 0644;
  f.size = size;
  f.modified_ns = modified;
  return f;
}

TEST(ServedCacheTest, FileStatusNeverProvesAFileUnchangedSoNothingIsKept) {
  TestPackage pkg;
  pkg.Write("story/story.json", "{}");
  base::Result<FileInfo> info = statNoFollow(pkg.Path("story/story.json"));
  ASSERT_TRUE(info.ok());
  EXPECT_FALSE(unchangedServedFile(*info, *info));
  // Even a read that began a day after the file's last change is refused, so age alone never
  // settles a file.
  EXPECT_FALSE(settled(*info, std::chrono::system_clock::now() + std::chrono::hours(24)));

  // A file digested once, offered with its bytes: the process-wide cache
  // keeps nothing it could never serve.
  ServedFileCache& cache = ProcessServedFileCache();
  rememberServed(pkg.Path("story/story.json"), std::chrono::system_clock::now(), *info, "sha256:00", "{}");
  EXPECT_EQ(cachedServed(pkg.Path("story/story.json"), *info), nullptr);
  EXPECT_EQ(cache.served_entries(), 0u);
  EXPECT_EQ(cache.served_bytes(), 0);
  base::Result<std::vector<DirEntry>> listed = listDirCached(pkg.Path("story"));
  ASSERT_TRUE(listed.ok());
  // The entry carries only the file type bits, without permissions.
  EXPECT_EQ(*listed, (std::vector<DirEntry>{{"story.json", S_IFREG}}));
  EXPECT_EQ(cache.dir_entries(), 0u);
}

TEST(ServedCacheTest, ReusesAnEntryOnlyWhileTheUnchangedTestAccepts) {
  ServedFileCache cache(kPermissive);
  // The empty braces give the clock's epoch as the read's start, which AlwaysSettled ignores.
  cache.Remember("/p/a", {}, Info(2), "sha256:aa", "ab");
  std::shared_ptr<const ServedEntry> hit = cache.Cached("/p/a", Info(2));
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit->digest, "sha256:aa");
  EXPECT_EQ(hit->bytes, "ab");
  // Same size but modification time 2 against the stored 1: the entry is found by path, then
  // refused by the unchanged test.
  EXPECT_EQ(cache.Cached("/p/a", Info(2, 2)), nullptr) << "changed since";
  EXPECT_EQ(cache.Cached("/p/b", Info(2)), nullptr);

  // The lambda is not tolq::settled, so this cache does not count as keeping nothing; the offer is
  // dropped by Remember's own call of the test.
  ServedFileCache unsettled(ServedCacheTests{&SameInfo, [](const FileInfo&, TimePoint) { return false; }});
  unsettled.Remember("/p/a", {}, Info(2), "sha256:aa", "ab");
  EXPECT_EQ(unsettled.served_entries(), 0u);
}

TEST(ServedCacheTest, TotalCountsReplacementsByTheirDifferenceAndEmptiesPastTheBound) {
  const std::string a = "/p/a", b = "/p/b";
  ServedFileCache probe(kPermissive);
  probe.Remember(a, {}, Info(0), "", "");
  // Measured rather than written out, so the sums below hold whatever the fixed overhead is; both
  // paths have the same length, so it fits either. Here it is 128 + 4 = 132.
  const int64_t empty = probe.served_bytes();  // what an entry for a path of this length costs without bytes

  // With 132 per empty entry the bound is 364, room for two entries and 100 bytes of content.
  ServedFileCache cache(kPermissive, /*served_limit=*/2 * empty + 100);
  cache.Remember(a, {}, Info(10), "", std::string(10, 'x'));
  EXPECT_EQ(cache.served_bytes(), empty + 10);
  cache.Remember(a, {}, Info(30), "", std::string(30, 'y'));  // replaces: only the difference counts
  EXPECT_EQ(cache.served_bytes(), empty + 30);
  cache.Remember(b, {}, Info(40), "", std::string(40, 'z'));
  EXPECT_EQ(cache.served_entries(), 2u);
  EXPECT_EQ(cache.served_bytes(), 2 * empty + 70);
  // The total stands at 162 + 172 = 334. Replacing b would make it 334 + 212 - 172 = 374, past
  // 364, so the map is cleared and the total restarts at the new entry's own 212.
  cache.Remember(b, {}, Info(80), "", std::string(80, 'w'));  // past the bound: only the offer stays
  EXPECT_EQ(cache.served_entries(), 1u);
  EXPECT_EQ(cache.served_bytes(), empty + 80);
  EXPECT_EQ(cache.Cached(a, Info(30)), nullptr);
  ASSERT_NE(cache.Cached(b, Info(80)), nullptr);
}

TEST(ServedCacheTest, DirectoryCacheIsBoundedAndRelistsAChangedDirectory) {
  TestPackage pkg;
  for (std::string d : {"one", "two", "three"}) pkg.Write(d + "/" + d + ".json", "{}");
  // Three listings cannot fit: their overheads (3 * 128) and entry names (8 + 8 + 10) alone make
  // 410, so at least one offer empties the cache.
  ServedFileCache cache(kPermissive, kServedCacheLimit, /*dir_limit=*/400);
  for (std::string d : {"one", "two", "three"}) {
    base::Result<std::vector<DirEntry>> e = cache.ListDir(pkg.Path(d));
    ASSERT_TRUE(e.ok()) << e.error().message();
    EXPECT_EQ(*e, (std::vector<DirEntry>{{d + ".json", S_IFREG}}));
  }
  EXPECT_LE(cache.dir_bytes(), 400);
  EXPECT_LT(cache.dir_entries(), 3u);

  // Equal information answers from the cache; a changed directory is read
  // again (its modification time moves when an entry is added).
  StoryCostRecord record;
  InstallStoryCostRecord(&record);
  // "three" was listed last and an offer is stored after any emptying, so its listing is still
  // held and no directory read is counted.
  ASSERT_TRUE(cache.ListDir(pkg.Path("three")).ok());
  EXPECT_EQ(record.Count(StoryCost::kDirectoryListing), 0);
  pkg.Write("three/more.json", "{}");
  // Leaves the access time alone and sets the modification time to one second past the epoch, so
  // it differs from the recorded one even if the write fell within the same clock tick.
  struct timespec later[2] = {{0, UTIME_OMIT}, {1, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, pkg.Path("three").c_str(), later, 0), 0);
  base::Result<std::vector<DirEntry>> again = cache.ListDir(pkg.Path("three"));
  InstallStoryCostRecord(nullptr);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->size(), 2u);
  EXPECT_EQ(record.Count(StoryCost::kDirectoryListing), 1);

  base::Result<std::vector<DirEntry>> missing = cache.ListDir(pkg.Path("none"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(base::Is(missing.error(), base::ErrNotExist()));
  // The prefix shows that the error comes from the status query, which runs before any listing in
  // a cache that keeps entries.
  EXPECT_EQ(missing.error().message().rfind("lstat ", 0), 0u);
}

TEST(ReadCostTest, CountsOnlyWhileARecordIsInstalled) {
  countStoryCost(StoryCost::kFileSync, "x");  // nothing installed: no effect
  StoryCostRecord record;
  InstallStoryCostRecord(&record);
  countStoryRead("history/blobs/sha256/ab");
  countStoryRead("story/story.json");
  countStoryCost(StoryCost::kServedFileHash, "story/story.json");
  countStoryCost(StoryCost::kServedFileHash, "story/story.json");
  countStoryCost(StoryCost::kFileSync, "a.tmp");
  countStoryCost(StoryCost::kIntentRemoval, "history/transactions/c.json");
  countLogicalCache(100, 2);
  countLogicalCache(50, 5);
  countDuplicateFullBytes(30);
  // A negative amount is taken off the sum: 30 - 10 leaves 20.
  countDuplicateFullBytes(-10);
  countSnapshotResolution("sha256:ab");
  InstallStoryCostRecord(nullptr);
  countStoryRead("story/story.json");  // removed again: no effect

  EXPECT_EQ(record.Count(StoryCost::kHistoryRead), 1);
  EXPECT_EQ(record.CountFor(StoryCost::kHistoryRead, "history/blobs/sha256/ab"), 1);
  EXPECT_EQ(record.Count(StoryCost::kStoryRead), 1);
  EXPECT_EQ(record.CountFor(StoryCost::kServedFileHash, "story/story.json"), 2);
  // File syncs and intent removals share one list, in the order they happened.
  EXPECT_EQ(record.Flushes(), (std::vector<std::string>{"a.tmp", "history/transactions/c.json"}));
  // The two highs are kept apart: 100 comes from the first call and 5 from the second.
  EXPECT_EQ(record.LogicalCacheHigh(), (std::pair<int64_t, int64_t>{100, 5}));
  EXPECT_EQ(record.DuplicateFullBytes(), 20);
  EXPECT_EQ(record.Count(StoryCost::kSnapshotResolution), 1);
}

}  // namespace
}  // namespace tolq
