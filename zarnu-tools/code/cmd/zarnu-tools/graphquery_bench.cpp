// "graph query entities" on the imported sample, in process from the
// argument scan to the JSON written, beside its floor measured in the same
// run: OpenMemoryStorage of the same package alone, which the query needs
// before it can answer anything. The daemon runs this query often, so
// everything past the open (the ingest check, the query, the encoding and
// the write) must cost little beside it. Counters: "ratio" (the command
// over the open) and "open_ms".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "base/context.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/library.h"
#include "zarnu-tools/code/cmd/zarnu-tools/graph.h"
#include "zarnu-tools/code/src/graph/open.h"
#include "zarnu-tools/code/src/parser/import.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const base::Error& err) {
  std::fprintf(stderr, "graphquery_bench: %s\n", err.message().c_str());
  std::abort();
}

// A writer that keeps only the number of bytes it was given.
class CountingWriter : public tools::logging::Writer {
 public:
  base::Error Write(std::string_view bytes) override {
    bytes_ += bytes.size();
    return base::Error();
  }
  size_t bytes() const { return bytes_; }

 private:
  size_t bytes_ = 0;
};

struct SamplePackage {
  base::ScopedTempDir dir;
  std::string path = dir.path() + "/sample.tolq";
  SamplePackage() {
    tolq::InitLibrary();
    const std::string script = std::string(ZARNU_SOURCE_DIR) + "/samples/the-kestrel-frequency.fountain";
    base::Result<tools::parser::StoryImportResult> r =
        tools::parser::ImportStory(base::Background(), script, path, std::nullopt);
    if (!r.ok()) Fail(r.error());
  }
};

const SamplePackage& sample() {
  static SamplePackage* pkg = new SamplePackage();
  return *pkg;
}

double openSeconds(const std::string& path) {
  auto t0 = Clock::now();
  auto store = tools::graph::OpenMemoryStorage(base::Background(), path);
  double took = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!store.ok()) Fail(store.error());
  benchmark::DoNotOptimize(store->get());
  return took;
}

void BM_GraphQueryEntities(benchmark::State& state) {
  const SamplePackage& pkg = sample();
  auto out = std::make_shared<CountingWriter>();
  auto err = std::make_shared<CountingWriter>();
  const tools::cmd::IO io{tools::cmd::Input::FromBytes(""), out, err};
  const std::vector<std::string> args = {"query", "entities", pkg.path};
  double total = 0, floor = 0;
  for (auto _ : state) {
    floor += openSeconds(pkg.path);
    auto t0 = Clock::now();
    int status = tools::cmd::handleGraphCommand(args, io);
    double took = std::chrono::duration<double>(Clock::now() - t0).count();
    if (status != 0) Fail(base::Error::New("graph query entities failed"));
    state.SetIterationTime(took);
    total += took;
  }
  state.counters["open_ms"] = floor / static_cast<double>(state.iterations()) * 1000;
  state.counters["ratio"] = total / floor;
  state.counters["json_bytes"] = static_cast<double>(out->bytes()) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_GraphQueryEntities)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
