// Two answers of the synthesis surface beside their floors, measured in the
// same run:
//   - GET "/api/synth/generations" over 5,000 speech generations, against
//     encoding each in its wire form and decoding it once into raw members
//     (the least a view with directions needs). Counter "ratio", to be kept
//     within 2.
//   - JoinWAVs of 20 one-minute clips, against reading them with ReadWAV and
//     copying their samples once. Counter "ratio", to be kept within 3.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "base/benchtime_testing.h"
#include "base/forwarding_fs_testing.h"
#include "synth/wire.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/routes/synthesis/generations.h"
#include "zarnud/internal/synthd/synthd_testing.h"
#include "zarnud/internal/synthd/voices.h"
#include "zarnud/internal/synthd/wav.h"

namespace zarnud::synthd {
namespace {

using Clock = std::chrono::steady_clock;

// Ends the process, since a ratio taken from a failed step would look like a valid measurement.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "synthd_bench: %s\n", what.c_str());
  std::abort();
}

// Uses the steady clock, so an adjustment of the system time cannot distort or reverse a
// measurement.
double secondsOf(const std::function<void()>& fn) {
  auto t0 = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Writes made while the spool is filled need not reach the disk.
class NoSync final : public base::ForwardingFileSystem {
 public:
  // Reports success without syncing, which keeps the 5,000 accepts in fullEngine from waiting on
  // the disk; all other calls go through the base class.
  base::Error Sync(const base::File&) override { return {}; }
};

// Collects an answer in memory.
class Recorder : public server::ResponseWriter {
 public:
  server::Headers& Header() override { return headers_; }
  void WriteHeader(int status) override {
    // The first status stays; later calls are ignored.
    if (status_ == 0) status_ = status;
  }
  base::Error Write(std::string_view bytes) override {
    body.append(bytes);
    return {};
  }
  void Flush() override {}
  std::string body;

 private:
  server::Headers headers_;
  int status_ = 0;
};

// Builds the filled engine on the first call and returns the same one afterwards, so the cost of
// filling falls outside the timed sections. The heap copy of the shared pointer is never deleted,
// which keeps the engine out of static destruction.
std::shared_ptr<synth::Engine> fullEngine() {
  static std::shared_ptr<synth::Engine>* engine = [] {
    std::string dir = benchtest::TempDirRemovedAtExit("/tmp/synthd-bench-XXXXXX");
    NoSync fs;
    // Active until the lambda returns, so the no-sync file system covers the filling but not the
    // measured reads. fs is declared first and is therefore destroyed after the override has
    // ended.
    base::ScopedFileSystemForTesting use(fs);
    auto e = TestEngine(dir);
    if (!e) fail("no engine");
    for (int i = 0; i < 5000; ++i) {
      synth::Request req;
      synth::SpeechSynthesis s;
      s.text = "Line " + std::to_string(i) + " of the scene, spoken by the keeper.";
      s.voice = synth::VoiceRef{};
      s.voice->speaker = "vivian";
      // Odd lines carry a direction and even ones an empty string, so the list holds both kinds in
      // equal number.
      s.direction = i % 2 ? "softly" : "";
      req.task = s;
      req.provider = LocalSpeechProvider();
      req.cost.unpriced_consent = true;
      // A key per line keeps the requests from being taken as repeats of one another.
      req.idempotency_key = "k" + std::to_string(i);
      req.labels = {{"tolq.project", "/stories/kestrel.tolq"}, {"tolq.eventId", "dialogue_" + std::to_string(i)}};
      if (!e->Accept(base::Context(), req).ok()) fail("accept");
    }
    return new std::shared_ptr<synth::Engine>(e);
  }();
  return *engine;
}

void BM_ListOverFloor(benchmark::State& state) {
  std::shared_ptr<synth::Engine> engine = fullEngine();
  SynthRouteDeps deps;
  deps.engine = engine;
  deps.resolver = std::make_shared<FakeResolver>();
  server::Handler list = GenerationsHandler(deps);
  double get = 0, floor = 0;
  for (auto _ : state) {
    // Floor and handler run in the same iteration, so both meet similar machine conditions, and
    // their sums are what the ratio compares.
    floor += secondsOf([&] {
      base::Result<std::vector<synth::Generation>> all = engine->List(base::Context());
      if (!all.ok()) fail("list");
      for (const synth::Generation& g : *all) {
        base::Result<std::string> wire = synth::EncodeGeneration(g);
        std::map<std::string, jsonx::RawValue> members;
        // Unmarshal returns an error that is true on failure, hence no negation here, unlike the
        // check on wire.
        if (!wire.ok() || jsonx::Unmarshal(*wire, &members)) fail("floor");
        benchmark::DoNotOptimize(members);
      }
    });
    const double took = secondsOf([&] {
      Recorder w;
      server::Request r;
      r.method = "GET";
      r.path = "/api/synth/generations";
      list(w, r);
      // 5,000 entries need at least 4,999 commas and two brackets, 5,001 bytes, so a shorter body
      // must be an error answer.
      if (w.body.size() < 5000) fail("short answer");
      benchmark::DoNotOptimize(w.body);
    });
    get += took;
    // Only the handler's time is reported as the benchmark time; the floor appears through the
    // counters.
    state.SetIterationTime(took);
  }
  state.counters["ratio"] = get / floor;
  // Average per iteration in milliseconds: a total of 0.2 s over 10 iterations gives 20.
  state.counters["floor_ms"] = floor * 1000 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ListOverFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// A one-minute mono 16-bit clip at 24 kHz.
std::string minuteClip(int seed) {
  std::vector<std::string> clip;
  // Two bytes per sample, 24,000 samples a second, 60 seconds: 2,880,000 bytes.
  std::string data(2 * 24000 * 60, '\0');
  // A repeatable pattern shifted by the seed, so the clips differ: with seed 3 the first bytes are
  // 3 and 34.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 31 + seed) & 0xff);
  std::string header = "RIFF";
  // RIFF stores numbers with the low byte first: 24000 is 0x5DC0 and becomes C0 5D 00 00.
  auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  // The RIFF size leaves out its first 8 bytes, so the 44-byte header counts as 36. 48000 is the
  // byte rate, 24000 times 2. The explicit length 4 is needed because the literals contain zero
  // bytes, at which a plain conversion would stop.
  header += le32(36 + data.size()) + "WAVEfmt " + le32(16) + std::string("\1\0\1\0", 4) + le32(24000) + le32(48000) +
            std::string("\2\0\x10\0", 4) + "data" + le32(data.size());
  return header + data;
}

void BM_JoinOverFloor(benchmark::State& state) {
  std::vector<std::string> clips;
  // Prepared before the loop, so generating the clips is not timed.
  for (int i = 0; i < 20; ++i) clips.push_back(minuteClip(i));
  double join = 0, floor = 0;
  for (auto _ : state) {
    floor += secondsOf([&] {
      // Starts empty in each iteration, so the floor includes the growth of the vector.
      std::vector<int16_t> all;
      for (const std::string& c : clips) {
        base::Result<Clip> read = ReadWAV(c);
        if (!read.ok()) fail("read");
        all.insert(all.end(), read->samples.begin(), read->samples.end());
      }
      benchmark::DoNotOptimize(all.data());
    });
    const double took = secondsOf([&] {
      base::Result<Joined> j = JoinWAVs(clips, 0.4);
      if (!j.ok()) fail("join");
      // Keeps the compiler from dropping the joined result, which nothing else reads.
      benchmark::DoNotOptimize(j->wav.data());
    });
    join += took;
    state.SetIterationTime(took);
  }
  state.counters["ratio"] = join / floor;
  state.counters["floor_ms"] = floor * 1000 / static_cast<double>(state.iterations());
}
// Manual time matches the SetIterationTime call in the loop, and the fixed 10 iterations bound the
// run.
BENCHMARK(BM_JoinOverFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace zarnud::synthd

BENCHMARK_MAIN();
