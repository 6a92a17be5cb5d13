// Two figures of an undo or a restore by Git.
//
// An undo of a package whose history holds N info edits, once with a copy
// of a scene document at another path (bytes that history keeps as a blob,
// at a path no snapshot committed, so that the undo must look through every
// snapshot in history/ before it keeps the file) and once without. The
// floor, measured in the same run on the same package, is the least work
// that look needs: one read of every file under the snapshot stores of
// history/. Counters, each the median of the runs: "plain_ms" (the undo
// without the copy), "extra_ms" (what the copy adds), "floor_ms" and
// "ratio" (extra over floor), which must not grow with N.
//
// A restore of the first of two checkpoints of a package of N scenes, the
// second of which changed every tenth scene and added as many new ones.
// The floor, measured in the same run on a copy of the same state, is the
// least work the restore needs: Git's own checkout of that commit, then
// the removal of the scenes the commit lacks (one unlink and one rmdir
// each, and one sync of their folder). Counters, each the median of the
// runs: "git_ms" (the checkout alone), "floor_ms", "restore_ms", "ratio"
// (restore over floor), "ratio_to_git" (restore over the checkout alone),
// and "extra_us_per_scene" (what the restore adds to the floor, per
// scene), which must not grow with N.
//
// A restore of the last but one of N checkpoints of a package of 60
// scenes, each checkpoint a change of six of them, history/'s blobs kept
// in Git LFS as the daemon keeps them: the story stays the same size and
// the history grows with N. The peer, measured in the same run on a copy
// in the same state, is Git's own checkout of that commit. Counters, each
// the median of the runs: "history_files", "git_ms", "restore_ms" and
// "ratio_to_git" (restore over the checkout), which must stay within 1.5
// as N grows.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "base/child.h"
#include "base/context.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/transaction/commit.h"
#include "tolqprotocol/transaction/first_import.h"
#include "tolqprotocol/transaction/story_rewind.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string ID(const char* prefix, uint64_t n) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%026llu", static_cast<unsigned long long>(n));
  return std::string(prefix) + digits;
}

tolq::LedgerChange Template(uint64_t n, const char* kind) {
  tolq::LedgerChange c;
  c.id = ID("change_", n);
  c.at = "2026-01-02T03:04:05Z";
  c.kind = kind;
  c.actor = "bench";
  return c;
}

