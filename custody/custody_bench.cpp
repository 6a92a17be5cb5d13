// A credential write on a real disk against its floor: one file fsync and one
// directory fsync of the same bytes, measured in the same run. The store
// lives under $ZARNU_BENCH_DIR, else the current directory (a temporary
// folder may sit in memory, where a sync costs nothing).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "custody/custody.h"

namespace {

std::string benchDir() {
  const char* env = std::getenv("ZARNU_BENCH_DIR");
  std::string base = env && *env ? env : std::filesystem::current_path().string();
  std::string dir = base + "/.custody-bench-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  ::chmod(dir.c_str(), 0700);
  return dir;
}

custody::Account account(const std::string& id) {
  custody::Account a;
  a.id = id;
  a.cls = custody::kClassAPIKey;
  a.fields = {custody::Field{"key", "", {}, false, false}};
  return a;
}

// Writes bytes to a fresh file, syncs it, renames it into place and syncs
// the directory: the least a durable replacement costs.
void floorWrite(const std::string& dir, const std::string& bytes) {
  std::string tmp = dir + "/floor.tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (::write(fd, bytes.data(), bytes.size()) < 0) std::abort();
  ::fsync(fd);
  ::close(fd);
  ::rename(tmp.c_str(), (dir + "/floor.json").c_str());
  int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ::fsync(d);
  ::close(d);
}

void BM_SetOnDisk(benchmark::State& state) {
  const std::string dir = benchDir();
  std::vector<custody::Account> accounts;
  for (int i = 0; i < 30; ++i) accounts.push_back(account("provider-" + std::to_string(i)));
  auto keeper = std::make_shared<custody::FileKeeper>(dir + "/custody.json");
  custody::Custody c = *custody::Custody::New(keeper, custody::NewAccountTable(accounts));
  for (int i = 0; i < 30; ++i) {
    (void)c.Set(base::Background(), accounts[i].id, {{"key", custody::Secret("sk-" + std::string(48, 'x'))}});
  }
  std::string bytes = *custody::EncodeStore(*keeper->Load(base::Background()));

  std::chrono::nanoseconds set_time{0}, floor_time{0};
  int64_t n = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(c.Set(base::Background(), "provider-7", {{"key", custody::Secret("sk-new")}}));
    auto t1 = std::chrono::steady_clock::now();
    state.PauseTiming();
    floorWrite(dir, bytes);
    auto t2 = std::chrono::steady_clock::now();
    state.ResumeTiming();
    set_time += t1 - t0;
    floor_time += t2 - t1;
    ++n;
  }
  state.counters["floor_us"] = static_cast<double>(floor_time.count()) / 1e3 / static_cast<double>(n);
  state.counters["set_us"] = static_cast<double>(set_time.count()) / 1e3 / static_cast<double>(n);
  state.counters["ratio_to_floor"] = static_cast<double>(set_time.count()) / static_cast<double>(floor_time.count());
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SetOnDisk)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
