// Enumeration of the served story files.
#include "tolqprotocol/history/snapshot_enumerate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "base/fault_fs_testing.h"
#include "base/filepath.h"
#include "base/syserror.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/clutter.h"
#include "tolqprotocol/history/history_testing.h"
#include "tolqprotocol/store/dirlist.h"
#include "tolqprotocol/store/snapshotpath.h"
#include "tolqprotocol/store/tempnames.h"

namespace tolq {
namespace {

using historytest::PutFile;

// Builds throwaway package trees on disk and checks that the walk returns the right listing, the
// right violation or the right error. Simple trees are compared with literal expectations; the
// nested tree is also compared with OneThreadWalk, a sequential reference that settles which of
// several failures has to win. The walk under test runs on several workers, so some failing trees
// are walked repeatedly to give a timing-dependent result a chance to show. Unreadable directories
// are simulated by a fault-injecting file system installed for the scope of a test.
TEST(SnapshotEnumerateTest, ListsServedFilesInByteOrder) {
  base::ScopedTempDir dir;
  const std::string root = dir.path();
  // Nothing exists under the root yet: the three missing directories are no error, and the two
  // root files are reported all the same.
  auto empty = listStorySnapshotPaths(base::Background(), root);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, (std::vector<std::string>{"info.json", "text.fountain"}));

  PutFile(root, "story/scene/s/scene.json", "{}");
  PutFile(root, "story/ledger.json", "{}");
  PutFile(root, "story/.DS_Store", "x");
  PutFile(root, "story/scene/._scene.json", "x");
  PutFile(root, "graph/._hidden/anything/at all", "x");  // a clutter directory and what is in it
  // In byte order "Z" (0x5A) comes before "a" (0x61), so Z.png is expected first; a
  // case-insensitive sort would reverse the two.
  PutFile(root, "assets/Z.png", "x");
  PutFile(root, "assets/a.png", "x");
  // This file and the blob below are ordinary files outside story/, graph/ and assets/, so neither
  // may be listed.
  PutFile(root, "media.json", "{}");
  PutFile(root, "history/blobs/sha256/ab", "x");
  // A directory without files adds no path and is no violation.
  std::filesystem::create_directories(root + "/graph/empty");
  auto paths = listStorySnapshotPaths(base::Background(), root);
  ASSERT_TRUE(paths.ok()) << paths.error().message();
  EXPECT_EQ(*paths, (std::vector<std::string>{"assets/Z.png", "assets/a.png", "info.json", "story/scene/s/scene.json",
                                              "text.fountain"}));
}

// Each case puts exactly one violation in a tree of its own. The payload, the wrapped sentinel and
// the full message are all checked, since callers can rely on any of the three after the
// enumeration prefix is added.
TEST(SnapshotEnumerateTest, ViolationsNameThePath) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* path;
  };
  const Case cases[] = {
      {"link under graph",
       [](const std::string& root) {
         // The link's target is a regular file within the package, so it is the link itself that
         // is refused, not the place it leads to.
         PutFile(root, "elsewhere.json", "{}");
         std::filesystem::create_directories(root + "/graph/run");
         ASSERT_EQ(::symlink((root + "/elsewhere.json").c_str(), (root + "/graph/run/link.json").c_str()), 0);
       },
       "graph/run/link.json"},
      {"link to a directory",
       [](const std::string& root) {
         std::filesystem::create_directories(root + "/real");
         std::filesystem::create_directories(root + "/assets");
         ASSERT_EQ(::symlink((root + "/real").c_str(), (root + "/assets/dir").c_str()), 0);
       },
       "assets/dir"},
      {"story is a file", [](const std::string& root) { PutFile(root, "story", "x"); }, "story"},
      {"story is a link",
       [](const std::string& root) {
         // The top directories follow the same rule as entries below them: a link is refused even
         // when it leads to a real directory.
         std::filesystem::create_directories(root + "/real");
         ASSERT_EQ(::symlink((root + "/real").c_str(), (root + "/story").c_str()), 0);
       },
       "story"},
      {"pipe",
       [](const std::string& root) {
         // The name is acceptable as a path, which leaves the file type as the only ground for
         // refusal.
         std::filesystem::create_directories(root + "/story");
         ASSERT_EQ(::mkfifo((root + "/story/pipe").c_str(), 0600), 0);
       },
       "story/pipe"},
      {"backslash", [](const std::string& root) { PutFile(root, "assets/a\\b.png", "x"); }, "assets/a\\b.png"},
  };
  for (const Case& c : cases) {
    base::ScopedTempDir dir;
    // A failed ASSERT inside the set-up lambda leaves only the lambda, so the loop goes on and the
    // checks below run against whatever tree was made.
    c.make(dir.path());
    auto paths = listStorySnapshotPaths(base::Background(), dir.path());
    ASSERT_FALSE(paths.ok()) << c.name;
    const SnapshotPathViolation* v = base::As<SnapshotPathViolation>(paths.error());
    ASSERT_NE(v, nullptr) << c.name;
    EXPECT_EQ(v->path, c.path) << c.name;
    EXPECT_TRUE(base::Is(paths.error(), ErrNotConform()));
    EXPECT_EQ(paths.error().message(),
              std::string("tolq: enumerate story snapshot: tolq: invalid story snapshot path ") + c.path +
                  ": tolq: document does not conform");
  }
}

