// Import speed against the flushes it must make, measured in the same run:
//   BM_FirstImportSample    the first import of the sample against its own
//                           fsync floor: the flushes it makes (counted through
//                           the file seam) times the median flush of a freshly
//                           written 4 KiB file on the same file system; goal
//                           within 2x;
//   BM_UnchangedReimport    a re-import of the unchanged sample, with its
//                           flush count (no target);
//   BM_FirstImport120Pages  a first import of a 120-page script (the sample's
//                           body repeated), with its flush count (no target).
// Packages live under $ZARNU_BENCH_DIR, else the current directory; a run
// whose flush costs under 10 us (a file system in memory) refuses to report.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/context.h"
#include "base/fault_fs_testing.h"
#include "base/fileio.h"
#include "tolqprotocol/library.h"
#include "zarnu-tools/code/src/parser/import.h"
#include "zarnu-tools/code/src/parser/unicode.h"

#ifndef ZARNU_SOURCE_DIR
#define ZARNU_SOURCE_DIR "."
#endif

namespace tools::parser {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char kSample[] = ZARNU_SOURCE_DIR "/samples/the-kestrel-frequency.fountain";

std::string benchDir(const std::string& name) {
  const char* env = std::getenv("ZARNU_BENCH_DIR");
  std::string root = env && *env ? env : fs::current_path().string();
  std::string dir = root + "/.import-bench-" + name + "-" + std::to_string(getpid());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The median time of 100 flushes, each of a freshly written 4 KiB file.
double flushFloor(const std::string& dir) {
  std::vector<double> t;
  std::string block(4096, 'x');
  for (int i = 0; i < 100; ++i) {
    std::string path = dir + "/floor-" + std::to_string(i);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) std::abort();
    auto s = Clock::now();
    fsync(fd);
    t.push_back(seconds(Clock::now() - s));
    close(fd);
    unlink(path.c_str());
  }
  std::sort(t.begin(), t.end());
  return t[50];
}

// The sample's body repeated until the script holds pages pages of 250 words.
std::string scriptOf(int pages) {
  std::string s = *base::ReadFile(kSample);
  std::string body = s.substr(s.find("FADE IN:"));
  std::string out = s;
  while (CountWords(out) < static_cast<size_t>(pages) * 250) out += "\n" + body;
  return out;
}

// Times imports of script; reimport imports once before timing.
void runImports(benchmark::State& state, const std::string& name, const std::string& script, bool reimport,
                bool target) {
  tolq::InitLibrary();
  std::string dir = benchDir(name);
  double floor = flushFloor(dir);
  if (floor < 10e-6) {
    fs::remove_all(dir);
    return state.SkipWithError("a flush costs under 10 us here (a file system in memory); set ZARNU_BENCH_DIR");
  }
  std::string path = dir + "/script.fountain";
  std::ofstream(path, std::ios::binary) << script;
  int n = 0;
  double total = 0;
  int syncs = 0;
  for (auto _ : state) {
    std::string pkg = dir + "/pkg" + std::to_string(reimport ? 0 : n);
    if (reimport && n == 0) {
      state.PauseTiming();
      if (!ImportStory(base::Background(), path, pkg, std::nullopt).ok()) std::abort();
      state.ResumeTiming();
    }
    base::FaultInjectingFileSystem counting;
    base::ScopedFileSystemForTesting use(counting);
    auto s = Clock::now();
    base::Result<StoryImportResult> r = ImportStory(base::Background(), path, pkg, std::nullopt);
    total += seconds(Clock::now() - s);
    if (!r.ok()) return state.SkipWithError(r.error().message().c_str());
    syncs += counting.Calls(base::FsOp::kSync);
    ++n;
  }
  double per = total / n;
  double flushes = static_cast<double>(syncs) / n;
  state.counters["import_ms"] = per * 1e3;
  state.counters["flushes"] = flushes;
  state.counters["flush_us"] = floor * 1e6;
  if (target) {
    state.counters["floor_ms"] = flushes * floor * 1e3;
    state.counters["ratio"] = per / (flushes * floor);
  }
  fs::remove_all(dir);
}

void BM_FirstImportSample(benchmark::State& state) {
  runImports(state, "first", *base::ReadFile(kSample), false, true);
}
BENCHMARK(BM_FirstImportSample)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_UnchangedReimport(benchmark::State& state) {
  runImports(state, "again", *base::ReadFile(kSample), true, false);
}
BENCHMARK(BM_UnchangedReimport)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_FirstImport120Pages(benchmark::State& state) { runImports(state, "long", scriptOf(120), false, false); }
BENCHMARK(BM_FirstImport120Pages)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tools::parser
BENCHMARK_MAIN();
