// The project screen's frame for a package of 2,000 scenes beside one of
// 200, measured in the same run, alternately: only the rows in view are
// drawn, so only the counts grow with the package. Counters: "ratio" (the
// large frame over the small; the target is at most 4) and "small_ms".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "zarnu-tui/internal/views/project/project_testing.h"

namespace {

using Clock = std::chrono::steady_clock;
using tui::project::Driver;
using tui::project::FakeStory;
using tui::project::Model;

// A booted screen of a package with scenes scenes, a tenth as many
// characters and a twentieth as many locations, every scene analysed.
struct Screen {
  explicit Screen(int scenes) {
    story.scenes = tui::project::Scenes(scenes);
    story.characters = tui::project::Characters(scenes / 10);
    story.locations = tui::project::Locations(scenes / 20);
    story.summary = {scenes, scenes / 10, scenes / 20, 1};
    story.status = {"ingested", true, true, true};
    story.index = tui::project::IndexOf(story.scenes);
    model = std::make_unique<Model>(story, story.project);
    Driver d(*model);
    tui::project::Boot(*model, d, 120, 40);
    if (model->boot().loading) std::abort();
  }
  FakeStory story;
  std::unique_ptr<Model> model;
};

double timeView(Model& m) {
  auto t0 = Clock::now();
  std::string frame = m.View();
  auto t1 = Clock::now();
  benchmark::DoNotOptimize(frame.data());
  if (frame.size() < 1000) std::abort();
  return std::chrono::duration<double>(t1 - t0).count();
}

void BM_ViewOf2000ScenesBeside200(benchmark::State& state) {
  Screen small(200), large(2000);
  double small_total = 0, large_total = 0;
  for (auto _ : state) {
    small_total += timeView(*small.model);
    const double took = timeView(*large.model);
    large_total += took;
    state.SetIterationTime(took);
  }
  state.counters["small_ms"] = small_total / static_cast<double>(state.iterations()) * 1000;
  state.counters["ratio"] = large_total / small_total;
}
BENCHMARK(BM_ViewOf2000ScenesBeside200)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace

BENCHMARK_MAIN();
