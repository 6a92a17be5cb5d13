// The scene rows of the sample screenplay's package (imported by the built
// zarnu-tools) beside the read model of the same package, measured in the
// same run: the rows add the take listings, the analysis reads and the
// reference reads to one model read. Counters: "ratio" (Scenes over
// ReadModel, which the rows must keep within 2) and "model_ms".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base/benchtime_testing.h"
#include "base/context.h"
#include "tolqprotocol/readmodel/read_model.h"
#include "zarnud/internal/tolqdata/rows.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const base::Error& err) {
  std::fprintf(stderr, "tolqdata_bench: %s\n", err.message().c_str());
  std::abort();
}

const std::string& SamplePackage() {
  static const std::string* root = [] {
    tolqdatatest::BindTypes();
    const std::string dir = benchtest::TempDirRemovedAtExit("/tmp/tolqdata-bench-XXXXXX");
    base::Result<std::string> r = tolqdatatest::ImportSample(dir);
    if (!r.ok()) Fail(r.error());
    return new std::string(*r);
  }();
  return *root;
}

double secondsOf(const std::function<void()>& f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_ScenesOverReadModel(benchmark::State& state) {
  const std::string& root = SamplePackage();
  const base::Context ctx = base::Background();
  double rows = 0, model = 0;
  for (auto _ : state) {
    model += secondsOf([&] {
      base::Result<tolq::Model> m = tolq::ReadModel(ctx, root);
      if (!m.ok()) Fail(m.error());
      benchmark::DoNotOptimize(m->scenes.data());
    });
    const double took = secondsOf([&] {
      base::Result<std::vector<zarnud::tolqdata::Scene>> s = zarnud::tolqdata::Scenes(ctx, root);
      if (!s.ok()) Fail(s.error());
      if (s->size() != 26) Fail(base::Error::New("the sample has 26 scenes"));
      benchmark::DoNotOptimize(s->data());
    });
    state.SetIterationTime(took);
    rows += took;
  }
  state.counters["model_ms"] = model / static_cast<double>(state.iterations()) * 1000;
  state.counters["ratio"] = rows / model;
}
BENCHMARK(BM_ScenesOverReadModel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
