// StateDigest of a package of 300 scenes (1,500 events) and 80 characters
// beside a floor measured in the same run: reading and hashing the same
// files alone, from a list made beforehand, and hashing the joined lines.
// Counters: "ratio" (StateDigest over its floor, to stay within 2) and
// "floor_ms".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "base/fileio.h"
#include "base/sha256.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/graphrun/state_digest.h"
#include "tolqprotocol/readmodel/readmodel_testing.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "state_digest_bench: %s\n", what.c_str());
  std::abort();
}

struct BenchPackage {
  base::ScopedTempDir dir;
  std::vector<std::string> files;  // relative to story/, sorted
  BenchPackage() {
    readmodeltest::BindTypes();
    readmodeltest::Story s = readmodeltest::MakeLargeStory(300, 80);
    readmodeltest::WriteFiles(dir.path(), s.files);
    for (const auto& [path, bytes] : s.files) {
      if (path.starts_with("story/")) files.push_back(path.substr(6));
    }
    std::sort(files.begin(), files.end());
  }
};

// Reads and hashes the listed files and the joined lines, and nothing more.
double FloorSeconds(const BenchPackage& pkg) {
  auto t0 = Clock::now();
  std::string text;
  for (const std::string& rel : pkg.files) {
    base::Result<std::string> data = base::ReadFile(pkg.dir.path() + "/story/" + rel);
    if (!data.ok()) Fail(data.error().message());
    if (!text.empty()) text += '\n';
    text += rel + ":" + base::Sha256Hex(*data);
  }
  benchmark::DoNotOptimize(base::Sha256Hex(text));
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_StateDigest(benchmark::State& state) {
  static BenchPackage* pkg = new BenchPackage();
  double total = 0, floor = 0;
  for (auto _ : state) {
    floor += FloorSeconds(*pkg);
    auto t0 = Clock::now();
    base::Result<std::string> d = tolq::StateDigest(pkg->dir.path());
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!d.ok()) Fail(d.error().message());
    state.SetIterationTime(took);
    total += took;
  }
  state.counters["floor_ms"] = floor / static_cast<double>(state.iterations()) * 1000;
  state.counters["ratio"] = total / floor;
}
BENCHMARK(BM_StateDigest)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
