// QueryCharacters on the sample screenplay's package, imported by the built
// zarnu-tools, beside its floor measured in the same run: ReadModel alone,
// which the query cannot do without. Counters: "ratio" (the query over the
// floor; the target is at most 1.2) and "floor_ms".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base/benchtime_testing.h"
#include "base/child.h"
#include "base/context.h"
#include "tolqprotocol/library.h"
#include "tolqprotocol/readmodel/read_model.h"
#include "zarnu-tui/internal/tolq/reader.h"

namespace {

using Clock = std::chrono::steady_clock;

// Being noreturn, it lets callers read a result straight after the check, without an else branch.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "reader_bench: %s\n", what.c_str());
  std::abort();
}

// The sample's package, made once.
const std::string& samplePackage() {
  // A function-local static runs its initialiser on the first call only. The string is left
  // undeleted on purpose of lifetime: the reference stays valid until the process ends.
  static const std::string* pkg = [] {
    tolq::InitLibrary();
    std::string dir = benchtest::TempDirRemovedAtExit("/tmp/tui-reader-bench-XXXXXX");
    auto* path = new std::string(dir + "/sample.tolq");
    base::ChildSpec spec;
    spec.argv = {
        ZARNU_TOOLS_BINARY, "parser", "parse",
        "--output",         *path,    std::string(ZARNU_SOURCE_DIR) + "/samples/the-kestrel-frequency.fountain"};
    spec.env = std::vector<std::string>{"HOME=" + dir, "PATH=/usr/bin:/bin"};
    base::ChildRun run;
    if (base::Error err = base::RunChild(base::Background(), spec, &run)) fail(err.message() + ": " + run.err_tail);
    return path;
  }();
  return *pkg;
}

void BM_QueryCharactersOnTheSample(benchmark::State& state) {
  // Fetched before the loop, so the import by the child process falls outside both measured spans.
  const std::string& pkg = samplePackage();
  const base::Context ctx = base::Background();
  tui::tolq::Reader reader;
  double total = 0, floor = 0;
  for (auto _ : state) {
    // Floor and query run back to back in each iteration, so a slow spell of the machine tends to
    // weigh on both. The results are checked only after t2, which keeps the checks out of either
    // span.
    auto t0 = Clock::now();
    base::Result<tolq::Model> model = tolq::ReadModel(ctx, pkg);
    auto t1 = Clock::now();
    base::Result<std::vector<tui::domain::CharacterSummary>> rows = reader.QueryCharacters(ctx, pkg);
    auto t2 = Clock::now();
    if (!model.ok()) fail(model.error().message());
    if (!rows.ok()) fail(rows.error().message());
    if (rows->size() != model->characters.size() || rows->empty()) fail("unexpected rows");
    benchmark::DoNotOptimize(rows->data());
    const double took = std::chrono::duration<double>(t2 - t1).count();
    floor += std::chrono::duration<double>(t1 - t0).count();
    total += took;
    // With manual time the benchmark reports just this value, the query without its floor.
    state.SetIterationTime(took);
  }
  // Seconds summed, then averaged and turned into milliseconds: 0.5 s over 50 iterations gives 10.
  state.counters["floor_ms"] = floor / static_cast<double>(state.iterations()) * 1000;
  // A ratio of sums, so the iteration count cancels out: 0.55 s over 0.5 s gives 1.1.
  state.counters["ratio"] = total / floor;
}
BENCHMARK(BM_QueryCharactersOnTheSample)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
