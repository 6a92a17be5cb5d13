// SceneStage1Digests of the rooms package (100 and 300 scenes, 5,000
// appearances), beside a floor measured in the same run: one snapshot alone
// (the five reads and the second change read). The digests take one
// snapshot and index it once, so no scene's block walks the package again
// and the ratio stays near 1 whatever the number of scenes.
// Counters: "ratio" (the digests over their floor) and "floor_ms".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "tolqprotocol/stageone/rooms_testing.h"
#include "zarnu-tools/code/src/bot/stage1/context.h"
#include "zarnu-tools/code/src/bot/stage1/snapshot.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tools::bot::stage1;

[[noreturn]] void Fail(const base::Error& err) {
  std::fprintf(stderr, "context_bench: %s\n", err.message().c_str());
  std::abort();
}

void BM_SceneStage1Digests(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  stageonetest::RoomsPackage pkg(n);
  const base::ScopedTempDir& dir = pkg.dir;
  double total = 0, floor = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    auto f0 = Clock::now();
    base::Result<std::shared_ptr<const SceneStage1Snapshot>> snap =
        defaultStage1Reads().snapshot(base::Background(), dir.path());
    floor += std::chrono::duration<double>(Clock::now() - f0).count();
    if (!snap.ok()) Fail(snap.error());
    benchmark::DoNotOptimize(snap);
    auto t0 = Clock::now();
    base::Result<std::map<std::string, std::string>> digests = SceneStage1Digests(base::Background(), dir.path());
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!digests.ok()) Fail(digests.error());
    if (digests->size() != static_cast<size_t>(n)) {
      std::fprintf(stderr, "context_bench: %zu digests for %d scenes\n", digests->size(), n);
      std::abort();
    }
    state.SetIterationTime(took);
    total += took;
    ++runs;
  }
  state.counters["floor_ms"] = floor / static_cast<double>(runs) * 1000;
  state.counters["ratio"] = total / floor;
}

BENCHMARK(BM_SceneStage1Digests)->Arg(100)->Arg(300)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
