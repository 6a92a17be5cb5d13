// A query call of a tool that exits at once (/bin/true) (child environment from the
// custody store, window, output handling) against the base runner starting
// the same program directly; the ratio is reported as a counter.
#include <benchmark/benchmark.h>

#include "base/child.h"
#include "zarnud/internal/childenv/childenv_testing.h"
#include "zarnud/internal/query/runner.h"

namespace zarnud::query {
namespace {

childenv::InstalledStore& store() {
  static auto* s = new childenv::InstalledStore;
  return *s;
}

const char kTool[] = "/bin/true";
double g_floor_ns = 0;

void BM_BaseRunnerFloor(benchmark::State& state) {
  (void)store();
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    base::ChildSpec spec;
    spec.argv = {kTool, "catalog", "list"};
    base::ChildRun run;
    if (base::RunChild(base::Background(), spec, &run)) state.SkipWithError("run failed");
  }
  g_floor_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
               static_cast<double>(state.iterations());
}
BENCHMARK(BM_BaseRunnerFloor)->Iterations(200);

void BM_QueryRun(benchmark::State& state) {
  Runner r(kTool);
  r.SetCustodyStorePath(store().path());
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!r.Run(base::Background(), {"catalog", "list"}).ok()) state.SkipWithError("query failed");
  }
  double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
              static_cast<double>(state.iterations());
  if (g_floor_ns > 0) state.counters["ratio_to_floor"] = ns / g_floor_ns;
}
BENCHMARK(BM_QueryRun)->Iterations(200);

}  // namespace
}  // namespace zarnud::query

BENCHMARK_MAIN();
