// LoadFromTOLQ on an imported package of 300 scenes and 40 speaking
// characters with a synthesis file for each of 500 edges, beside its floor
// measured in the same run: the tool's ReadModel of the same package plus
// reading and decoding those 500 files alone. Counters: "ratio" (the
// document over its floor), "floor_ms" and "edges".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/fileio.h"
#include "base/filepath.h"
#include "base/tempdir_testing.h"
#include "zarnu-tools/code/src/graph/fixture_testing.h"
#include "zarnu-tools/code/src/relationships/coappearance.h"
#include "zarnu-tools/code/src/storygraph/storygraph.h"
#include "zarnu-tools/code/src/tolq/model.h"
#include "zarnu-tools/code/src/tolq/package.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kScenes = 300;
constexpr int kCharacters = 40;
constexpr size_t kSynthesized = 500;

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "storygraph_bench: %s\n", why.c_str());
  std::abort();
}

// Scene s gives a line to five characters drawn from a fixed pseudo-random
// sequence, so that most of the 780 pairs meet somewhere: enough distinct
// edges for 500 synthesis files.
std::string screenplay() {
  static const char* kPlaces[] = {"HARBOUR", "LIGHTHOUSE", "PUB", "CHURCH", "BEACH", "MARKET"};
  std::ostringstream out;
  out << "Title: Generated\n\n";
  uint32_t state = 12345;
  for (int s = 0; s < kScenes; ++s) {
    out << (s % 2 == 0 ? "EXT. " : "INT. ") << kPlaces[s % 6] << " - " << (s % 2 == 0 ? "DAY" : "NIGHT") << "\n\n";
    out << "The wind turns for the " << s << "th time.\n\n";
    for (int k = 0; k < 5; ++k) {
      state = state * 1664525u + 1013904223u;
      int c = static_cast<int>((state >> 16) % kCharacters);
      out << "PERSON " << static_cast<char>('A' + c % 26) << static_cast<char>('A' + c / 26) << "\n";
      out << "Line " << k << " of scene " << s << ", said without hurry.\n\n";
    }
  }
  return out.str();
}

struct BenchPackage {
  base::ScopedTempDir dir;
  // A failed import leaves no package, which the model read below reports.
  std::string path = tools::graph::ImportFountain(dir.path(), "bench", screenplay());
  std::vector<std::string> files;  // the synthesis files written

  BenchPackage() {
    base::Result<tools::tolqpkg::Model> m = tools::tolqpkg::ReadModel(path);
    if (!m.ok()) Fail(m.error().message());
    std::vector<tools::relationships::SceneFacts> facts = tools::relationships::SceneFactsFromModel(*m);
    tools::relationships::Graph graph = tools::relationships::BuildCoAppearanceGraph(m->story_id, facts);
    if (m->scenes.size() != kScenes || m->characters.size() != kCharacters || graph.edges.size() < kSynthesized) {
      Fail(std::to_string(m->scenes.size()) + " scenes, " + std::to_string(m->characters.size()) + " characters, " +
           std::to_string(graph.edges.size()) + " edges");
    }
    const std::string synthesis_dir = tools::tolqpkg::RelationshipsSynthesisDir(path);
    std::filesystem::create_directories(synthesis_dir);
    for (size_t i = 0; i < kSynthesized; ++i) {
      const tools::relationships::Edge& e = graph.edges[i];
      std::string file = base::filepath::Join({synthesis_dir, tools::relationships::EdgeID(e.a, e.b) + ".json"});
      std::ofstream(file) << "{\"relationship_type\":\"allies\",\"trajectory\":\"They grow closer as the tide "
                             "turns, then part at the quay.\",\"confidence\":\"medium\",\"evidence_scene_ids\":[\""
                          << e.first_shared_scene_id << "\",\"" << e.last_shared_scene_id
                          << "\"],\"skipped\":false,\"reason\":\"\"}";
      files.push_back(file);
    }
  }
};

const BenchPackage& package() {
  static BenchPackage* pkg = new BenchPackage();
  return *pkg;
}

// ReadModel of the package, then each synthesis file read and decoded.
double floorSeconds(const BenchPackage& pkg) {
  auto t0 = Clock::now();
  base::Result<tools::tolqpkg::Model> m = tools::tolqpkg::ReadModel(pkg.path);
  if (!m.ok()) Fail(m.error().message());
  benchmark::DoNotOptimize(m->scenes.data());
  for (const std::string& file : pkg.files) {
    base::Result<std::string> bytes = base::ReadFile(file);
    if (!bytes.ok()) Fail(bytes.error().message());
    base::Result<std::optional<tools::storygraph::Synthesis>> s = tools::storygraph::DecodeSynthesis(*bytes);
    if (!s.ok() || !s->has_value()) Fail("a synthesis file does not decode");
    benchmark::DoNotOptimize(**s);
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_LoadFromTOLQ(benchmark::State& state) {
  const BenchPackage& pkg = package();
  double total = 0, floor = 0;
  size_t edges = 0;
  for (auto _ : state) {
    floor += floorSeconds(pkg);
    auto t0 = Clock::now();
    base::Result<tools::storygraph::StoryGraph> doc = tools::storygraph::LoadFromTOLQ(pkg.path);
    double took = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!doc.ok()) Fail(doc.error().message());
    size_t synthesized = 0;
    for (const tools::storygraph::Edge& e : doc->edges) synthesized += e.synthesis.has_value() ? 1 : 0;
    if (synthesized != kSynthesized) Fail(std::to_string(synthesized) + " edges with a synthesis");
    edges = doc->edges.size();
    state.SetIterationTime(took);
    total += took;
  }
  state.counters["floor_ms"] = floor / static_cast<double>(state.iterations()) * 1000;
  state.counters["ratio"] = total / floor;
  state.counters["edges"] = static_cast<double>(edges);
}

BENCHMARK(BM_LoadFromTOLQ)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
