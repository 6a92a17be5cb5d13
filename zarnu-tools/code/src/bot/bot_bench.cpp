// Opening the prompt registry on a warm cache, against its floor (hashing the
// embedded bytes and parsing registry.json), and the unified diff of a
// 5,000-line pair, against Python's difflib on the same pair, each measured
// in the same run and reported as a ratio.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "base/benchtime_testing.h"
#include "zarnu-tools/code/src/bot/fsregistry.h"
#include "zarnu-tools/code/src/bot/promptdir.h"
#include "zarnu-tools/code/src/bot/prompts/embedded.h"
#include "zarnu-tools/code/src/bot/unified.h"

namespace tools::bot {
namespace {

// The directory is created once per process, but each call materialises the prompts again, so the
// cache is filled before any timing starts.
MaterializeOptions warmCache() {
  static std::string root = [] {
    // mkdtemp overwrites the trailing X characters in place, hence a writable string and not a
    // literal.
    std::string pattern = "/tmp/zarnu-bot-bench-XXXXXX";
    std::string dir = mkdtemp(pattern.data());
    // atexit takes a plain function pointer, so the lambda cannot capture dir and reads this
    // static instead. It is constructed before the handler is registered and is therefore
    // destroyed only after the handler has run.
    static std::string removed_at_exit = dir;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(removed_at_exit, ec);
    });
    return dir;
  }();
  MaterializeOptions o;
  o.cache_root = root;
  o.temp_root = root;
  (void)MaterializePrompts(o);
  return o;
}

void openWarm(const MaterializeOptions& o) {
  base::Result<std::string> dir = MaterializePrompts(o);
  auto reg = FileSystemPromptRegistry::Open(*dir);
  benchmark::DoNotOptimize(reg);
}

void floorWork() {
  std::string fp = prompts::FingerprintOf(prompts::EmbeddedTree());
  auto m = ParseRegistryMetadata(prompts::EmbeddedTree().registry);
  benchmark::DoNotOptimize(fp);
  benchmark::DoNotOptimize(m);
}

void BM_OpenRegistryWarmCache(benchmark::State& state) {
  MaterializeOptions o = warmCache();
  for (auto _ : state) openWarm(o);
  // The ratio uses two separate measurements with equal settings, apart from the loop above; 1.0
  // would mean opening costs no more than the floor.
  double subject = benchtest::SecondsPer([&] { openWarm(o); }, 200);
  double floor = benchtest::SecondsPer(floorWork, 200);
  state.counters["ratio_to_floor"] = subject / floor;
}
BENCHMARK(BM_OpenRegistryWarmCache);

void BM_HashAndParseFloor(benchmark::State& state) {
  for (auto _ : state) floorWork();
}
BENCHMARK(BM_HashAndParseFloor);

std::pair<std::string, std::string> bigPair() {
  // A fixed seed gives the same pair on each run, so results can be compared.
  std::mt19937 rng(5000);
  std::string a, b;
  for (int i = 0; i < 5000; ++i) {
    // Drawing 5,000 lines from 2,000 numbers forces repeated lines, which make matching harder
    // than unique ones would.
    std::string line = "line " + std::to_string(rng() % 2000) + " of the prompt text\n";
    a += line;
    // About one line in ten is dropped, one edited and one preceded by an insertion; the other
    // seven are copied.
    switch (rng() % 10) {
      case 0:
        break;
      case 1:
        b += "edited " + line;
        break;
      case 2:
        b += "inserted\n" + line;
        break;
      default:
        b += line;
    }
  }
  return {a, b};
}

void BM_UnifiedDiff5000Lines(benchmark::State& state) {
  auto [a, b] = bigPair();
  auto run = [&] {
    std::string la, lb;
    std::string out = UnifiedDiff(SplitDiffLines(a, &la), SplitDiffLines(b, &lb), "p@1", "p@2", 3);
    benchmark::DoNotOptimize(out);
  };
  for (auto _ : state) run();
  double ours = benchtest::SecondsPer(run, 5);
  std::string dir = warmCache().temp_root;
  // The temporary stream closes at the end of the statement, so the file is complete before Python
  // opens it. It lies in the cache directory and is removed with it at exit.
  std::ofstream(dir + "/a") << a;
  std::ofstream(dir + "/b") << b;
  // Reading and splitting happen before the clock starts, so only the diffs are timed. Inside the
  // shell's double quotes a backslash before n is kept, so Python sees its own escape.
  std::string cmd =
      "python3 -c \"import difflib,time\n"
      "a=open('" +
      dir +
      "/a').read().split('\\n')\n"
      "b=open('" +
      dir +
      "/b').read().split('\\n')\n"
      "a=[x+'\\n' for x in a]; b=[x+'\\n' for x in b]\n"
      "t=time.perf_counter()\n"
      "for _ in range(5): ''.join(difflib.unified_diff(a,b,'p@1','p@2',n=3))\n"
      "print((time.perf_counter()-t)/5)\"";
  FILE* p = popen(cmd.c_str(), "r");
  double theirs = 0;
  if (p) {
    // If python3 is missing or prints no number, the time stays 0 and the speedup is reported as
    // 0; the benchmark itself still completes.
    if (fscanf(p, "%lf", &theirs) != 1) theirs = 0;
    pclose(p);
  }
  state.counters["difflib_seconds"] = theirs;
  state.counters["ours_seconds"] = ours;
  state.counters["speedup_over_difflib"] = ours > 0 ? theirs / ours : 0;
}
BENCHMARK(BM_UnifiedDiff5000Lines)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tools::bot

BENCHMARK_MAIN();