// A folder with many subfolders is walked on the worker pool; the listing
// and the violation reported are still those of the walk in entry order.
TEST(SnapshotEnumerateTest, WideFoldersListAsInOrder) {
  base::ScopedTempDir dir;
  const std::string root = dir.path();
  std::vector<std::string> want = {"info.json", "text.fountain"};
  for (int i = 0; i < 100; ++i) {
    // Starting at 1000 keeps every number four digits long (e1000 to e1099), so byte order of the
    // folders equals numeric order.
    const std::string path = "story/event/e" + std::to_string(1000 + i) + "/event.json";
    PutFile(root, path, "{}");
    want.push_back(path);
  }
  PutFile(root, "story/event/e1050/audio/take.json", "{}");
  want.push_back("story/event/e1050/audio/take.json");
  // Insertion order is not byte order here: e1050's "audio/take.json" was added last but belongs
  // before its "event.json", and both root file names belong around the story paths.
  std::sort(want.begin(), want.end());
  auto paths = listStorySnapshotPaths(base::Background(), root);
  ASSERT_TRUE(paths.ok()) << paths.error().message();
  EXPECT_EQ(*paths, want);

  // Two violations: the one in the earlier folder is reported.
  ASSERT_EQ(::mkfifo((root + "/story/event/e1080/pipe").c_str(), 0600), 0);
  // Created after the pipe, yet e1020 sorts before e1080, so neither creation order nor completion
  // order may decide which one is reported.
  ASSERT_EQ(::symlink((root + "/info.json").c_str(), (root + "/story/event/e1020/link.json").c_str()), 0);
  auto bad = listStorySnapshotPaths(base::Background(), root);
  ASSERT_FALSE(bad.ok());
  const SnapshotPathViolation* v = base::As<SnapshotPathViolation>(bad.error());
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->path, "story/event/e1020/link.json");
}

