// The watcher on temporary folders: which changes it reports with which
// bits, that a full queue loses nothing while the reader waits, and that
// closing ends the stream.
#include "zarnu-tui/internal/watch/watcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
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

std::unique_ptr<Watcher> started(const std::string& dir, size_t room = 50) {
  base::Result<std::unique_ptr<Watcher>> w = Watcher::New(room);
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

}  // namespace
}  // namespace tui::watch
