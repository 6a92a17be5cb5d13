// AssembleCoverageReport rebuilding a stale stored report (no synthesizer)
// of an imported package of 300 scenes with every scene, character and
// location analysis present, beside its floor measured in the same run: one
// ReadModel of the package, each analysis document loaded and decoded once,
// and one atomic write of the report's bytes. Counters: "ratio" (the
// assembly over its floor), "floor_ms" and "analyses".
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <sstream>

#include "base/tempdir_testing.h"
#include "tolqprotocol/store/paths.h"
#include "tolqprotocol/story/json_value.h"
#include "zarnu-tools/code/src/bot/coverage/assemble.h"
#include "zarnu-tools/code/src/graph/fixture_testing.h"
#include "zarnu-tools/code/src/tolq/analysis.h"
#include "zarnu-tools/code/src/tolq/atomic_write.h"
#include "zarnu-tools/code/src/tolq/model.h"
#include "zarnu-tools/code/src/tolq/package.h"

namespace {

namespace coverage = tools::bot::coverage;
namespace tolqpkg = tools::tolqpkg;
using Clock = std::chrono::steady_clock;

// Serves both as the number of scenes screenplay() writes and as the count the BenchPackage
// constructor demands after the import, so a heading that was not read as a scene ends the run
// instead of quietly shrinking the workload.
constexpr int kScenes = 300;

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "assemble_bench: %s\n", why.c_str());
  std::abort();
}

// The text depends on nothing but the loop counters, so every run imports the same story. Since 8
// is even, a place keeps its prefix throughout: HARBOUR is always "EXT." and LIGHTHOUSE always
// "INT.", which holds the headings to eight places.
std::string screenplay() {
  static const char* kPlaces[] = {"HARBOUR", "LIGHTHOUSE", "PUB", "CHURCH", "BEACH", "MARKET", "QUAY", "CLIFF"};
  static const char* kPeople[] = {"MARA", "OWEN", "TESS", "JONAH", "ELSIE", "HUGH", "ROSA", "PIET"};
  std::ostringstream out;
  out << "Title: Generated\n\n";
  for (int s = 0; s < kScenes; ++s) {
    out << (s % 2 == 0 ? "EXT. " : "INT. ") << kPlaces[s % 8] << " - " << (s % 3 == 0 ? "DAY" : "NIGHT") << "\n\n";
    out << "The wind turns for the " << s << "th time, and the boats knock at the quay.\n\n";
    for (int k = 0; k < 4; ++k) {
      // Steps of 3 modulo 8 give offsets 0, 3, 6 and 1, so the four speakers of a scene are
      // distinct: scene 0 has MARA, JONAH, ROSA and OWEN.
      out << kPeople[(s + k * 3) % 8] << "\nLine " << k << " of scene " << s << ", said without hurry.\n\n";
    }
  }
  return out.str();
}

struct Entity {
  std::string kind;
  std::string id;
};

// The member order matters: path is initialised from dir.path(), so dir has to be declared, and
// thus constructed, before it. analysed lists every entity that was given an analysis, and both
// makeStale() and floorSeconds() work from it.
struct BenchPackage {
  base::ScopedTempDir dir;
  std::string path = tools::graph::ImportFountain(dir.path(), "bench", screenplay());
  std::vector<Entity> analysed;

  BenchPackage() {
    base::Result<tolqpkg::Model> m = tolqpkg::ReadModel(path);
    if (!m.ok()) Fail(m.error().message());
    if (m->scenes.size() != kScenes) Fail(std::to_string(m->scenes.size()) + " scenes");
    for (const auto& s : m->scenes) analysed.push_back({"scene", s.id});
    for (const auto& c : m->characters) analysed.push_back({"character", c.id});
    for (const auto& l : m->locations) analysed.push_back({"location", l.id});
    tolq::AnalysisProvenance provenance;
    provenance.input["scene"] = tolq::JsonValue::String("v1");
    provenance.fingerprint = "sha256:" + std::string(64, 'a');
    for (const Entity& e : analysed) {
      tolq::JsonObject body;
      body["summary"] = tolq::JsonValue::String("A summary of " + e.id + " that runs to a sentence or two.");
      body["beats"] = tolq::JsonValue::Array({tolq::JsonValue::String("arrives"), tolq::JsonValue::String("leaves")});
      if (base::Error err = tolqpkg::ReplaceAnalysis(base::Background(), path, e.kind, e.id, provenance, body)) {
        Fail(err.message());
      }
    }
  }

