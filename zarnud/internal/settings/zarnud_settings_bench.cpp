// One configuration update (lock, read, change, synced temporary, rename,
// folder sync) against the floor of one fsync of a freshly written file of
// the same size, in the same run and folder. The folder is made in the
// working directory, which should be on a real disk: where an fsync costs
// under 10 µs (tmpfs) the ratio says nothing and is not reported.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/fileio.h"
#include "zarnud/internal/settings/config.h"

namespace zarnud::settings {
namespace {

struct Folder {
  Folder() {
    char name[] = "zarnud-settings-bench-XXXXXX";
    path = std::filesystem::absolute(::mkdtemp(name)).string();
    config = path + "/config.json";
    (void)Update(config, [](RawConfig& raw) {
      raw["setup"] = jsonx::RawValue{R"({"path":"advanced"})"};
      raw["provider_profiles"] = jsonx::RawValue{R"({"analysis.text":{"provider":"ollama","model":"hermes3:8b"}})"};
      return base::Error();
    });
    size = base::ReadFile(config).value().size();
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::string path, config;
  size_t size = 0;
};

// Removed when the program ends.
Folder& folder() {
  static Folder f;
  return f;
}

double g_floor_ns = 0;

void BM_FsyncFloor(benchmark::State& state) {
  std::string bytes(folder().size, 'x');
  std::string path = folder().path + "/floor";
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0) {
      state.SkipWithError("write failed");
    }
    ::close(fd);
    ::unlink(path.c_str());
  }
  g_floor_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
               static_cast<double>(state.iterations());
}
BENCHMARK(BM_FsyncFloor)->Iterations(200);

void BM_Update(benchmark::State& state) {
  int n = 0;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::string value = std::to_string(++n % 2 == 0);
    base::Error err = Update(folder().config, [&value](RawConfig& raw) {
      raw["auto_start_menubar"] = jsonx::RawValue{value == "1" ? "true" : "false"};
      return base::Error();
    });
    if (err) state.SkipWithError(err.message().c_str());
  }
  double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
              static_cast<double>(state.iterations());
  // Floor and ratio: only where an fsync reaches a disk.
  if (g_floor_ns >= 10000) state.counters["ratio_to_fsync"] = ns / g_floor_ns;
}
BENCHMARK(BM_Update)->Iterations(200);

}  // namespace
}  // namespace zarnud::settings

BENCHMARK_MAIN();
