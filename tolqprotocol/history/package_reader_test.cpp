// The guarded package reader and the worker pool.
#include "tolqprotocol/history/package_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/filepath.h"
#include "base/format.h"
#include "base/forwarding_fs_testing.h"
#include "base/sha256.h"
#include "base/syserror.h"
#include "base/tempdir_testing.h"
#include "base/thread.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/history_testing.h"
#include "tolqprotocol/history/served_observations.h"
#include "tolqprotocol/history/worker_pool.h"
#include "tolqprotocol/lock/storylock.h"

namespace tolq {
namespace {

using historytest::PutFile;

TEST(PackageReaderTest, RefusedNames) {
  for (const char* bad : {"", "story/../info.json", "./info.json", "/info.json", "story//x.json", "..", "../x",
                          "story/x/", "a\\b", "story/.", "a/../../b"}) {
    EXPECT_TRUE(invalidSnapshotName(bad)) << bad;
  }
  EXPECT_TRUE(invalidSnapshotName(std::string_view("a\0b", 3)));
  for (const char* good : {"info.json", "story/scene/x/scene.json", "history/blobs/sha256/ab", "..x", "a/.b"}) {
    EXPECT_FALSE(invalidSnapshotName(good)) << good;
  }
  base::ScopedTempDir dir;
  SnapshotReader reader(dir.path());
  base::Result<SnapshotReader::Inspected> r = reader.inspect("story/../info.json");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), ErrNotConform()));
  EXPECT_EQ(r.error().message(), "tolq: document does not conform: invalid package path \"story/../info.json\"");
}

// The one-pass test refuses exactly the names refused by its rules taken
// one at a time (empty, absolute, "..", a "../" start, "/../" inside, a
// backslash or NUL byte, not clean), for every name of up to five
// characters from the ones that matter.
TEST(PackageReaderTest, RefusedNamesAreThoseOfEachRule) {
  auto byRules = [](std::string_view rel) {
    if (rel.empty() || rel.front() == '/') return true;
    if (rel == ".." || rel.starts_with("../") || rel.find("/../") != std::string_view::npos) return true;
    if (rel.find('\\') != std::string_view::npos || rel.find('\0') != std::string_view::npos) return true;
    return !base::filepath::IsClean(rel);
  };
  const std::string alphabet("a./\\\0", 5);
  std::vector<std::string> names = {""};
  for (size_t start = 0, len = 0; len < 5; ++len) {
    const size_t end = names.size();
    for (size_t i = start; i < end; ++i) {
      for (char c : alphabet) names.push_back(names[i] + c);
    }
    start = end;
  }
  for (const std::string& name : names) EXPECT_EQ(invalidSnapshotName(name), byRules(name)) << name;
}

