// Enumeration of the served story files.
#include "tolqprotocol/history/snapshot_enumerate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "base/tempdir_testing.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/history_testing.h"

namespace tolq {
namespace {

using historytest::PutFile;

TEST(SnapshotEnumerateTest, ListsServedFilesInByteOrder) {
  base::ScopedTempDir dir;
  const std::string root = dir.path();
  auto empty = listStorySnapshotPaths(base::Background(), root);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, (std::vector<std::string>{"info.json", "text.fountain"}));

  PutFile(root, "story/scene/s/scene.json", "{}");
  PutFile(root, "story/ledger.json", "{}");
  PutFile(root, "story/.DS_Store", "x");
  PutFile(root, "story/scene/._scene.json", "x");
  PutFile(root, "graph/._hidden/anything/at all", "x");  // a clutter directory and what is in it
  PutFile(root, "assets/Z.png", "x");
  PutFile(root, "assets/a.png", "x");
  PutFile(root, "media.json", "{}");
  PutFile(root, "history/blobs/sha256/ab", "x");
  std::filesystem::create_directories(root + "/graph/empty");
  auto paths = listStorySnapshotPaths(base::Background(), root);
  ASSERT_TRUE(paths.ok()) << paths.error().message();
  EXPECT_EQ(*paths, (std::vector<std::string>{"assets/Z.png", "assets/a.png", "info.json", "story/scene/s/scene.json",
                                              "text.fountain"}));
}

TEST(SnapshotEnumerateTest, ViolationsNameThePath) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* path;
  };
  const Case cases[] = {
      {"link under graph",
       [](const std::string& root) {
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
         std::filesystem::create_directories(root + "/real");
         ASSERT_EQ(::symlink((root + "/real").c_str(), (root + "/story").c_str()), 0);
       },
       "story"},
      {"pipe",
       [](const std::string& root) {
         std::filesystem::create_directories(root + "/story");
         ASSERT_EQ(::mkfifo((root + "/story/pipe").c_str(), 0600), 0);
       },
       "story/pipe"},
      {"backslash", [](const std::string& root) { PutFile(root, "assets/a\\b.png", "x"); }, "assets/a\\b.png"},
  };
  for (const Case& c : cases) {
    base::ScopedTempDir dir;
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
    const std::string path = "story/event/e" + std::to_string(1000 + i) + "/event.json";
    PutFile(root, path, "{}");
    want.push_back(path);
  }
  PutFile(root, "story/event/e1050/audio/take.json", "{}");
  want.push_back("story/event/e1050/audio/take.json");
  std::sort(want.begin(), want.end());
  auto paths = listStorySnapshotPaths(base::Background(), root);
  ASSERT_TRUE(paths.ok()) << paths.error().message();
  EXPECT_EQ(*paths, want);

  // Two violations: the one in the earlier folder is reported.
  ASSERT_EQ(::mkfifo((root + "/story/event/e1080/pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((root + "/info.json").c_str(), (root + "/story/event/e1020/link.json").c_str()), 0);
  auto bad = listStorySnapshotPaths(base::Background(), root);
  ASSERT_FALSE(bad.ok());
  const SnapshotPathViolation* v = base::As<SnapshotPathViolation>(bad.error());
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->path, "story/event/e1020/link.json");
}

TEST(SnapshotEnumerateTest, StopsWhenTheContextEnds) {
  base::ScopedTempDir dir;
  PutFile(dir.path(), "story/a.json", "{}");
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  EXPECT_TRUE(base::Is(listStorySnapshotPaths(ctx, dir.path()).error(), base::ErrCanceled()));
}

}  // namespace
}  // namespace tolq
