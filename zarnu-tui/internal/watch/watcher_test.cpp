// The watcher on temporary folders: which changes it reports with which
// bits, that a full queue loses nothing while the reader waits, that
// closing ends the stream, and which folders a follow rule adds as they
// appear.
#include "zarnu-tui/internal/watch/watcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"

namespace tui::watch {
namespace {

// The next notice within two seconds, on a thread of its own so that a
// missing one fails the test instead of hanging it.
class Reader {
 public:
  explicit Reader(Watcher& w) : w_(w) {}
  std::optional<Notice> Next(std::chrono::milliseconds within = std::chrono::milliseconds(2000)) {
    if (!pending_.valid()) {
      pending_ = std::async(std::launch::async, [this]() -> std::optional<Notice> {
        Notice n;
        if (!w_.Next(&n)) return std::nullopt;
        return n;
      });
    }
    if (pending_.wait_for(base::ScaledBound(within)) != std::future_status::ready) return std::nullopt;
    return pending_.get();
  }
  ~Reader() {
    w_.Close();
    if (pending_.valid()) pending_.wait();
  }

 private:
  Watcher& w_;
  std::future<std::optional<Notice>> pending_;
};

std::unique_ptr<Watcher> started(const std::string& dir, size_t room = 50, FollowRule follow = nullptr,
                                 size_t max_folders = kMaxWatchedFolders) {
  base::Result<std::unique_ptr<Watcher>> w = Watcher::New(room, std::move(follow), max_folders);
  EXPECT_TRUE(w.ok()) << (w.ok() ? "" : w.error().message());
  if (!w.ok()) return nullptr;
  EXPECT_FALSE((*w)->Add(dir));
  return std::move(*w);
}

TEST(WatcherTest, ChangesAndTheirBits) {
  base::ScopedTempDir dir;
  std::unique_ptr<Watcher> w = started(dir.path());
  ASSERT_TRUE(w);
  Reader r(*w);
  const std::string file = dir.path() + "/scene.json";
  const std::string moved = dir.path() + "/scene-2.json";
  struct Step {
    const char* what;
    std::function<void()> act;
    std::string path;
    uint32_t op;
  };
  const std::vector<Step> steps = {
      {"create", [&] { std::ofstream(file).flush(); }, file, kCreate},
      {"write", [&] { std::ofstream(file, std::ios::app) << "x"; }, file, kWrite},
      {"mode", [&] { chmod(file.c_str(), 0600); }, file, kChmod},
      {"rename away", [&] { std::rename(file.c_str(), moved.c_str()); }, file, kRename},
      {"rename in", [] {}, moved, kCreate},
      {"remove", [&] { std::remove(moved.c_str()); }, moved, kRemove},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    std::optional<Notice> n = r.Next();
    ASSERT_TRUE(n);
    EXPECT_FALSE(n->err);
    EXPECT_EQ(n->event.path, step.path);
    EXPECT_EQ(n->event.op, step.op);
  }
}

TEST(WatcherTest, OnlyTheFolderItselfNotDeeperOnes) {
  base::ScopedTempDir dir;
  std::unique_ptr<Watcher> w = started(dir.path());
  ASSERT_TRUE(w);
  Reader r(*w);
  ASSERT_EQ(mkdir((dir.path() + "/later").c_str(), 0755), 0);
  std::optional<Notice> n = r.Next();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->event.path, dir.path() + "/later");
  std::ofstream(dir.path() + "/later/deep.json").flush();
  std::ofstream(dir.path() + "/top.json").flush();
  n = r.Next();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->event.path, dir.path() + "/top.json") << "a folder made after Add is not watched";
}

TEST(WatcherTest, AFullQueueHoldsTheReaderBackAndLosesNothing) {
  base::ScopedTempDir dir;
  std::unique_ptr<Watcher> w = started(dir.path(), 2);
  ASSERT_TRUE(w);
  for (int i = 0; i < 8; ++i) std::ofstream(dir.path() + "/f" + std::to_string(i)).flush();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Reader r(*w);
  for (int i = 0; i < 8; ++i) {
    std::optional<Notice> n = r.Next();
    ASSERT_TRUE(n) << i;
    EXPECT_EQ(n->event.path, dir.path() + "/f" + std::to_string(i));
  }
}