TEST(PackageReaderTest, ReadsAndHashesRegularFiles) {
  base::ScopedTempDir dir;
  const std::string bytes(600000, 'x');  // more than two hashing buffers
  PutFile(dir.path(), "story/scene/s/scene.json", bytes);
  SnapshotReader reader(dir.path());
  base::Result<std::string> read = reader.read("story/scene/s/scene.json");
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(*read, bytes);
  base::Result<SnapshotReader::Digested> d = reader.digest("story/scene/s/scene.json");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->digest, base::DigestText(bytes));
  EXPECT_EQ(d->size, 600000);
  base::Result<SnapshotReader::ReadResult> o = reader.readObserved("story/scene/s/scene.json");
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->digest, d->digest);
  EXPECT_EQ(snapshotDigest(""), "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// A symbolic link at any level, a file where a directory must be and a
// last component that is not a regular file are refused alike; a missing
// file is told apart.
TEST(PackageReaderTest, RefusesLinksAndNonRegularPaths) {
  base::ScopedTempDir dir;
  const std::string& root = dir.path();
  PutFile(root, "real/story/scene.json", "{}");
  PutFile(root, "story/file", "x");
  PutFile(root, "target.json", "{}");
  ASSERT_EQ(::symlink((root + "/real/story").c_str(), (root + "/story/linkdir").c_str()), 0);
  ASSERT_EQ(::symlink((root + "/target.json").c_str(), (root + "/story/link.json").c_str()), 0);
  ASSERT_EQ(::symlink((root + "/real").c_str(), (root + "/graph").c_str()), 0);
  ASSERT_EQ(::mkfifo((root + "/story/pipe").c_str(), 0600), 0);
  std::filesystem::create_directories(root + "/story/dir");

  struct Case {
    const char* rel;
    const char* want;
  };
  const Case cases[] = {
      {"story/linkdir/scene.json", "non-regular package path story/linkdir/scene.json"},
      {"story/link.json", "non-regular package path story/link.json"},
      {"graph/story/scene.json", "non-regular package path graph/story/scene.json"},
      {"story/file/x.json", "non-regular package path story/file/x.json"},
      {"story/pipe", "non-regular package path story/pipe"},
      {"story/dir", "non-regular package path story/dir"},
      {"story/absent.json", "missing package file story/absent.json"},
      {"absent/x.json", "missing package file absent/x.json"},
  };
  for (const Case& c : cases) {
    SnapshotReader reader(root);
    for (int op = 0; op < 3; ++op) {
      base::Error err;
      if (op == 0) err = reader.inspect(c.rel).error();
      if (op == 1) err = reader.read(c.rel).error();
      if (op == 2) err = reader.digest(c.rel).error();
      EXPECT_EQ(err.message(), std::string("tolq: document does not conform: ") + c.want) << c.rel << " op " << op;
    }
  }
  // The directories a reader found real are not asked again; a link put in
  // place of one afterwards is still refused when the file is opened.
  SnapshotReader reader(root);
  PutFile(root, "assets/a/x.bin", "one");
  ASSERT_TRUE(reader.read("assets/a/x.bin").ok());
  std::filesystem::rename(root + "/assets/a", root + "/assets/moved");
  PutFile(root, "elsewhere/x.bin", "two");
  ASSERT_EQ(::symlink((root + "/elsewhere").c_str(), (root + "/assets/a").c_str()), 0);
  base::Result<std::string> again = reader.read("assets/a/x.bin");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "tolq: document does not conform: non-regular package path assets/a/x.bin");
}

TEST(PackageReaderTest, Observe) {
  base::ScopedTempDir dir;
  const std::string& root = dir.path();
  PutFile(root, "story/a.json", "abc");
  PutFile(root, "real/b.json", "b");
  std::filesystem::create_directories(root + "/story/dir");
  ASSERT_EQ(::symlink((root + "/real").c_str(), (root + "/graph").c_str()), 0);
  ASSERT_EQ(::symlink((root + "/story/a.json").c_str(), (root + "/story/l.json").c_str()), 0);
  struct Case {
    const char* rel;
    ObservedStoryFile want;
  };
  const Case cases[] = {
      {"story/a.json", {true, base::DigestText("abc"), 3, false}},
      {"story/absent.json", {}},
      {"story/dir", {false, "", 0, true}},
      {"story/l.json", {false, "", 0, true}},
      {"graph/b.json", {false, "", 0, true}},  // the parent is a link
      {"story//a.json", {false, "", 0, true}},
  };
  for (const Case& c : cases) {
    base::Result<ObservedStoryFile> o = observeStoryFile(root, c.rel);
    ASSERT_TRUE(o.ok()) << c.rel << ": " << o.error().message();
    EXPECT_EQ(*o, c.want) << c.rel;
  }
}

