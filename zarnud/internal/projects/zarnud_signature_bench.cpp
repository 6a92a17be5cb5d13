// The change signature over 50 project folders against its floor: the same
// examinations (stat, links followed) of the same targets and the one
// listing of each story/composition folder, made directly with no hashing.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "base/benchtime_testing.h"
#include "zarnud/internal/projects/signature.h"

namespace zarnud::projects {
namespace {

// The folders are made once, on the first call, and both benchmarks work on the same ones. The
// vector is never deleted, so the returned reference stays valid until the process ends.
const std::vector<std::string>& folders() {
  static auto* paths = [] {
    auto* out = new std::vector<std::string>;
    std::string root = benchtest::TempDirRemovedAtExit("/tmp/zarnud-signature-bench-XXXXXX");
    for (int i = 0; i < 50; i++) {
      std::string p = root + "/p" + std::to_string(i) + ".tolq";
      std::filesystem::create_directories(p + "/story/composition");
      std::filesystem::create_directories(p + "/.git");
      // The manifest, the package stage and packed-refs are not made, so absent files are measured
      // too: 12 targets a folder, 9 present and 3 absent, 600 over the 50 folders.
      for (const char* f : {"/info.json", "/story/screenplay.json", "/.git/HEAD", "/.git/index",
                            "/story/composition/a.json", "/story/composition/b.json"}) {
        std::ofstream(p + f) << "{}";
      }
      out->push_back(p);
    }
    return out;
  }();
  return *paths;
}

// Written by the floor benchmark and read by the signature benchmark; 0 means there is no floor
// yet.
double g_floor_ns = 0;

void BM_StatsAndListingsFloor(benchmark::State& state) {
  // The empty entry is the project folder itself. The list must match the fixed part of
  // signatureTargets, or the two times no longer compare the same work.
  const char* fixed[] = {
      "",      "/info.json", "/manifest.json", "/story/screenplay.json", "/package-stage.json", "/story/composition",
      "/.git", "/.git/HEAD", "/.git/index",    "/.git/packed-refs"};
  auto start = std::chrono::steady_clock::now();
  int64_t seen = 0;
  for (auto _ : state) {
    for (const std::string& p : folders()) {
      struct stat st;
      for (const char* t : fixed) seen += stat((p + t).c_str(), &st) == 0 ? st.st_size : 0;
      std::vector<std::string> names;
      if (DIR* d = opendir((p + "/story/composition").c_str())) {
        while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
        closedir(d);
      }
      for (const std::string& n : names) {
        // The ending also drops "." and "..", which readdir reports.
        if (n.ends_with(".json")) seen += stat((p + "/story/composition/" + n).c_str(), &st) == 0 ? st.st_size : 0;
      }
    }
  }
  // Keeps the summed sizes in use, so the compiler cannot discard the work behind them.
  benchmark::DoNotOptimize(seen);
  // The mean time of one iteration, which is a pass over all 50 folders.
  g_floor_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
               static_cast<double>(state.iterations());
}
// Registered ahead of BM_Signature so that it runs first and the floor is known by then.
BENCHMARK(BM_StatsAndListingsFloor)->Iterations(300);

void BM_Signature(benchmark::State& state) {
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(Signature(folders()));
  double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
              static_cast<double>(state.iterations());
  // When a filter leaves the floor out, the counter is omitted instead of dividing by zero. A
  // ratio of 1.5 means half as much time again as the floor.
  if (g_floor_ns > 0) state.counters["ratio_to_floor"] = ns / g_floor_ns;
}
BENCHMARK(BM_Signature)->Iterations(300);

}  // namespace
}  // namespace zarnud::projects

BENCHMARK_MAIN();