// What git with args in dir writes on its standard output; aborts when it
// fails.
std::string Git(const std::string& dir, const std::vector<std::string>& args) {
  base::ChildSpec spec;
  spec.argv = {"git", "-C", dir};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = std::vector<std::string>{"PATH=" + std::string(std::getenv("PATH")),
                                      "GIT_CONFIG_NOSYSTEM=1",
                                      "GIT_CONFIG_GLOBAL=/dev/null",
                                      "GIT_AUTHOR_NAME=bench",
                                      "GIT_AUTHOR_EMAIL=bench@example.com",
                                      "GIT_COMMITTER_NAME=bench",
                                      "GIT_COMMITTER_EMAIL=bench@example.com"};
  base::ChildRun run;
  if (base::RunChild(base::Background(), spec, &run)) std::abort();
  while (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
  return run.out;
}

// A copy of the folder from at to, as `cp -a` makes it.
void CopyFolder(const std::string& from, const std::string& to) {
  fs::remove_all(to);
  base::ChildSpec cp;
  cp.argv = {"cp", "-a", from, to};
  if (base::RunChild(base::Background(), cp)) std::abort();
}

// A package of 60 scenes checkpointed at its import, then edited n times.
struct EditedPackage {
  base::ScopedTempDir dir;
  std::string root;
  std::string scene;  // a scene document's path

  explicit EditedPackage(int n) : root(dir.path() + "/story.tolq") {
    std::map<std::string, std::string> files;
    files["text.fountain"] = "INT. HALL - DAY\n";
    files["info.json"] = "{\"title\":\"Bench\"}\n";
    for (int i = 0; i < 60; ++i) {
      files["story/scene/" + ID("scene_", i) + "/scene.json"] =
          "{\"slugline\":\"INT. ROOM " + std::to_string(i) + " - DAY\",\"text\":\"" + std::string(200, 'x') + "\"}\n";
    }
    scene = "story/scene/" + ID("scene_", 7) + "/scene.json";
    fs::create_directories(root);
    if (!tolq::commitInitialStoryData(base::Background(), root, files, {}, Template(1, "import")).ok()) std::abort();
    Git(root, {"init", "-q"});
    Git(root, {"add", "-A"});
    Git(root, {"commit", "-q", "-m", "import"});
    for (int i = 0; i < n; ++i) {
      files["info.json"] = "{\"title\":\"Bench " + std::to_string(i) + "\"}\n";
      if (!tolq::commitExistingStoryDataWithPreparedActionAtBase(base::Background(), root, files, {}, std::nullopt, 0,
                                                                 {}, Template(2 + i, "authoredEdit"), nullptr)
               .ok()) {
        std::abort();
      }
    }
  }
};

// One undo of a copy of pkg, with or without the copied scene; its time.
double UndoSeconds(const EditedPackage& pkg, bool with_copy) {
  const std::string copy = pkg.dir.path() + "/undone.tolq";
  CopyFolder(pkg.root, copy);
  if (with_copy) {
    fs::create_directories(copy + "/story/scene/" + ID("scene_", 999));
    fs::copy_file(copy + "/" + pkg.scene, copy + "/story/scene/" + ID("scene_", 999) + "/scene.json");
  }
  const auto t0 = Clock::now();
  if (tolq::RewindStory(base::Background(), copy, {tolq::StoryRewindKind::kUndo, "", ""})) std::abort();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// One read of every file under the snapshot stores of history/.
double FloorSeconds(const std::string& root) {
  const auto t0 = Clock::now();
  char buffer[65536];
  for (const char* store : {"history/snapshots", "history/snapshot-deltas"}) {
    if (!fs::exists(root + "/" + store)) continue;
    for (const auto& e : fs::recursive_directory_iterator(root + "/" + store)) {
      if (!e.is_regular_file()) continue;
      const int fd = ::open(e.path().c_str(), O_RDONLY);
      if (fd < 0) std::abort();
      while (::read(fd, buffer, sizeof buffer) > 0) {
      }
      ::close(fd);
    }
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The middle value of v (the upper of the two middle ones).
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_UndoBesideACopiedStoryFile(benchmark::State& state) {
  EditedPackage pkg(static_cast<int>(state.range(0)));
  std::vector<double> plain, extra, floor;
  for (auto _ : state) {
    const double without = UndoSeconds(pkg, false);
    const double with = UndoSeconds(pkg, true);
    plain.push_back(without);
    extra.push_back(with - without);
    floor.push_back(FloorSeconds(pkg.root));
    state.SetIterationTime(with);
  }
  const double e = Median(extra), f = Median(floor);
  state.counters["plain_ms"] = Median(plain) * 1000;
  state.counters["extra_ms"] = e * 1000;
  state.counters["floor_ms"] = f * 1000;
  state.counters["ratio"] = f > 0 ? e / f : 0;
}

BENCHMARK(BM_UndoBesideACopiedStoryFile)
    ->Arg(320)
    ->Arg(1280)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// A scene document of n scenes' script, changed when edited.
std::string SceneBytes(int i, bool edited) {
  return "{\"slugline\":\"INT. ROOM " + std::to_string(i) + " - DAY\",\"text\":\"" +
         std::string(edited ? 240 : 200, 'x') + "\"}\n";
}

// A package of n scenes checkpointed at its import (first), then with
// every tenth scene changed and as many added, checkpointed again.
struct TwoCheckpoints {
  base::ScopedTempDir dir;
  std::string root;
  std::string first;
  std::vector<std::string> added;  // the scene folders first lacks, below root

  explicit TwoCheckpoints(int n) : root(dir.path() + "/story.tolq") {
    std::map<std::string, std::string> files;
    files["text.fountain"] = "INT. HALL - DAY\n";
    files["info.json"] = "{\"title\":\"Bench\"}\n";
    for (int i = 0; i < n; ++i) files["story/scene/" + ID("scene_", i) + "/scene.json"] = SceneBytes(i, false);
    fs::create_directories(root);
    if (!tolq::commitInitialStoryData(base::Background(), root, files, {}, Template(1, "import")).ok()) std::abort();
    Git(root, {"init", "-q"});
    Git(root, {"add", "-A"});
    Git(root, {"commit", "-q", "-m", "first"});
    first = Git(root, {"rev-parse", "HEAD"});
    for (int i = 0; i < n; i += 10) files["story/scene/" + ID("scene_", i) + "/scene.json"] = SceneBytes(i, true);
    for (int i = n; i < n + n / 10; ++i) {
      added.push_back("story/scene/" + ID("scene_", i));
      files[added.back() + "/scene.json"] = SceneBytes(i, false);
    }
    base::Result<tolq::LedgerChange> later = tolq::commitExistingStoryDataWithPreparedActionAtBase(
        base::Background(), root, files, {}, std::nullopt, 0, {}, Template(2, "authoredEdit"), nullptr);
    if (!later.ok()) {
      std::fprintf(stderr, "%s\n", later.error().message().c_str());
      std::abort();
    }
    Git(root, {"add", "-A"});
    Git(root, {"commit", "-q", "-m", "later"});
  }
};

// The removal the restore of first needs beside Git's checkout: each added
// scene's file and folder, then one sync of the folder that held them.
void RemoveAdded(const TwoCheckpoints& pkg, const std::string& copy) {
  for (const std::string& folder : pkg.added) {
    if (::unlink((copy + "/" + folder + "/scene.json").c_str()) != 0) std::abort();
    if (::rmdir((copy + "/" + folder).c_str()) != 0) std::abort();
  }
  const int fd = ::open((copy + "/story/scene").c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0 || ::fsync(fd) != 0) std::abort();
  ::close(fd);
}

// The times of one run on a fresh copy of pkg, its index refreshed first,
// untimed, as a package that was never copied has it.
struct RestoreRun {
  double git = 0;      // Git's checkout alone
  double floor = 0;    // Git's checkout and RemoveAdded
  double restore = 0;  // RewindStory's restore, on a copy of its own
};

RestoreRun RunRestore(const TwoCheckpoints& pkg) {
  RestoreRun run;
  const std::string copy = pkg.dir.path() + "/restored.tolq";
  CopyFolder(pkg.root, copy);
  Git(copy, {"update-index", "-q", "--refresh"});
  auto t0 = Clock::now();
  Git(copy, {"checkout", pkg.first, "--", "."});
  run.git = std::chrono::duration<double>(Clock::now() - t0).count();
  RemoveAdded(pkg, copy);
  run.floor = std::chrono::duration<double>(Clock::now() - t0).count();
  CopyFolder(pkg.root, copy);
  Git(copy, {"update-index", "-q", "--refresh"});
  t0 = Clock::now();
  if (tolq::RewindStory(base::Background(), copy, {tolq::StoryRewindKind::kRestore, pkg.first, "first"})) {
    std::abort();
  }
  run.restore = std::chrono::duration<double>(Clock::now() - t0).count();
  return run;
}

void BM_RestoreBesideGitsOwnCheckout(benchmark::State& state) {
  const int scenes = static_cast<int>(state.range(0));
  TwoCheckpoints pkg(scenes);
  std::vector<double> git, floor, restore;
  for (auto _ : state) {
    const RestoreRun run = RunRestore(pkg);
    git.push_back(run.git);
    floor.push_back(run.floor);
    restore.push_back(run.restore);
    state.SetIterationTime(run.restore);
  }
  const double g = Median(git), f = Median(floor), r = Median(restore);
  state.counters["git_ms"] = g * 1000;
  state.counters["floor_ms"] = f * 1000;
  state.counters["restore_ms"] = r * 1000;
  state.counters["ratio"] = f > 0 ? r / f : 0;
  state.counters["ratio_to_git"] = g > 0 ? r / g : 0;
  state.counters["extra_us_per_scene"] = (r - f) / scenes * 1e6;
}

BENCHMARK(BM_RestoreBesideGitsOwnCheckout)
    ->Arg(650)
    ->Arg(2600)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// A package of 60 scenes whose history Git LFS keeps, checkpointed at its
// import and after each of n changes of six scenes.
struct GrownHistory {
  base::ScopedTempDir dir;
  std::string root;
  std::string previous;  // the last but one checkpoint
  size_t history_files = 0;

  explicit GrownHistory(int n) : root(dir.path() + "/story.tolq") {
    std::map<std::string, std::string> files;
    files["text.fountain"] = "INT. HALL - DAY\n";
    files["info.json"] = "{\"title\":\"Bench\"}\n";
    for (int i = 0; i < 60; ++i) files["story/scene/" + ID("scene_", i) + "/scene.json"] = SceneBytes(i, false);
    fs::create_directories(root);
    if (!tolq::commitInitialStoryData(base::Background(), root, files, {}, Template(1, "import")).ok()) std::abort();
    std::ofstream(root + "/.gitattributes") << "history/blobs/** filter=lfs diff=lfs merge=lfs -text\n";
    Git(root, {"init", "-q"});
    Git(root, {"lfs", "install", "--local"});
    Git(root, {"add", "-A"});
    Git(root, {"commit", "-q", "-m", "import"});
    for (int k = 0; k < n; ++k) {
      for (int j = 0; j < 6; ++j) {
        const int i = (k * 6 + j) % 60;
        files["story/scene/" + ID("scene_", i) + "/scene.json"] =
            "{\"slugline\":\"INT. ROOM " + std::to_string(i) + " - DAY\",\"take\":" + std::to_string(k) + "}\n";
      }
      if (!tolq::commitExistingStoryDataWithPreparedActionAtBase(base::Background(), root, files, {}, std::nullopt, 0,
                                                                 {}, Template(2 + k, "authoredEdit"), nullptr)
               .ok()) {
        std::abort();
      }
      if (k + 1 == n) previous = Git(root, {"rev-parse", "HEAD"});
      Git(root, {"add", "-A"});
      Git(root, {"commit", "-q", "-m", "change " + std::to_string(k)});
    }
    for (const auto& e : fs::recursive_directory_iterator(root + "/history")) history_files += e.is_regular_file();
  }
};

void BM_RestoreAsTheHistoryGrows(benchmark::State& state) {
  GrownHistory pkg(static_cast<int>(state.range(0)));
  std::vector<double> git, restore;
  const std::string copy = pkg.dir.path() + "/restored.tolq";
  for (auto _ : state) {
    CopyFolder(pkg.root, copy);
    Git(copy, {"update-index", "-q", "--refresh"});
    auto t0 = Clock::now();
    Git(copy, {"checkout", pkg.previous, "--", "."});
    git.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    CopyFolder(pkg.root, copy);
    Git(copy, {"update-index", "-q", "--refresh"});
    t0 = Clock::now();
    if (tolq::RewindStory(base::Background(), copy, {tolq::StoryRewindKind::kRestore, pkg.previous, "previous"})) {
      std::abort();
    }
    restore.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    state.SetIterationTime(restore.back());
  }
  const double g = Median(git), r = Median(restore);
  state.counters["history_files"] = static_cast<double>(pkg.history_files);
  state.counters["git_ms"] = g * 1000;
  state.counters["restore_ms"] = r * 1000;
  state.counters["ratio_to_git"] = g > 0 ? r / g : 0;
}

BENCHMARK(BM_RestoreAsTheHistoryGrows)
    ->Arg(40)
    ->Arg(160)
    ->Arg(640)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