  // Dates one analysis document after any stored report, so the next
  // assembly finds the report stale.
  void makeStale() const {
    // One document is enough to make the report stale. back() needs a non-empty list, which the
    // scene count check in the constructor guarantees.
    const Entity& e = analysed.back();
    const std::string doc = tolq::AnalysisDocumentPath(path, e.kind, e.id);
    struct timespec times[2];
    // An hour ahead, so that a report written now still counts as older than the document. Each
    // call takes the current time again, which keeps the lead however long the run lasts.
    times[0].tv_sec = std::time(nullptr) + 3600;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    if (utimensat(AT_FDCWD, doc.c_str(), times, 0) != 0) Fail("utimensat");
  }
};

// Built on the first call and then shared, because the library may call the benchmark function
// several times while it settles the iteration count, and the import and the analysis writes
// should happen once.
const BenchPackage& package() {
  static BenchPackage* pkg = new BenchPackage();
  return *pkg;
}

// Does the unavoidable input and output of an assembly and returns its wall time in seconds. Any
// failure aborts, since a floor that skipped work would inflate the ratio. The write goes to
// floor.json, so the stored report is left as the assembly will find it.
double floorSeconds(const BenchPackage& pkg, const std::string& report_bytes) {
  auto t0 = Clock::now();
  base::Result<tolqpkg::Model> m = tolqpkg::ReadModel(pkg.path);
  if (!m.ok()) Fail(m.error().message());
  benchmark::DoNotOptimize(m->scenes.data());
  for (const Entity& e : pkg.analysed) {
    base::Result<tolq::AnalysisArtifact> a = tolqpkg::GetAnalysis(base::Background(), pkg.path, e.kind, e.id);
    if (!a.ok()) Fail(a.error().message());
    benchmark::DoNotOptimize(*a);
  }
  if (base::Error err = tolqpkg::atomicWriteMode(pkg.dir.path() + "/floor.json", report_bytes, 0644)) {
    Fail(err.message());
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_AssembleStaleReport(benchmark::State& state) {
  const BenchPackage& pkg = package();
  coverage::AssembleOptions options;
  // This untimed call makes sure a stored report exists before the loop and supplies the bytes
  // that the floor writes.
  base::Result<coverage::CoverageReport> first =
      coverage::AssembleCoverageReport(base::Background(), pkg.path, options);
  if (!first.ok()) Fail(first.error().message());
  const std::string report_bytes = *coverage::EncodeReport(*first);
  double total = 0, floor = 0;
  for (auto _ : state) {
    // Staleness has to be renewed in every iteration, because the assembly that follows replaces
    // the stored report. Both this and the floor stay outside the time reported for the iteration.
    pkg.makeStale();
    floor += floorSeconds(pkg, report_bytes);
    const std::string before = first->report_id;
    auto t0 = Clock::now();
    base::Result<coverage::CoverageReport> r = coverage::AssembleCoverageReport(base::Background(), pkg.path, options);
    double took = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!r.ok()) Fail(r.error().message());
    // A rebuilt report carries a new id, so an equal one means the stored report came back and the
    // time measured no assembly. A warning would mean a missing analysis or a failed write, hence
    // less work than intended.
    if (r->report_id == before || !r->warnings.empty()) Fail("the stored report was reused or incomplete");
    first = std::move(r);
    state.SetIterationTime(took);
    total += took;
  }
  state.counters["floor_ms"] = floor / static_cast<double>(state.iterations()) * 1000;
  // A ratio of sums, not a mean of ratios: assemblies of 30 ms in total over floors of 20 ms give
  // 1.5.
  state.counters["ratio"] = total / floor;
  state.counters["analyses"] = static_cast<double>(pkg.analysed.size());
}

// With manual time only the value passed to SetIterationTime counts, so the floor and the
// timestamp change do not enter the result or the two-second minimum.
BENCHMARK(BM_AssembleStaleReport)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
