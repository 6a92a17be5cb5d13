// The built daemon's resident memory under writes, as a user's machine sees
// it: zarnud on a temporary HOME (through the daemon harness: loopback
// alone, every proxy at a closed loopback port) with the Advanced history
// switch on, eight readers and a title edit every 0.2 s, 2,000 edits in all.
// The readers ask, each as fast as its answers come and on a connection of
// its own per request (as the project's clients do), for the dashboard's
// summary, scene list, character list, location list and one scene's
// detail, in turn. Two cases:
//   feature     one package of a feature-length script (about 190 scenes,
//               base/featurescript_testing.h);
//   packages32  32 packages of the bundled sample, edited in turn and read
//               by the readers in turn.
// Counters: the daemon's resident memory (VmRSS, in MB of 10^6 bytes) after
// the 30th, 300th, 1,000th and 2,000th edit ("rss_30_mb" ...) and 10 s after
// the work stops ("rss_rest_mb"), the reads served, the edits' mean and
// longest time to their answer, and the three bounds, each 1 when it holds
// (memory that falls is no growth, so each bounds the rise alone):
//   early_ok   RSS after the 300th edit at most 24 MB above the 30th's;
//   late_ok    the edits from the 1,000th to the 2,000th add under 8 MB;
//   rest_ok    10 s after the work, RSS at most 10% above the 30th's.
// The label repeats the figures and says which bounds hold. A run takes
// about fifteen minutes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/child.h"
#include "base/featurescript_testing.h"
#include "base/fileio.h"
#include "base/format.h"
#include "base/process_testing.h"
#include "custody/url.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/library.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/story/story_index.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/daemontest/daemon_testing.h"
#include "zarnud/internal/server/server_testing.h"

namespace zarnud::cmd {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kReaders = 8;
constexpr int kWrites = 2000;
constexpr std::chrono::milliseconds kWriteEvery(200);
constexpr std::chrono::seconds kRest(10);
// The edits after which the resident memory is taken.
constexpr int kMarks[] = {30, 300, 1000, 2000};

// The daemon of the run under way, or none: a failure ends the program at
// once, without the destructor that would stop it.
daemontest::Daemon* g_daemon = nullptr;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stdout, "zarnud_memory_bench: %s\n", what.c_str());
  std::fflush(stdout);
  if (g_daemon != nullptr && g_daemon->pid() > 0) base::KillProcessTree(g_daemon->pid());
  std::abort();
}

// Runs the built tool with args in folder home; any failure ends the run.
void tool(const std::string& home, const std::vector<std::string>& args) {
  base::ChildRun run = api::RunBuiltTool(home, args);
  if (run.code != 0) fail(args[0] + ": " + run.err);
}

// A package and the reads of it.
struct Package {
  std::string root;
  std::vector<std::string> reads;
};

// Imports script into home/films/name.tolq.
Package importPackage(const std::string& home, const std::string& name, const std::string& script) {
  const std::string file = home + "/" + name + ".fountain";
  std::ofstream(file) << script;
  Package p;
  p.root = home + "/films/" + name + ".tolq";
  tool(home, {"parser", "parse", "--output", p.root, file});
  base::Result<tolq::Handle<tolq::StoryIndex>> index = tolq::Load<tolq::StoryIndex>(base::Background(), p.root, "");
  if (!index.ok() || index->Value()->scenes.size() < 4) fail("the index of " + name);
  const std::string q = "?projectPath=" + custody::QueryEscape(p.root);
  p.reads = {"/api/dashboard/summary" + q, "/api/dashboard/scenes" + q, "/api/dashboard/characters" + q,
             "/api/dashboard/locations" + q,
             "/api/dashboard/detail" + q + "&section=scenes&id=" + index->Value()->scenes[3]};
  return p;
}

// The daemon's resident memory in MB (10^6 bytes), from /proc.
double residentMB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return static_cast<double>(std::stoll(line.substr(6))) * 1024 / 1e6;
  }
  fail("no VmRSS for the daemon");
}

// What one run measured.
struct Figures {
  double rss[std::size(kMarks)] = {};
  double rest = 0;
  int64_t reads = 0;
  double edit_ms_total = 0, edit_ms_max = 0;
};