TEST(PackageReaderTest, RecordsObservationsOfTheSession) {
  base::ScopedTempDir dir;
  PutFile(dir.path(), "story/a.json", "abc");
  ServedObservations observations;
  SnapshotReader reader(dir.path(), &observations);
  ASSERT_TRUE(reader.digest("story/a.json").ok());
  std::optional<ServedObservation> seen = observations.observed("story/a.json");
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->digest, base::DigestText("abc"));
  EXPECT_EQ(seen->info.size, 3);
  // A byte count unlike the size seen (the file changed while it was read)
  // is not recorded.
  FileInfo info = seen->info;
  info.size = 4;
  reader.recordObserved("story/b.json", info, base::DigestText("abc"), 3);
  EXPECT_FALSE(observations.observed("story/b.json").has_value());
  // A reader without observations records nothing and still reads.
  SnapshotReader lockless(dir.path());
  EXPECT_TRUE(lockless.digest("story/a.json").ok());
}

// What a pending read holds, its error as its text, for comparing two.
std::string Describe(const SnapshotReader::Pending& p) {
  return base::Sprintf("whole=%t counted=%t seen=%t ino=%d size=%d/%d digest=%s bytes=%q err=%s", p.whole, p.counted,
                       p.seen, static_cast<int64_t>(p.info.inode), p.info.size, p.size, p.digest, p.bytes,
                       p.err ? p.err.message() : "");
}

std::string Describe(const SnapshotReader::PendingObservation& o) {
  return base::Sprintf("present=%t invalid=%t digest=%s size=%d err=%s read: %s", o.observed.present,
                       o.observed.invalid, o.observed.digest, o.observed.size, o.err ? o.err.message() : "",
                       Describe(o.read));
}

// Reads and observations in batches give, path by path, what the one-file
// calls give, and record the same observations: through the real file
// system (the small regular files read in batches, the rest one by one)
// and through a double that reads nothing in batches; over more paths than
// one batch holds.
TEST(PackageReaderTest, BatchesGiveWhatOneFileCallsGive) {
  base::ScopedTempDir dir;
  const std::string& root = dir.path();
  PutFile(root, "story/a.json", "abc");
  PutFile(root, "story/empty.json", "");
  PutFile(root, "assets/big.bin", std::string(40000, 'b'));
  PutFile(root, "history/blobs/sha256/ab", "blob");
  PutFile(root, "real/b.json", "b");
  std::filesystem::create_directories(root + "/story/dir");
  ASSERT_EQ(::symlink((root + "/real").c_str(), (root + "/graph").c_str()), 0);
  ASSERT_EQ(::symlink((root + "/story/a.json").c_str(), (root + "/story/l.json").c_str()), 0);
  ASSERT_EQ(::mkfifo((root + "/story/pipe").c_str(), 0600), 0);
  const std::vector<std::string> kinds = {
      "story/a.json", "story/empty.json", "assets/big.bin", "history/blobs/sha256/ab", "story/dir",
      "story/l.json", "graph/b.json",     "story/pipe",     "story/absent.json",       "story//a.json",
  };
  std::vector<std::string_view> rels;
  std::vector<uint8_t> whole;
  for (int round = 0; round < 4; ++round) {
    for (const std::string& k : kinds) {
      rels.push_back(k);
      whole.push_back(static_cast<uint8_t>((rels.size() / 2) % 2));
    }
  }
  base::ForwardingFileSystem one_by_one;
  for (bool batches : {true, false}) {
    SCOPED_TRACE(batches ? "real file system" : "a double");
    std::optional<base::ScopedFileSystemForTesting> use;
    if (!batches) use.emplace(one_by_one);
    ServedObservations seen_one, seen_each;
    SnapshotReader one(root, &seen_one);
    SnapshotReader each(root, &seen_each);
    std::vector<SnapshotReader::Pending> reads(rels.size());
    std::vector<SnapshotReader::PendingObservation> observed(rels.size());
    each.readPendingEach(rels, whole, reads);
    each.observePendingEach(rels, observed);
    for (size_t i = 0; i < rels.size(); ++i) {
      const SnapshotReader::Pending want = one.readPending(rels[i], whole[i] != 0);
      EXPECT_EQ(Describe(reads[i]), Describe(want)) << rels[i];
      one.settle(rels[i], want);
      each.settle(rels[i], reads[i]);
      const SnapshotReader::PendingObservation want_observed = one.observePending(rels[i]);
      EXPECT_EQ(Describe(observed[i]), Describe(want_observed)) << rels[i];
      one.settle(rels[i], want_observed.read);
      each.settle(rels[i], observed[i].read);
    }
    EXPECT_EQ(seen_each.observedSnapshot(), seen_one.observedSnapshot());
    EXPECT_EQ(seen_each.observedSnapshot().size(), 4u);
  }
}

