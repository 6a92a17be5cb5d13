// The completion report of a package of 100 or 300 scenes holding 5,000
// grounded entity appearances, beside a floor measured in the same run: one
// committed read of the package plus decoding, validating and grounding
// every claim once (the evidence prepared once). The report makes four
// committed reads and indexes the claims by scene once, so its ratio to the
// floor stays below 5 and does not grow with the number of scenes.
// Counters: "ratio" (the report over its floor) and "floor_ms".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "tolqprotocol/claims/entity_appearance.h"
#include "tolqprotocol/claims/grounding.h"
#include "tolqprotocol/claims/scene_source.h"
#include "tolqprotocol/claims/source_evidence.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/stageone/completion.h"
#include "tolqprotocol/stageone/rooms_testing.h"
#include "tolqprotocol/transaction/committed_read.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tolq;

[[noreturn]] void Fail(const base::Error& err) {
  std::fprintf(stderr, "completion_bench: %s\n", err.message().c_str());
  std::abort();
}

// One committed read, then every claim decoded, validated and grounded once.
void floorPass(const std::string& root) {
  base::Result<CommittedStoryData> data = ReadCommittedStoryData(base::Background(), root);
  if (!data.ok()) Fail(data.error());
  const StoryFileMap files = shareStoryFiles(std::move(data->files));
  base::Result<std::shared_ptr<PreparedSceneSourceEvidence>> ev = prepareSceneSourceEvidence(files);
  if (!ev.ok()) Fail(ev.error());
  const std::string prefix = "story/entity/appearance/";
  for (auto it = files.lower_bound(prefix); it != files.end() && it->first.starts_with(prefix); ++it) {
    EntityAppearance a;
    if (jsonx::Unmarshal(it->second, &a) || a.Validate()) std::abort();
    if (base::Error err = checkGrounded(ev->get(), files, a.grounding())) Fail(err);
    benchmark::DoNotOptimize(a);
  }
}

void BM_StageOneCompletion(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  stageonetest::RoomsPackage pkg(n);
  double total = 0, floor = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    auto f0 = Clock::now();
    floorPass(pkg.dir.path());
    floor += std::chrono::duration<double>(Clock::now() - f0).count();
    auto t0 = Clock::now();
    base::Result<StageOneCompletion> r = ReadStageOneCompletion(base::Background(), pkg.dir.path());
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!r.ok()) Fail(r.error());
    if (r->scenes.size() != static_cast<size_t>(n) ||
        r->scenes[0].reasons != std::vector<std::string>{"pendingClaim"}) {
      std::fprintf(stderr, "completion_bench: unexpected report\n");
      std::abort();
    }
    state.SetIterationTime(took);
    total += took;
    ++runs;
  }
  state.counters["floor_ms"] = floor / static_cast<double>(runs) * 1000;
  state.counters["ratio"] = total / floor;
}

BENCHMARK(BM_StageOneCompletion)->Arg(100)->Arg(300)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
