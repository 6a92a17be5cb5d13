// A checkpoint after a one-scene change, on two packages alike but for
// 400,000 loose objects in one's ".git/objects" (unreferenced blobs, as a
// long history or a received Git folder leaves them), the other holding
// none. Both set gc.auto to 0, so that Git's own automatic gc does not pack
// the objects away within the first run. The two are checkpointed in
// turn, five times each. Counters, each the median of its five:
// "plain_ms" (no loose objects), "loose_ms" and "ratio" (loose over
// plain), which must stay within 1.3; and "check_plain_ms" and
// "check_loose_ms", the Git folder's link check alone
// (git/folder_links.h) on each.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/child.h"
#include "base/context.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/git/folder_links.h"
#include "tolqprotocol/portability/package_history.h"
#include "tolqprotocol/transaction/commit.h"
#include "tolqprotocol/transaction/first_import.h"
#include "tolqprotocol/transaction/transaction_testing.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kScenes = 60;
constexpr int kLooseObjects = 400000;

// A scene's id, numbered.
std::string SceneID(int n) {
  char digits[48];
  std::snprintf(digits, sizeof digits, "scene_%026d", n);
  return digits;
}

// Runs git with args in dir (input on its standard input); aborts when it
// fails.
void Git(const std::string& dir, const std::vector<std::string>& args, std::optional<std::string> input = {}) {
  base::ChildSpec spec;
  spec.argv = {"git", "-C", dir};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = std::vector<std::string>{"PATH=" + std::string(std::getenv("PATH")), "GIT_CONFIG_NOSYSTEM=1",
                                      "GIT_CONFIG_GLOBAL=/dev/null"};
  spec.input = std::move(input);
  base::ChildRun run;
  if (base::RunChild(base::Background(), spec, &run)) std::abort();
}

std::string SceneText(int scene, int edit) {
  return "{\"slugline\":\"INT. ROOM " + std::to_string(scene) + " - DAY\",\"text\":\"" + std::string(200, 'x') +
         std::to_string(edit) + "\"}\n";
}

// A package of kScenes scenes with its history begun, gc.auto 0.
struct Package {
  std::string root;
  std::map<std::string, std::string> files;
  uint64_t changes = 1;

  explicit Package(const std::string& at) : root(at) {
    files["text.fountain"] = "INT. HALL - DAY\n";
    files["info.json"] = "{\"title\":\"Bench\"}\n";
    for (int i = 0; i < kScenes; ++i) files["story/scene/" + SceneID(i) + "/scene.json"] = SceneText(i, 0);
    fs::create_directories(root);
    if (!tolq::commitInitialStoryData(base::Background(), root, files, {},
                                      tolq::txntest::Template(changes, "import", "2026-01-02T03:04:05Z", "bench"))
             .ok()) {
      std::abort();
    }
    if (!tolq::InitPackageHistory(base::Background(), root, "bench").ok()) std::abort();
    Git(root, {"config", "gc.auto", "0"});
  }

  // One scene changed, then the checkpoint; the checkpoint's time.
  double ChangeAndCheckpoint() {
    ++changes;
    const int scene = static_cast<int>(changes % kScenes);
    files["story/scene/" + SceneID(scene) + "/scene.json"] = SceneText(scene, static_cast<int>(changes));
    if (!tolq::commitExistingStoryDataWithPreparedActionAtBase(
             base::Background(), root, files, {}, std::nullopt, 0, {},
             tolq::txntest::Template(changes, "authoredEdit", "2026-01-02T03:04:05Z", "bench"), nullptr)
             .ok()) {
      std::abort();
    }
    const auto t0 = Clock::now();
    if (!tolq::CheckpointPackage(base::Background(), root, "bench", "bench").ok()) std::abort();
    return std::chrono::duration<double>(Clock::now() - t0).count();
  }

  double CheckSeconds() const {
    const auto t0 = Clock::now();
    if (tolq::checkGitFolderLinks(root)) std::abort();
    return std::chrono::duration<double>(Clock::now() - t0).count();
  }
};

// Writes kLooseObjects blobs into the repository at root as loose objects:
// a pack made by fast-import in a scratch repository, unpacked there.
void AddLooseObjects(const std::string& root, const std::string& scratch) {
  fs::create_directories(scratch);
  Git(scratch, {"init", "-q"});
  std::string stream;
  for (int i = 0; i < kLooseObjects; ++i) {
    const std::string data = "loose object " + std::to_string(i) + "\n";
    stream += "blob\ndata " + std::to_string(data.size()) + "\n" + data + "\n";
  }
  Git(scratch, {"fast-import", "--quiet"}, stream);
  std::string pack;
  for (const auto& e : fs::directory_iterator(scratch + "/.git/objects/pack")) {
    if (e.path().extension() == ".pack") pack = e.path().string();
  }
  if (pack.empty()) std::abort();
  base::ChildSpec spec;
  spec.argv = {"sh", "-c", "git -C \"$1\" unpack-objects -q < \"$2\"", "sh", root, pack};
  if (base::RunChild(base::Background(), spec)) std::abort();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_CheckpointBesideLooseObjects(benchmark::State& state) {
  base::ScopedTempDir dir;
  Package plain(dir.path() + "/plain.tolq");
  Package loose(dir.path() + "/loose.tolq");
  AddLooseObjects(loose.root, dir.path() + "/scratch");
  std::vector<double> plain_s, loose_s, check_plain_s, check_loose_s;
  for (auto _ : state) {
    plain_s.push_back(plain.ChangeAndCheckpoint());
    loose_s.push_back(loose.ChangeAndCheckpoint());
    check_plain_s.push_back(plain.CheckSeconds());
    check_loose_s.push_back(loose.CheckSeconds());
  }
  const double p = Median(plain_s), l = Median(loose_s);
  state.counters["plain_ms"] = p * 1000;
  state.counters["loose_ms"] = l * 1000;
  state.counters["ratio"] = p > 0 ? l / p : 0;
  state.counters["check_plain_ms"] = Median(check_plain_s) * 1000;
  state.counters["check_loose_ms"] = Median(check_loose_s) * 1000;
}
BENCHMARK(BM_CheckpointBesideLooseObjects)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
