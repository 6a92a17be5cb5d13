// 100 entity binds on a package whose ledger holds 20,000 records, landed
// as one batched run beside the same 100 decisions committed one by one,
// in the same run: the batch pays one lock, one ledger read and write, one
// intent and one publication instead of 100 of each. Reported: the batch's
// time (the benchmark's time), the one-by-one time and their ratio, which
// should stay at or below 0.25.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "base/tempdir_testing.h"
#include "tolqprotocol/decision/entity_verdict.h"
#include "tolqprotocol/decisionrun/decision_run.h"
#include "tolqprotocol/decisionrun/decisionrun_testing.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDecisions = 100;
constexpr int64_t kLedgerRecords = 20000;

const decisionruntest::RunPackage& Template() {
  static const decisionruntest::RunPackage* pkg = [] {
    auto* p = new decisionruntest::RunPackage(kDecisions);
    p->PadLedger(kLedgerRecords);
    return p;
  }();
  return *pkg;
}

// A fresh copy of the template package under dir.
std::string Fresh(const base::ScopedTempDir& dir) {
  const std::string root = dir.path() + "/pkg";
  std::filesystem::copy(Template().root(), root, std::filesystem::copy_options::recursive);
  return root;
}

void BM_HundredBindsBatchedAndOneByOne(benchmark::State& state) {
  const base::Context ctx = base::Background();
  const std::vector<tolq::EntityAppearanceAdjudication> binds = Template().All(kLedgerRecords + 1, "bound");
  double batched = 0, single = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    base::ScopedTempDir a, b;
    const std::string batch_root = Fresh(a), single_root = Fresh(b);
    auto t0 = Clock::now();
    if (!tolq::AdjudicateDecisions(ctx, batch_root, binds, {}, {}, {}).ok()) std::abort();
    auto t1 = Clock::now();
    for (const tolq::EntityAppearanceAdjudication& bind : binds) {
      if (!tolq::AdjudicateEntityAppearance(ctx, single_root, bind).ok()) std::abort();
    }
    auto t2 = Clock::now();
    const double batch_s = std::chrono::duration<double>(t1 - t0).count();
    batched += batch_s;
    single += std::chrono::duration<double>(t2 - t1).count();
    ++runs;
    state.SetIterationTime(batch_s);
  }
  state.counters["batch_ms"] = batched / static_cast<double>(runs) * 1000;
  state.counters["one_by_one_ms"] = single / static_cast<double>(runs) * 1000;
  state.counters["ratio"] = single > 0 ? batched / single : 0;
}
BENCHMARK(BM_HundredBindsBatchedAndOneByOne)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