// A folder too large to be read at once is walked while it is read, in the
// directory's own order; the listing and the violation reported are still
// those of a walk in name order.
TEST(SnapshotEnumerateTest, FoldersReadInBatchesListAsInOrder) {
  base::ScopedTempDir dir;
  const std::string root = dir.path();
  std::vector<std::string> want = {"info.json", "text.fountain"};
  for (int i = 0; i < 2000; ++i) {
    const std::string path = "story/scene/scene_" + std::to_string(100000 + i) + "/scene.json";
    PutFile(root, path, "{}");
    want.push_back(path);
  }
  int batches = 0;
  ASSERT_FALSE(readDirBatches(root + "/story/scene", [&](std::vector<DirEntry>) {
    ++batches;
    return true;
  }));
  // Guards the premise of the test: if the folder came back in one batch, the checks below could
  // pass without exercising batched reading.
  ASSERT_GT(batches, 1) << "the folder fits one batch";
  std::sort(want.begin(), want.end());
  auto paths = listStorySnapshotPaths(base::Background(), root);
  ASSERT_TRUE(paths.ok()) << paths.error().message();
  EXPECT_EQ(*paths, want);

  struct Step {
    const char* name;
    std::function<void()> change;
    const char* want;
  };
  const std::string scene = root + "/story/scene/";
  const Step steps[] = {
      {"two subfolders",
       [&] {
         // The pipe is in a folder that sorts late and the link in one that sorts early, so the
         // link has to win even if the pipe's folder is listed first.
         ASSERT_EQ(::mkfifo((scene + "scene_101900/pipe").c_str(), 0600), 0);
         ASSERT_EQ(::symlink((root + "/info.json").c_str(), (scene + "scene_100100/link.json").c_str()), 0);
       },
       "story/scene/scene_100100/link.json"},
      {"a bad name in the folder itself, before them by name", [&] { PutFile(root, "story/scene/a\\b.json", "{}"); },
       "story/scene/a\\b.json"},
  };
  // The steps add up. When "a\b.json" appears, the link and the pipe are still there; "a" sorts
  // before "scene_100100", so the new name must displace the link as the reported violation.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    for (int round = 0; round < 5; ++round) {
      auto bad = listStorySnapshotPaths(base::Background(), root);
      ASSERT_FALSE(bad.ok());
      const SnapshotPathViolation* v = base::As<SnapshotPathViolation>(bad.error());
      ASSERT_NE(v, nullptr) << bad.error().message();
      EXPECT_EQ(v->path, step.want);
    }
  }
}

// The served paths as a walk on one thread finds them: each directory
// listed when it is reached, entries in name order, stopping at the first
// violation or listing error.
base::Result<std::vector<std::string>> OneThreadWalk(const std::string& root) {
  // Seeded without looking at the disk, because the two root files are listed whether present or
  // not.
  std::vector<std::string> out = {"text.fountain", "info.json"};
  // A std::function lets the lambda call itself by name. It returns bare errors; the enumeration
  // prefix is added once, by the loop over the top directories.
  std::function<base::Error(const std::string&)> walk = [&](const std::string& dir) -> base::Error {
    base::Result<std::vector<DirEntry>> entries = readDirSorted(root + "/" + dir);
    if (!entries.ok()) return entries.error();
    for (const DirEntry& e : *entries) {
      const std::string rel = dir + "/" + e.name;
      // Exclusion comes before the type check, so an excluded name is skipped even when it is a
      // directory, link or pipe. The ledger is matched by its whole path: a "ledger.json" deeper
      // under story/ is not excluded by this comparison.
      if (rel == "story/ledger.json" || isPackageClutter(e.name) || isLibraryTempName(e.name)) continue;
      if (e.type == S_IFDIR) {
        // A subfolder is finished before the next sibling is looked at, and its error ends the
        // walk at once. This defines "first": a failure deep inside "a" comes before one directly
        // at "b".
        if (base::Error err = walk(rel)) return err;
      } else if (e.type != S_IFREG || !validStorySnapshotPath(rel)) {
        return snapshotPathViolation(rel);
      } else {
        out.push_back(rel);
      }
    }
    return base::Error();
  };
  // The order of this list matters: a failure under story/ hides one under graph/, which hides one
  // under assets/.
  for (const std::string top : {"story", "graph", "assets"}) {
    struct stat st {};
    // lstat does not follow links, so a linked top directory is seen as a link and refused below.
    // A top directory that cannot be examined, such as an absent one, is skipped.
    if (::lstat((root + "/" + top).c_str(), &st) != 0) continue;
    base::Error err = S_ISDIR(st.st_mode) ? walk(top) : snapshotPathViolation(top);
    if (err) return base::Errorf("tolq: enumerate story snapshot: %w", err);
  }
  // Walking in name order does not give byte order of whole paths. A folder "a" is visited before
  // a file "a.png", but "a.png" sorts before "a/x" because "." (0x2E) is below "/" (0x2F).
  std::sort(out.begin(), out.end());
  return out;
}