// A file system that opens beneath a root as the real one does, but can
// report a status other than the file's own: the same status every time
// for a path once seen (a change the status cannot show), or a size of its
// choosing. It can also fail the reads of one path.
class StatusDouble final : public base::ForwardingFileSystem {
 public:
  base::Result<base::File> OpenBeneath(const base::File& dir, const std::string& rel, int flags) override {
    return base::PosixFs().OpenBeneath(dir, rel, flags);
  }
  base::Result<struct stat> Fstat(const base::File& file) override {
    base::Result<struct stat> st = ForwardingFileSystem::Fstat(file);
    if (!st.ok()) return st;
    std::lock_guard lock(mu);
    if (freeze) st = frozen.emplace(file.path, *st).first->second;
    if (auto it = sizes.find(file.path); it != sizes.end()) st->st_size = it->second;
    return st;
  }
  base::Result<size_t> Read(const base::File& file, char* buf, size_t size) override {
    {
      std::lock_guard lock(mu);
      read_paths.insert(file.path);
      if (file.path.ends_with(failing)) return base::SysError("read", file.path, EIO);
    }
    return ForwardingFileSystem::Read(file, buf, size);
  }

  std::mutex mu;
  bool freeze = false;
  std::map<std::string, struct stat> frozen;
  std::map<std::string, off_t> sizes;  // reported sizes by full path
  std::string failing = "\n";          // a path suffix whose reads fail
  std::set<std::string> read_paths;
};

// The status of a file never stands in for its bytes: a file rewritten in
// place under a status reported unchanged is read again, in the same
// reader and session, by every kind of read.
TEST(PackageReaderTest, AFileRewrittenUnderAnUnchangedStatusIsReadAgain) {
  base::ScopedTempDir dir;
  PutFile(dir.path(), "story/a.json", "abc");
  StatusDouble fs;
  fs.freeze = true;
  base::ScopedFileSystemForTesting use(fs);
  ServedObservations observations;
  SnapshotReader reader(dir.path(), &observations);
  ASSERT_TRUE(reader.digest("story/a.json").ok());
  ASSERT_EQ(observations.observed("story/a.json")->digest, base::DigestText("abc"));

  PutFile(dir.path(), "story/a.json", "xyz");
  base::Result<SnapshotReader::Digested> d = reader.digest("story/a.json");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->digest, base::DigestText("xyz"));
  EXPECT_EQ(observations.observed("story/a.json")->digest, base::DigestText("xyz"));

  PutFile(dir.path(), "story/a.json", "uvw");
  base::Result<ObservedStoryFile> o = reader.observe("story/a.json");
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->digest, base::DigestText("uvw"));
  SnapshotReader again(dir.path(), &observations);
  PutFile(dir.path(), "story/a.json", "rst");
  base::Result<SnapshotReader::ReadResult> r = again.readObserved("story/a.json");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->bytes, "rst");
  EXPECT_EQ(observations.observed("story/a.json")->digest, base::DigestText("rst"));
  EXPECT_EQ(observations.observed("story/a.json")->info.size, 3);
}

