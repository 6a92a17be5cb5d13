// ReadModel on a package of 300 scenes (1,500 events) and 80 characters with
// their registry and profiles, beside a floor measured in the same run:
// loading and decoding the same documents alone through the document
// handle (index, composition, info, scenes, events, registries, profiles).
// Two packages: one written plainly (no ledger, so no committed read) and
// one committed as its first import (the model works from the committed
// read's copy of the documents, which is measured alone too). Counters: "ratio" (ReadModel over
// its floor) and "floor_ms".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "base/context.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/entity/object_registry.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/readmodel/read_model.h"
#include "tolqprotocol/readmodel/readmodel_testing.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/story/composition.h"
#include "tolqprotocol/story/event.h"
#include "tolqprotocol/story/info.h"
#include "tolqprotocol/story/name_registry.h"
#include "tolqprotocol/story/scene_document.h"
#include "tolqprotocol/story/story_index.h"
#include "tolqprotocol/transaction/committed_read.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kScenes = 300;
constexpr int kCharacters = 80;

[[noreturn]] void Fail(const base::Error& err) {
  std::fprintf(stderr, "read_model_bench: %s\n", err.message().c_str());
  std::abort();
}

struct BenchPackage {
  base::ScopedTempDir dir;
  explicit BenchPackage(bool committed) {
    readmodeltest::BindTypes();
    readmodeltest::Story s = readmodeltest::MakeLargeStory(kScenes, kCharacters);
    if (committed) {
      if (base::Error err = readmodeltest::CommitFiles(dir.path(), s.files, 1)) Fail(err);
    } else {
      readmodeltest::WriteFiles(dir.path(), s.files);
    }
  }
};

template <class T>
void mustLoad(const std::string& root, std::string_view key) {
  base::Result<tolq::Handle<T>> h = tolq::Load<T>(base::Background(), root, key);
  if (!h.ok()) Fail(h.error());
  benchmark::DoNotOptimize(h->Value());
}

// Loads and decodes every document the model reads, and nothing more.
double LoadAloneSeconds(const std::string& root) {
  const base::Context ctx = base::Background();
  auto t0 = Clock::now();
  base::Result<tolq::Handle<tolq::StoryIndex>> index = tolq::Load<tolq::StoryIndex>(ctx, root, "");
  if (!index.ok()) Fail(index.error());
  const tolq::StoryIndex& ix = *index->Value();
  base::Result<tolq::Handle<tolq::Composition>> comp = tolq::Load<tolq::Composition>(ctx, root, ix.compositions[0]);
  if (!comp.ok()) Fail(comp.error());
  mustLoad<tolq::Info>(root, "");
  for (const tolq::Segment& seg : comp->Value()->segments) {
    mustLoad<tolq::SceneDocument>(root, seg.scene_id);
    for (const tolq::PlacedEvent& e : seg.events) mustLoad<tolq::Event>(root, e.id);
  }
  mustLoad<tolq::CharacterRegistry>(root, "");
  for (const std::string& id : ix.characters) mustLoad<tolq::CharacterProfile>(root, id);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void runReadModel(benchmark::State& state, const BenchPackage& pkg) {
  double total = 0, floor = 0;
  for (auto _ : state) {
    floor += LoadAloneSeconds(pkg.dir.path());
    auto t0 = Clock::now();
    base::Result<tolq::Model> m = tolq::ReadModel(base::Background(), pkg.dir.path());
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!m.ok()) Fail(m.error());
    if (m->scenes.size() != kScenes || m->characters.size() != kCharacters || !m->incomplete.empty()) {
      std::fprintf(stderr, "read_model_bench: unexpected model\n");
      std::abort();
    }
    state.SetIterationTime(took);
    total += took;
  }
  state.counters["floor_ms"] = floor / static_cast<double>(state.iterations()) * 1000;
  state.counters["ratio"] = total / floor;
}

void BM_ReadModelPlainPackage(benchmark::State& state) {
  static BenchPackage* pkg = new BenchPackage(false);
  runReadModel(state, *pkg);
}

void BM_ReadModelCommittedPackage(benchmark::State& state) {
  static BenchPackage* pkg = new BenchPackage(true);
  runReadModel(state, *pkg);
}

// The committed read alone on the committed package, which the mentions
// step runs once: the part of the committed figure the floor leaves out.
void BM_CommittedStoryDataReadAlone(benchmark::State& state) {
  static BenchPackage* pkg = new BenchPackage(true);
  double floor = 0;
  for (auto _ : state) {
    floor += LoadAloneSeconds(pkg->dir.path());
    auto t0 = Clock::now();
    base::Result<tolq::CommittedStoryData> d = tolq::ReadCommittedStoryData(base::Background(), pkg->dir.path());
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    if (!d.ok()) Fail(d.error());
  }
  state.counters["floor_ms"] = floor / static_cast<double>(state.iterations()) * 1000;
}
BENCHMARK(BM_ReadModelPlainPackage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ReadModelCommittedPackage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_CommittedStoryDataReadAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