// A tree of nested folders, changed step by step: with violations and
// unreadable folders in several places, the walk on the worker pool gives
// exactly the listing, or the error, of the walk on one thread, each time.
TEST(SnapshotEnumerateTest, PoolWalkReportsWhatAOneThreadWalkReports) {
  base::ScopedTempDir dir;
  const std::string root = dir.path();
  // Wide enough that the event folders are listed in runs of several.
  for (int i = 0; i < 300; ++i) {
    const std::string event = "story/event/e" + std::to_string(1000 + i);
    PutFile(root, event + "/event.json", "{}");
    // Every seventh event gets a nested folder. The steps below depend on it: 42 and 49 are
    // multiples of seven, so e1042/audio and e1049/audio exist.
    if (i % 7 == 0) PutFile(root, event + "/audio/take " + std::to_string(i) + ".json", "{}");
  }
  PutFile(root, "story/ledger.json", "{}");
  PutFile(root, "story/.DS_Store/inside/x.json", "{}");
  PutFile(root, "graph/run/a/b/c/deep.json", "{}");
  PutFile(root, "assets/audio/x.wav", "x");
  std::filesystem::create_directories(root + "/assets/empty/folder");

  base::FaultInjectingFileSystem fs;
  // The two unreadable folders lie on either side of the pipe later made in e1042: e1014 must hide
  // it, e1049/audio must not.
  const std::string e1014 = root + "/story/event/e1014";
  const std::string e1049 = root + "/story/event/e1049/audio";
  struct Step {
    const char* name;
    std::function<void()> change;
    std::string want;  // the message, or empty for a listing
  };
  const std::string violation = "tolq: enumerate story snapshot: tolq: invalid story snapshot path ";
  const std::string conform = ": tolq: document does not conform";
  // Each step starts from the tree and faults the earlier ones left. In "a bad name deeper in the
  // same folder", folder "b" sorts before "link.json" and is walked to its end first, so the
  // deeper path wins over the link above it.
  const Step steps[] = {
      {"clean", [] {}, ""},
      {"violations in every top folder",
       [&] {
         ASSERT_EQ(::mkfifo((root + "/assets/audio/pipe").c_str(), 0600), 0);
         ASSERT_EQ(::symlink((root + "/info.json").c_str(), (root + "/graph/run/a/link.json").c_str()), 0);
         ASSERT_EQ(::mkfifo((root + "/story/event/e1042/audio/pipe").c_str(), 0600), 0);
       },
       violation + "story/event/e1042/audio/pipe" + conform},
      {"an unreadable folder after the first violation", [&] { fs.FailOnPath(base::FsOp::kReadDir, e1049, EACCES); },
       violation + "story/event/e1042/audio/pipe" + conform},
      {"an unreadable folder before it", [&] { fs.FailOnPath(base::FsOp::kReadDir, e1014, EACCES); },
       "tolq: enumerate story snapshot: open " + e1014 + ": permission denied"},
      {"readable again",
       [&] {
         // Clears both injected faults. With the pipe in story/ removed as well, story/ is without
         // failures and the link under graph/ becomes the first one.
         fs.Reset();
         std::filesystem::remove(root + "/story/event/e1042/audio/pipe");
       },
       violation + "graph/run/a/link.json" + conform},
      {"a bad name deeper in the same folder", [&] { PutFile(root, "graph/run/a/b/bad\\name.json", "{}"); },
       violation + "graph/run/a/b/bad\\name.json" + conform},
      {"only assets left",
       [&] {
         std::filesystem::remove(root + "/graph/run/a/link.json");
         std::filesystem::remove(root + "/graph/run/a/b/bad\\name.json");
       },
       violation + "assets/audio/pipe" + conform},
      {"clean again", [&] { std::filesystem::remove(root + "/assets/audio/pipe"); }, ""},
  };
  // Both walks run with this file system in place, so they meet the same faults. It is declared
  // after fs and therefore goes out of scope first.
  base::ScopedFileSystemForTesting use(fs);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    // The reference is itself checked against the literal expectation, so that a mistake shared by
    // both walks does not pass as agreement.
    base::Result<std::vector<std::string>> want = OneThreadWalk(root);
    if (step.want.empty()) {
      ASSERT_TRUE(want.ok()) << want.error().message();
    } else {
      ASSERT_FALSE(want.ok());
      ASSERT_EQ(want.error().message(), step.want);
    }
    for (int round = 0; round < 10; ++round) {
      base::Result<std::vector<std::string>> got = listStorySnapshotPaths(base::Background(), root);
      ASSERT_EQ(got.ok(), want.ok());
      if (want.ok()) {
        ASSERT_EQ(*got, *want);
        continue;
      }
      ASSERT_EQ(got.error().message(), want.error().message());
      const SnapshotPathViolation* g = base::As<SnapshotPathViolation>(got.error());
      const SnapshotPathViolation* w = base::As<SnapshotPathViolation>(want.error());
      // Both must agree on whether the error is a violation at all; after that, a non-null w means
      // g can be read too.
      ASSERT_EQ(g == nullptr, w == nullptr);
      if (w != nullptr) {
        ASSERT_EQ(g->path, w->path);
      }
      ASSERT_EQ(base::SysErrorCode(got.error()), base::SysErrorCode(want.error()));
    }
  }
}