// A file with more bytes than its status says (it grew after the status
// query) is hashed to its end, whatever buffer its reported size picks, and
// not recorded; one with fewer is hashed as it is.
TEST(PackageReaderTest, AFileIsHashedToItsEndWhateverItsStatusSays) {
  base::ScopedTempDir dir;
  const std::string big(100000, 'b');
  const std::string mid(40000, 'm');
  PutFile(dir.path(), "story/big.json", big);
  PutFile(dir.path(), "story/mid.json", mid);
  PutFile(dir.path(), "story/small.json", "s");
  StatusDouble fs;
  fs.sizes[dir.path() + "/story/big.json"] = 10;
  fs.sizes[dir.path() + "/story/mid.json"] = 0;
  fs.sizes[dir.path() + "/story/small.json"] = 1 << 20;
  base::ScopedFileSystemForTesting use(fs);
  ServedObservations observations;
  SnapshotReader reader(dir.path(), &observations);
  for (const auto& [rel, bytes] : std::map<std::string, std::string>{
           {"story/big.json", big}, {"story/mid.json", mid}, {"story/small.json", "s"}}) {
    base::Result<SnapshotReader::Digested> d = reader.digest(rel);
    ASSERT_TRUE(d.ok()) << rel;
    EXPECT_EQ(d->digest, base::DigestText(bytes)) << rel;
    EXPECT_EQ(d->size, static_cast<int64_t>(bytes.size())) << rel;
    EXPECT_FALSE(observations.observed(rel).has_value()) << rel;
    base::Result<ObservedStoryFile> o = reader.observe(rel);
    ASSERT_TRUE(o.ok()) << rel;
    EXPECT_EQ(o->digest, base::DigestText(bytes)) << rel;
  }
}

// However the root is spelled, reads through the seam and their failures
// name the root and path joined and cleaned.
TEST(PackageReaderTest, ReadsNameTheJoinedCleanPath) {
  base::ScopedTempDir dir;
  PutFile(dir.path(), "story/a.json", "abc");
  std::filesystem::create_directories(dir.path() + "/sub");
  const std::string relative = std::filesystem::relative(dir.path(), std::filesystem::current_path()).string();
  for (const std::string& root :
       {dir.path(), dir.path() + "/", dir.path() + "/./sub/..", dir.path() + "//sub/../", relative, relative + "/."}) {
    SCOPED_TRACE(root);
    const std::string full = base::filepath::Join({root, "story/a.json"});
    StatusDouble fs;
    base::ScopedFileSystemForTesting use(fs);
    SnapshotReader reader(root);
    ASSERT_TRUE(reader.digest("story/a.json").ok());
    EXPECT_EQ(fs.read_paths, std::set<std::string>{full});
    fs.failing = "story/a.json";
    base::Result<SnapshotReader::Digested> d = reader.digest("story/a.json");
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().message(), "tolq: read package file story/a.json: read " + full + ": input/output error");
    base::Result<SnapshotReader::ReadResult> r = reader.readObserved("story/a.json");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), d.error().message());
  }
}

// Workers record at once; every observation is kept, a later one replaces
// an earlier one, and the copy lists them by path.
TEST(ServedObservationsTest, ConcurrentRecordsAreAllKeptAndListedByPath) {
  ServedObservations observations;
  constexpr int kPaths = 400;
  auto pathOf = [](int64_t n) {
    std::string digits = std::to_string(n);
    return "story/" + std::string(3 - digits.size(), '0') + digits + ".json";
  };
  base::Error err = forEachConcurrently(base::Background(), kPaths * 2, [&](int64_t i) {
    const int64_t n = i % kPaths;
    FileInfo info;
    info.size = i < kPaths ? 1 : n;
    observations.recordObserved(pathOf(n), ServedObservation{info, "d"});
  });
  ASSERT_FALSE(err);
  std::map<std::string, ServedObservation> all = observations.observedSnapshot();
  ASSERT_EQ(all.size(), static_cast<size_t>(kPaths));
  int64_t n = 0;
  for (const auto& [path, seen] : all) {
    EXPECT_EQ(path, pathOf(n));
    // Both writes of a path may race; whichever landed last is what is kept.
    EXPECT_TRUE(seen.info.size == 1 || seen.info.size == n) << path;
    ++n;
  }
  observations.recordObserved("story/000.json", ServedObservation{FileInfo{}, "e"});
  EXPECT_EQ(observations.observed("story/000.json")->digest, "e");
  EXPECT_FALSE(observations.observed("story/none.json").has_value());
}

