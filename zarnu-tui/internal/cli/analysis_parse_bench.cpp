// Reading a 200 KB scene analysis document into its record, beside the
// floor measured in the same run: the strict JSON decode of the same bytes
// alone, which the parser cannot do without. Counters: "ratio" (the parser
// over the floor; the target is at most 3) and "floor_ms".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/story/json_value.h"
#include "zarnu-tui/internal/cli/analysis_parse.h"

namespace {

using Clock = std::chrono::steady_clock;

// A document in the shape the tool prints, its lists long enough for
// 200 KB: the answer under "analysis" and again under "full_analysis_json".
std::string document() {
  std::string beats, names;
  for (int i = 0; beats.size() < 18200; ++i) {
    beats += (i ? "," : "") + std::string("\"beat ") + std::to_string(i) + " where the ferry leaves the dock\"";
    names += (i ? "," : "") + std::string("{\"name\":\"Character ") + std::to_string(i) +
             "\",\"reason_for_non_speaking\":\"watches from the pier\"}";
  }
  std::string answer =
      "{\"title\":\"The Dock\",\"narrative\":{\"story_role\":\"inciting\",\"stakes\":\"her ship\","
      "\"themes\":[" +
      beats + "],\"plot_beats\":[" + beats +
      "]},"
      "\"characters\":{\"speaking\":[" +
      names + "],\"non_speaking\":[" + names + "]}}";
  return "{\"summary\":\"A night at the dock.\",\"scene_number\":\"1\",\"analysis\":" + answer +
         ",\"full_analysis_json\":" + answer + "}";
}

void BM_ParseSceneAnalysis200KB(benchmark::State& state) {
  static const std::string* doc = new std::string(document());
  double total = 0, floor = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    tolq::JsonObject decoded;
    if (jsonx::Unmarshal(*doc, &decoded)) std::abort();
    auto t1 = Clock::now();
    base::Result<tui::domain::SceneAnalysis> parsed = tui::cli::parseSceneAnalysis(*doc);
    auto t2 = Clock::now();
    if (!parsed.ok() || parsed->themes.empty()) std::abort();
    benchmark::DoNotOptimize(decoded);
    const double took = std::chrono::duration<double>(t2 - t1).count();
    floor += std::chrono::duration<double>(t1 - t0).count();
    total += took;
    state.SetIterationTime(took);
  }
  state.counters["bytes"] = static_cast<double>(doc->size());
  state.counters["floor_ms"] = floor / static_cast<double>(state.iterations()) * 1000;
  state.counters["ratio"] = total / floor;
}
BENCHMARK(BM_ParseSceneAnalysis200KB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
