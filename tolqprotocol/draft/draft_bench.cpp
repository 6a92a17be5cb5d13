// Opening a draft and the scoped validation of a one-document edit on a
// package of 5,000 served files with 200 MB of audio, each beside a floor
// measured in the same run. Opening: one eight-worker streaming-hash pass
// over the same files. Scoped validation: decoding and validating the one
// edited event document alone. Counters: "ratio" (the operation over its
// floor) and "floor_ms".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/context.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/draft/draft_commit.h"
#include "tolqprotocol/draft/draft_testing.h"
#include "tolqprotocol/history/package_reader.h"
#include "tolqprotocol/history/worker_pool.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/story/event.h"
#include "tolqprotocol/story/info.h"
#include "tolqprotocol/transaction/first_import.h"

namespace {

using Clock = std::chrono::steady_clock;
using tolq::storetest::TestID;

constexpr int kFiles = 5000;
constexpr int kAudioFiles = 20;
constexpr int64_t kAudioBytes = 10 << 20;  // 20 files of 10 MiB: 200 MiB

[[noreturn]] void Fail(const base::Error& err) {
  std::fprintf(stderr, "draft_bench: %s\n", err.message().c_str());
  std::abort();
}

std::string EventPath(int i) { return "story/event/" + TestID("action_", i) + "/event.json"; }

std::string EventBytes(int i, const std::string& text) {
  tolq::Event e;
  e.id = TestID("action_", i);
  e.text = text;
  return *jsonx::MarshalIndent(e, "  ") + "\n";
}

// The package: the two-scene story's files, then action events up to 5,000
// files with the audio, imported as the first change.
struct BenchPackage {
  base::ScopedTempDir dir;
  std::map<std::string, std::string> files;

  BenchPackage() {
    drafttest::BindTypes();
    const claimstest::TwoScene story = claimstest::MakeTwoScene();
    files = tolq::plainStoryFiles(story.files);
    tolq::Info info;
    info.id = story.story_id;
    info.title = "Bench";
    info.created_at = info.updated_at = "2026-01-01T00:00:00Z";
    files["info.json"] = claimstest::Encode(info);
    for (int i = 0; i < kAudioFiles; ++i) {
      files["assets/audio/take_" + std::to_string(i) + ".wav"] = std::string(kAudioBytes, static_cast<char>('a' + i));
    }
    for (int i = 100; static_cast<int>(files.size()) < kFiles; ++i) {
      files[EventPath(i)] = EventBytes(i, "Event " + std::to_string(i) + " " + std::string(150, 'x'));
    }
    base::Result<tolq::LedgerChange> first =
        tolq::commitInitialStoryData(base::Background(), dir.path(), files, {}, drafttest::Change(1, "import"));
    if (!first.ok()) Fail(first.error());
  }
};

// Made once; destroyed at exit, which removes its 200 MB tree.
BenchPackage& Package() {
  static BenchPackage p;
  return p;
}

double HashPassSeconds(const BenchPackage& pkg) {
  std::vector<std::string> paths;
  for (const auto& [p, b] : pkg.files) paths.push_back(pkg.dir.path() + "/" + p);
  auto t0 = Clock::now();
  (void)tolq::forEachConcurrently(base::Background(), static_cast<int64_t>(paths.size()),
                                  [&](int64_t i) { (void)tolq::streamSnapshotDigest(paths[i]); });
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_OpenDraft(benchmark::State& state) {
  BenchPackage& pkg = Package();
  double total = 0, floor = 0;
  int64_t n = 0;
  for (auto _ : state) {
    floor += HashPassSeconds(pkg);
    auto t0 = Clock::now();
    auto d = tolq::BeginStoryDataDraft(base::Background(), pkg.dir.path());
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!d.ok()) Fail(d.error());
    state.SetIterationTime(took);
    total += took;
    ++n;
  }
  state.counters["floor_ms"] = floor / static_cast<double>(n) * 1000;
  state.counters["ratio"] = total / floor;
}

// Both sides take well under a microsecond, so each is timed over a batch
// of calls in turn: the clock's own cost and a stray interruption then
// weigh on a batch, not on a single call.
constexpr int kBatch = 100;

void BM_ScopedValidationOfOneEdit(benchmark::State& state) {
  BenchPackage& pkg = Package();
  auto d = tolq::BeginStoryDataDraft(base::Background(), pkg.dir.path());
  if (!d.ok()) Fail(d.error());
  tolq::StoryDataDraft& draft = **d;
  const std::string edited = EventBytes(100, "An edited event.");
  draft.files[EventPath(100)] = edited;
  const tolq::LedgerChange change = drafttest::Change(2, "authoredEdit");
  double total = 0, floor = 0;
  int64_t n = 0;
  for (auto _ : state) {
    auto f0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      tolq::Event e;
      if (jsonx::Unmarshal(edited, &e) || e.Validate()) std::abort();
      benchmark::DoNotOptimize(e);
    }
    floor += std::chrono::duration<double>(Clock::now() - f0).count();
    auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      if (base::Error err = tolq::validateCommit(draft, change)) Fail(err);
    }
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(took / kBatch);
    total += took;
    n += kBatch;
  }
  state.counters["floor_ms"] = floor / static_cast<double>(n) * 1000;
  state.counters["ratio"] = total / floor;
}

BENCHMARK(BM_OpenDraft)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ScopedValidationOfOneEdit)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