TEST(WorkerPoolTest, HandsOutEachIndexOnceOnAtMostEightThreads) {
  struct Case {
    int64_t n;
    size_t threads;
  };
  for (const Case c : {Case{0, 0}, Case{-1, 0}, Case{1, 1}, Case{3, 3}, Case{100, 8}}) {
    std::vector<std::atomic<int>> seen(static_cast<size_t>(std::max<int64_t>(c.n, 0)));
    std::mutex mu;
    std::set<std::thread::id> ids;
    std::atomic<int> running{0};
    std::atomic<int> released{0};
    base::Error err = forEachConcurrently(base::Background(), c.n, [&](int64_t i) {
      {
        std::lock_guard lock(mu);
        ids.insert(std::this_thread::get_id());
      }
      // Hold the first items until as many workers as expected are in, so
      // that every worker takes part; bounded so a fault cannot hang.
      if (running.fetch_add(1) < static_cast<int>(c.threads)) {
        for (int spin = 0; spin < 2000000 && running.load() < static_cast<int>(c.threads) && released.load() == 0;
             ++spin) {
          std::this_thread::yield();
        }
        released.store(1);
      }
      seen[static_cast<size_t>(i)].fetch_add(1);
    });
    EXPECT_FALSE(err);
    for (auto& s : seen) EXPECT_EQ(s.load(), 1);
    EXPECT_EQ(ids.size(), c.threads) << "n=" << c.n;
  }
}

TEST(WorkerPoolTest, StopsWhenTheContextEnds) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::atomic<int64_t> done{0};
  base::Error err = forEachConcurrently(ctx, 100000, [&, &c = ctx, cancel = cancel](int64_t) {
    if (done.fetch_add(1) == 10) cancel();
    // No item outruns the cancellation (on a busy machine the other workers
    // could otherwise run every item while it is still being made): each
    // later one waits until it is seen, and then the workers must stop.
    while (done.load() > 10 && !c.Done()) std::this_thread::yield();
  });
  EXPECT_TRUE(base::Is(err, base::ErrCanceled()));
  EXPECT_LT(done.load(), 100000);
  auto [ended, cancel2] = base::WithCancel(base::Background());
  cancel2();
  EXPECT_TRUE(base::Is(forEachConcurrently(ended, 0, [](int64_t) {}), base::ErrCanceled()));
}

// A side task's work runs once, before Wait returns, and a task never
// waited for is still joined.
TEST(WorkerPoolTest, SideTaskRunsItsWorkOnceBeforeWaitReturns) {
  std::atomic<int> ran{0};
  {
    SideTask task([&] { ran.fetch_add(1); });
    task.Wait();
    EXPECT_EQ(ran.load(), 1);
    task.Wait();
  }
  EXPECT_EQ(ran.load(), 1);
  {
    SideTask unwaited([&] { ran.fetch_add(1); });
  }
  EXPECT_EQ(ran.load(), 2);
}

// A process that cannot start threads (none at all, or only some) still
// runs every item of every pool, each once, on the threads it has.
TEST(WorkerPoolTest, PoolsDoAllTheirWorkWhenThreadsCannotStart) {
  for (int allowed : {0, 2}) {
    SCOPED_TRACE(allowed);
    base::ScopedThreadStartRefusal refuse(allowed);
    std::vector<std::atomic<int>> indexed(100);
    EXPECT_FALSE(forEachConcurrently(base::Background(), 100, [&](int64_t i) { indexed[i].fetch_add(1); }));
    for (auto& n : indexed) EXPECT_EQ(n.load(), 1);
    std::vector<std::atomic<int>> queued(60);
    EXPECT_FALSE(runQueued(base::Background(), [&](WorkQueue& q) {
      for (int i = 0; i < 50; ++i) {
        q.Add([&, i] {
          queued[i].fetch_add(1);
          if (i < 10) q.Add([&, i] { queued[50 + i].fetch_add(1); });  // items queue items
        });
      }
    }));
    for (auto& n : queued) EXPECT_EQ(n.load(), 1);
    std::atomic<int> side{0};
    SideTask task([&] { side.fetch_add(1); });
    task.Wait();
    EXPECT_EQ(side.load(), 1);
    EXPECT_GT(refuse.refused(), 0);
  }
}