// The daemon started over packages made by make(home), read and edited as
// the header says.
template <class Make>
Figures run(Make make) {
  daemontest::Daemon daemon;
  g_daemon = &daemon;
  std::ofstream(daemon.zarnu_dir() + "/config.json")
      << R"({"setup":{"path":"advanced"},"advanced_features":{"history":true}})";
  std::filesystem::create_directories(daemon.home() + "/films");
  std::vector<Package> packages = make(daemon.home());
  if (!daemon.Start()) fail("the daemon did not start");

  std::atomic<bool> stop{false};
  std::atomic<int64_t> reads{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      for (size_t n = static_cast<size_t>(r); !stop; ++n) {
        const Package& p = packages[n % packages.size()];
        server::Reply reply = daemon.Do("GET", p.reads[n % p.reads.size()]);
        if (reply.status != 200) {
          std::fprintf(stdout, "read %s: %ld %s\n", p.reads[n % p.reads.size()].c_str(), reply.status,
                       reply.body.c_str());
          failed = true;
          return;
        }
        ++reads;
      }
    });
  }

  Figures f;
  size_t mark = 0;
  const auto start = Clock::now();
  for (int w = 1; w <= kWrites && !failed; ++w) {
    std::this_thread::sleep_until(start + kWriteEvery * (w - 1));
    const Package& p = packages[static_cast<size_t>(w - 1) % packages.size()];
    const std::string body = R"({"projectPath":)" + jsonx::Marshal(p.root).value() + R"(,"patch":{"title":)" +
                             jsonx::Marshal("Edit " + std::to_string(w)).value() + "}}";
    const auto sent = Clock::now();
    server::Reply edit = daemon.Do("PUT", "/api/dashboard/info", body);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    if (edit.status != 200) fail(base::Sprintf("edit %d: %d %s", w, edit.status, edit.body));
    f.edit_ms_total += ms;
    f.edit_ms_max = std::max(f.edit_ms_max, ms);
    if (mark < std::size(kMarks) && w == kMarks[mark]) f.rss[mark++] = residentMB(daemon.pid());
  }
  stop = true;
  for (std::thread& t : readers) t.join();
  if (failed) fail("a read failed");
  std::this_thread::sleep_for(kRest);
  f.rest = residentMB(daemon.pid());
  f.reads = reads;
  if (daemon.Stop() != 0) fail("the daemon did not stop cleanly: " + daemon.Stderr());
  g_daemon = nullptr;
  return f;
}

void report(benchmark::State& state, const char* name, const Figures& f) {
  const bool early = f.rss[1] - f.rss[0] <= 24;
  const bool late = f.rss[3] - f.rss[2] < 8;
  const bool rest = f.rest <= f.rss[0] * 1.10;
  for (size_t i = 0; i < std::size(kMarks); ++i) state.counters["rss_" + std::to_string(kMarks[i]) + "_mb"] = f.rss[i];
  state.counters["rss_rest_mb"] = f.rest;
  state.counters["reads"] = static_cast<double>(f.reads);
  state.counters["edit_ms_mean"] = f.edit_ms_total / kWrites;
  state.counters["edit_ms_max"] = f.edit_ms_max;
  state.counters["early_ok"] = early;
  state.counters["late_ok"] = late;
  state.counters["rest_ok"] = rest;
  auto verdict = [](bool ok) { return ok ? "holds" : "FAILS"; };
  state.SetLabel(
      base::Sprintf("%s: 30th %.1f MB, 300th %+.1f MB (<= 24: %s), 1000th..2000th %+.1f MB (< 8: %s), "
                    "10 s after %.1f MB = %.0f%% of the 30th (<= 110%%: %s)",
                    name, f.rss[0], f.rss[1] - f.rss[0], verdict(early), f.rss[3] - f.rss[2], verdict(late), f.rest,
                    100 * f.rest / f.rss[0], verdict(rest)));
}

void BM_FeatureScriptEdits(benchmark::State& state) {
  Figures f;
  for (auto _ : state) {
    f = run([](const std::string& home) {
      return std::vector<Package>{importPackage(home, "feature", benchtest::FeatureScreenplay(ZARNU_SOURCE_DIR))};
    });
  }
  report(state, "feature", f);
}
BENCHMARK(BM_FeatureScriptEdits)->Iterations(1)->Unit(benchmark::kSecond);

void BM_ThirtyTwoPackagesEdits(benchmark::State& state) {
  Figures f;
  for (auto _ : state) {
    f = run([](const std::string& home) {
      base::Result<std::string> sample = base::ReadFile(benchtest::SamplePath(ZARNU_SOURCE_DIR));
      if (!sample.ok()) fail("the sample: " + sample.error().message());
      std::vector<Package> packages;
      for (int i = 0; i < 32; ++i) packages.push_back(importPackage(home, base::Sprintf("sample-%02d", i), *sample));
      return packages;
    });
  }
  report(state, "packages32", f);
}
BENCHMARK(BM_ThirtyTwoPackagesEdits)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace zarnud::cmd

int main(int argc, char** argv) {
  tolq::InitLibrary();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
