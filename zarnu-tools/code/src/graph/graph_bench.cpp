// OpenMemoryStorage on an imported package of 300 scenes and 60 speaking
// characters, beside its floor measured in the same run: the tool's
// ReadModel of the same package, which the open calls once. The ingest alone
// (IngestAll of an already read model into a fresh store) is measured too.
// Counters: "ratio" (the measured step over ReadModel) and "read_model_ms".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/context.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/library.h"
#include "zarnu-tools/code/src/graph/ingest.h"
#include "zarnu-tools/code/src/graph/open.h"
#include "zarnu-tools/code/src/graph/storage/memory.h"
#include "zarnu-tools/code/src/parser/import.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kScenes = 300;
constexpr int kCharacters = 60;

[[noreturn]] void Fail(const base::Error& err) {
  std::fprintf(stderr, "graph_bench: %s\n", err.message().c_str());
  std::abort();
}

// Scene i is set at one of a dozen places and gives a line to four of the
// characters in turn, so that every character speaks and pairs recur.
std::string screenplay() {
  static const char* kPlaces[] = {"HARBOUR", "LIGHTHOUSE", "PUB",  "CHURCH", "BEACH", "MARKET",
                                  "SCHOOL",  "STATION",    "FARM", "CLIFF",  "MILL",  "QUAY"};
  std::ostringstream out;
  out << "Title: Generated\n\n";
  for (int s = 0; s < kScenes; ++s) {
    out << (s % 3 == 0 ? "EXT. " : "INT. ") << kPlaces[s % 12] << " - " << (s % 2 == 0 ? "DAY" : "NIGHT") << "\n\n";
    out << "The tide turns for the " << s << "th time. Gulls wheel over the grey water.\n\n";
    for (int k = 0; k < 4; ++k) {
      int c = (s * 3 + k * 7) % kCharacters;
      out << "PERSON " << static_cast<char>('A' + c % 26) << static_cast<char>('A' + c / 26) << "\n";
      out << "Line " << k << " of scene " << s << ", said plainly and without hurry.\n\n";
    }
  }
  return out.str();
}

struct BenchPackage {
  base::ScopedTempDir dir;
  std::string path = dir.path() + "/bench.tolq";
  BenchPackage() {
    tolq::InitLibrary();
    std::string script = dir.path() + "/bench.fountain";
    std::ofstream(script) << screenplay();
    base::Result<tools::parser::StoryImportResult> r =
        tools::parser::ImportStory(base::Background(), script, path, std::nullopt);
    if (!r.ok()) Fail(r.error());
    base::Result<tools::tolqpkg::Model> m = tools::tolqpkg::ReadModel(path);
    if (!m.ok()) Fail(m.error());
    if (m->scenes.size() != kScenes || m->characters.size() != kCharacters) {
      std::fprintf(stderr, "graph_bench: %zu scenes, %zu characters\n", m->scenes.size(), m->characters.size());
      std::abort();
    }
  }
};

const BenchPackage& package() {
  static BenchPackage* pkg = new BenchPackage();
  return *pkg;
}

double readModelSeconds(const std::string& path) {
  auto t0 = Clock::now();
  base::Result<tools::tolqpkg::Model> m = tools::tolqpkg::ReadModel(path);
  double took = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!m.ok()) Fail(m.error());
  benchmark::DoNotOptimize(m->scenes.data());
  return took;
}

void report(benchmark::State& state, double total, double floor) {
  state.counters["read_model_ms"] = floor / static_cast<double>(state.iterations()) * 1000;
  state.counters["ratio"] = total / floor;
}

void BM_OpenMemoryStorage(benchmark::State& state) {
  const BenchPackage& pkg = package();
  double total = 0, floor = 0;
  for (auto _ : state) {
    floor += readModelSeconds(pkg.path);
    auto t0 = Clock::now();
    auto store = tools::graph::OpenMemoryStorage(base::Background(), pkg.path);
    double took = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!store.ok()) Fail(store.error());
    state.SetIterationTime(took);
    total += took;
  }
  report(state, total, floor);
}

void BM_IngestAlone(benchmark::State& state) {
  const BenchPackage& pkg = package();
  base::Result<tools::tolqpkg::Model> model = tools::tolqpkg::ReadModel(pkg.path);
  if (!model.ok()) Fail(model.error());
  double total = 0, floor = 0;
  for (auto _ : state) {
    floor += readModelSeconds(pkg.path);
    tools::graph::storage::MemoryStorage store;
    auto t0 = Clock::now();
    base::Error err = tools::graph::NewIngester(store).IngestAll(base::Background(), &*model);
    double took = std::chrono::duration<double>(Clock::now() - t0).count();
    if (err) Fail(err);
    state.SetIterationTime(took);
    total += took;
  }
  report(state, total, floor);
}

BENCHMARK(BM_OpenMemoryStorage)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_IngestAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