// Items that queue items: each runs once, on at most eight threads, and an
// ended context drops what is still queued.
TEST(WorkerPoolTest, QueuedItemsRunOnceAndTheQueueEndsWithTheContext) {
  constexpr int kDirs = 200;
  std::vector<std::atomic<int>> listed(kDirs), visited(kDirs);
  std::mutex mu;
  std::set<std::thread::id> ids;
  base::Error err = runQueued(base::Background(), [&](WorkQueue& q) {
    for (int i = 0; i < kDirs; ++i) {
      q.Add([&, i] {
        {
          std::lock_guard lock(mu);
          ids.insert(std::this_thread::get_id());
        }
        listed[i].fetch_add(1);
        q.AddAhead([&, i] { visited[i].fetch_add(1); });
      });
    }
  });
  EXPECT_FALSE(err);
  for (int i = 0; i < kDirs; ++i) {
    EXPECT_EQ(listed[i].load(), 1);
    EXPECT_EQ(visited[i].load(), 1);
  }
  EXPECT_LE(ids.size(), static_cast<size_t>(kMaxPoolWorkers));

  // The queue does not end while the seed is still queueing, even when the
  // workers have run out of items in between.
  std::atomic<int> first{0}, second{0};
  err = runQueued(base::Background(), [&](WorkQueue& q) {
    q.Add([&] { first.store(1); });
    q.Add([&] {});  // with two items queued another worker starts
    for (int spin = 0; spin < 2000000 && first.load() == 0; ++spin) std::this_thread::yield();
    for (int spin = 0; spin < 1000; ++spin) std::this_thread::yield();
    q.Add([&] { second.store(1); });
  });
  EXPECT_FALSE(err);
  EXPECT_EQ(first.load(), 1);
  EXPECT_EQ(second.load(), 1);

  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::atomic<int> ran{0};
  err = runQueued(ctx, [&, cancel = cancel](WorkQueue& q) {
    for (int i = 0; i < 100000; ++i) {
      q.Add([&, cancel] {
        if (ran.fetch_add(1) == 10) cancel();
      });
    }
  });
  EXPECT_TRUE(base::Is(err, base::ErrCanceled()));
  EXPECT_LT(ran.load(), 100000);
  ran = 0;
  err = runQueued(ctx, [&](WorkQueue& q) { q.Add([&] { ran.fetch_add(1); }); });
  EXPECT_TRUE(base::Is(err, base::ErrCanceled()));
  EXPECT_EQ(ran.load(), 0);
  EXPECT_FALSE(runQueued(base::Background(), [](WorkQueue&) {}));

  // Items that queue items, and so start workers, while another item ends
  // the context: every worker started is joined, whenever the end comes.
  for (int round = 0; round < 50; ++round) {
    auto [tree_ctx, tree_cancel] = base::WithCancel(base::Background());
    std::atomic<int> grown{0};
    std::function<void(WorkQueue&)> grow = [&, cancel = tree_cancel](WorkQueue& q) {
      if (grown.fetch_add(1) == round) cancel();
      q.Add([&] { grow(q); });
      q.Add([&] { grow(q); });
    };
    err = runQueued(tree_ctx, [&](WorkQueue& q) { q.Add([&] { grow(q); }); });
    EXPECT_TRUE(base::Is(err, base::ErrCanceled()));
    EXPECT_GT(grown.load(), round);
  }
}

}  // namespace
}  // namespace tolq