TEST(WatcherTest, ClosingEndsTheStreamAndAddFailsForAMissingFolder) {
  base::ScopedTempDir dir;
  std::unique_ptr<Watcher> w = started(dir.path());
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->Add(dir.path() + "/missing"));
  std::future<bool> next = std::async(std::launch::async, [&] {
    Notice n;
    return w->Next(&n);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  w->Close();
  ASSERT_EQ(next.wait_for(base::ScaledBound(std::chrono::seconds(2))), std::future_status::ready);
  EXPECT_FALSE(next.get());
  w->Close();  // again: nothing happens
  Notice n;
  EXPECT_FALSE(w->Next(&n));
}

// The notices up to the first event at path, which it ends with; fails the
// test when none comes.
std::vector<Notice> through(Reader& r, const std::string& path) {
  std::vector<Notice> seen;
  while (std::optional<Notice> n = r.Next()) {
    seen.push_back(*n);
    if (!n->err && n->event.path == path) return seen;
  }
  std::string got;
  for (const Notice& n : seen) got += "\n" + (n.err ? n.err.message() : n.event.path);
  ADD_FAILURE() << "no event at " << path << "; seen:" << got;
  return seen;
}

// Writes a file at path (a create, then a write).
void write(const std::string& path) { std::ofstream(path) << "{}"; }

// Whether seen holds an event below dir.
bool anyEventUnder(const std::vector<Notice>& seen, const std::string& dir) {
  for (const Notice& n : seen) {
    if (!n.err && n.event.path.starts_with(dir + "/")) return true;
  }
  return false;
}

// The rule of these tests: "a" inside the root and every folder below it.
FollowRule belowA(const std::string& root) {
  return [a = root + "/a"](const std::string& path) { return path == a || path.starts_with(a + "/"); };
}

TEST(WatcherTest, AFollowRuleWatchesTheFoldersItTakesFromTheirArrival) {
  base::ScopedTempDir dir, outside;
  const std::string root = dir.path(), a = root + "/a";
  std::filesystem::create_directories(a + "/there");
  std::unique_ptr<Watcher> w = started(root, 50, belowA(root));
  ASSERT_TRUE(w);
  Reader r(*w);

  // A folder there at the start.
  write(a + "/there/s.json");
  through(r, a + "/there/s.json");

  // Folders made at once, the inner one before the outer one could be
  // watched: by the outer one's notice, both are.
  std::filesystem::create_directories(a + "/scene/scene_1");
  through(r, a + "/scene");
  write(a + "/scene/scene_1/scene.json");
  through(r, a + "/scene/scene_1/scene.json");

  // A tree moved in.
  std::filesystem::create_directories(outside.path() + "/tree/deep");
  std::filesystem::rename(outside.path() + "/tree", a + "/tree");
  through(r, a + "/tree");
  write(a + "/tree/deep/t.json");
  through(r, a + "/tree/deep/t.json");

  // Not followed: a folder the rule does not take, a link to a folder out of
  // the root, and a folder moved away (the rename itself is reported).
  std::filesystem::create_directories(root + "/media");
  write(root + "/media/m.json");
  std::filesystem::create_directory_symlink(outside.path(), a + "/link");
  write(outside.path() + "/o.json");
  std::filesystem::rename(a + "/there", outside.path() + "/there");
  write(outside.path() + "/there/gone.json");
  write(a + "/sentinel.json");
  const std::vector<Notice> seen = through(r, a + "/sentinel.json");
  EXPECT_FALSE(anyEventUnder(seen, root + "/media"));
  EXPECT_FALSE(anyEventUnder(seen, a + "/link"));
  EXPECT_FALSE(anyEventUnder(seen, outside.path()));
  EXPECT_FALSE(anyEventUnder(seen, a + "/there/gone.json"));
  int renamed_away = 0;
  for (const Notice& n : seen) renamed_away += n.event.path == a + "/there" && (n.event.op & kRename) ? 1 : 0;
  EXPECT_EQ(renamed_away, 1);
}

TEST(WatcherTest, FollowedFoldersAreBoundedAndEachCountsOnce) {
  base::ScopedTempDir dir;
  const std::string root = dir.path(), a = root + "/a";
  std::unique_ptr<Watcher> w = started(root, 50, belowA(root), 3);
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->Add(root)) << "the root again is the one folder it was";
  Reader r(*w);
  std::filesystem::create_directories(a + "/one");
  through(r, a);
  write(a + "/one/1.json");
  through(r, a + "/one/1.json");

  std::filesystem::create_directories(a + "/two");
  std::vector<Notice> seen = through(r, a + "/two");
  bool refused = false;
  for (const Notice& n : seen) {
    if (n.err) refused = n.err.message() == "watch: " + a + "/two is not watched: the watch holds 3 folders already";
  }
  EXPECT_TRUE(refused);
  write(a + "/two/2.json");
  write(a + "/one/sentinel.json");
  seen = through(r, a + "/one/sentinel.json");
  EXPECT_FALSE(anyEventUnder(seen, a + "/two/2.json"));
}

}  // namespace
}  // namespace tui::watch