// However the root is spelled, a folder's error names it as joining the
// root with its path gives it.
TEST(SnapshotEnumerateTest, FolderErrorsNameTheJoinedPath) {
  base::ScopedTempDir dir;
  const std::string root = dir.path();
  PutFile(root, "story/scene/a/scene.json", "{}");
  base::FaultInjectingFileSystem fs;
  fs.FailOnPath(base::FsOp::kReadDir, root + "/story/scene/a", EACCES);
  base::ScopedFileSystemForTesting use(fs);
  // All the spellings name one directory. Joining root + "//story/.." with "story/scene/a", for
  // example, gives root + "/story/scene/a".
  for (const std::string& spelled : {root, root + "/", root + "/./", root + "//story/..", root + "/story/../."}) {
    base::Result<std::vector<std::string>> got = listStorySnapshotPaths(base::Background(), spelled);
    ASSERT_FALSE(got.ok()) << spelled;
    EXPECT_EQ(got.error().message(), "tolq: enumerate story snapshot: open " +
                                         base::filepath::Join({spelled, "story/scene/a"}) + ": permission denied")
        << spelled;
    // The message check uses Join on its expected side, so this pins down Join's own result: no
    // leftover "." or ".." parts.
    EXPECT_EQ(base::filepath::Join({spelled, "story/scene/a"}), root + "/story/scene/a") << spelled;
  }
}

TEST(SnapshotEnumerateTest, StopsWhenTheContextEnds) {
  base::ScopedTempDir dir;
  PutFile(dir.path(), "story/a.json", "{}");
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Cancelled before the call, so even this small tree must give the context's error instead of a
  // listing.
  cancel();
  EXPECT_TRUE(base::Is(listStorySnapshotPaths(ctx, dir.path()).error(), base::ErrCanceled()));
}

TEST(SnapshotEnumerateTest, NoListingStartsOnceTheContextEndsMidWalk) {
  base::ScopedTempDir dir;
  const std::string root = dir.path();
  constexpr int kEvents = 2000;
  for (int i = 0; i < kEvents; ++i) PutFile(root, "story/event/e" + std::to_string(10000 + i) + "/event.json", "{}");
  base::FaultInjectingFileSystem fs;
  base::ScopedFileSystemForTesting use(fs);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // The first event file visited ends the context: the listings under way
  // finish, and no other starts, in a run of folders or in the queue.
  base::Error err = walkStorySnapshotPaths(ctx, root, [&](const std::string& rel) {
    // The prefix test matters because the two root files are visited first; cancelling on those
    // could end the walk before any event folder is reached. Several workers may call cancel, and
    // more than once.
    if (rel.starts_with("story/event/")) cancel();
  });
  EXPECT_TRUE(base::Is(err, base::ErrCanceled())) << err.message();
  EXPECT_EQ(err.message(), "tolq: enumerate story snapshot: context canceled");
  // A complete walk would need at least one read for each of the 2000 event folders. The bound
  // leaves room for listings already under way when the context ended.
  EXPECT_LT(fs.Calls(base::FsOp::kReadDir), 40);
}

}  // namespace
}  // namespace tolq
