// The dashboard's reads through the built daemon, against the same bytes
// served from memory by the daemon's own server (its whole chain: CORS,
// request log, token check, version layer, router) without the story-data
// layer, measured in the same run with the same load: one or sixteen
// kept-alive loopback connections, each sending its next request as soon as
// the answer is in, for a fixed time. Three reads (the summary, the scene
// list and one scene's detail) over two packages, the sample (26 scenes)
// and a feature-length script (about 190 scenes), each imported, given its
// stage-one data and analysed by the built zarnu-tools with the mock
// provider. The daemon's model of each package is built by a first read
// before the load ("first_read_ms"). Counters: "rps" of the daemon,
// "floor_rps" and "ratio_to_floor" (the floor's rate over the daemon's);
// the 64-connection case also gives the daemon's resident memory after one
// read and its peak under the load.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "base/benchtime_testing.h"
#include "base/child.h"
#include "base/featurescript_testing.h"
#include "base/process_testing.h"
#include "custody/url.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/story/story_index.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/daemontest/daemon_testing.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/server/server.h"
#include "zarnud/internal/server/server_testing.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

namespace zarnud::api {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kLoadTime(1500);

// The fixture's daemon once it has started, or none: a failure ends the
// program at once, without stopping it.
const daemontest::Daemon* g_daemon = nullptr;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stdout, "dashboard_reads_bench: %s\n", what.c_str());
  std::fflush(stdout);
  if (g_daemon != nullptr && g_daemon->pid() > 0) base::KillProcessTree(g_daemon->pid());
  std::abort();
}

const std::string& dir() {
  static const std::string* d = new std::string(benchtest::TempDirRemovedAtExit("/tmp/zarnu-dashboard-XXXXXX"));
  return *d;
}

void tool(const std::vector<std::string>& args) {
  base::ChildRun run = RunBuiltTool(dir(), args);
  if (run.code != 0) fail(args[0] + ": " + run.err);
}

// A package of the script, with stage-one data and scene analyses.
struct Package {
  std::string root;
  std::string scene;  // the fourth scene
  int64_t scenes = 0;
  double first_read_ms = 0;
};

Package makePackage(const std::string& name, const std::string& script) {
  Package p;
  const std::string file = dir() + "/" + name + ".fountain";
  std::ofstream(file) << script;
  p.root = dir() + "/" + name + ".tolq";
  tool({"parser", "parse", "--output", p.root, file});
  tool({"bot", "extract-entities", "--provider", "mock", p.root});
  tool({"bot", "analyze-all-scenes", "--provider", "mock", p.root});
  base::Result<tolq::Handle<tolq::StoryIndex>> index = tolq::Load<tolq::StoryIndex>(base::Background(), p.root, "");
  if (!index.ok() || index->Value()->scenes.size() < 4) fail("the index of " + name);
  p.scene = index->Value()->scenes[3];
  p.scenes = static_cast<int64_t>(index->Value()->scenes.size());
  return p;
}

struct Fixture {
  Fixture() {
    tolqdatatest::BindTypes();
    std::ifstream in(benchtest::SamplePath(ZARNU_SOURCE_DIR));
    std::stringstream sample;
    sample << in.rdbuf();
    packages.push_back(makePackage("sample", sample.str()));
    packages.push_back(makePackage("feature", benchtest::FeatureScreenplay(ZARNU_SOURCE_DIR)));
    if (!daemon.Start()) fail("the daemon did not start");
    g_daemon = &daemon;
    rss_started_kb = memoryKB("VmRSS");
    for (Package& p : packages) {
      auto start = Clock::now();
      server::Reply r = daemon.Do("GET", "/api/dashboard/summary?projectPath=" + custody::QueryEscape(p.root));
      p.first_read_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (r.status != 200) fail("summary: " + r.body);
    }
    rss_read_kb = memoryKB("VmRSS");
    auto fw = logging::NewFileWriter(dir() + "/floor.log", 1 << 30, 3);
    auto log = std::make_shared<logging::DaemonLogger>(fw.ok() ? *fw : nullptr, "zarnud");
    auto mux = std::make_shared<server::Mux>();
    (void)mux->Handle("/api/floor", [this](server::ResponseWriter& w, server::Request&) {
      server::WriteJSONRaw(w, 200, *floor_body.load());
    });
    floor = std::make_unique<server::Server>(mux, "tok", std::vector<std::string>{}, log);
    base::Result<int> port = floor->Start("127.0.0.1", 0);
    if (!port.ok()) fail("the floor server: " + port.error().message());
    floor_port = *port;
  }

  // The daemon's figure from /proc (kB), or 0.
  int64_t memoryKB(const std::string& field) const {
    std::ifstream status("/proc/" + std::to_string(daemon.pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
    }
    return 0;
  }

  std::vector<Package> packages;
  daemontest::Daemon daemon;
  int64_t rss_started_kb = 0, rss_read_kb = 0;
  std::unique_ptr<server::Server> floor;
  int floor_port = 0;
  std::atomic<std::shared_ptr<const std::string>> floor_body{std::make_shared<const std::string>()};
};

Fixture& fixture() {
  static Fixture* f = new Fixture;
  return *f;
}

// Reads from fd into pending until it holds at least n bytes; false when
// the connection ends first.
bool fill(int fd, std::string& pending, size_t n) {
  char buf[65536];
  while (pending.size() < n) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got <= 0) return false;
    pending.append(buf, static_cast<size_t>(got));
  }
  return true;
}

// Reads one answer of a kept-alive connection (headers, then the body by
// its length or its chunks) into *body; false when the connection failed.
bool readAnswer(int fd, std::string& pending, std::string* body) {
  size_t head_end;
  while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(fd, pending, pending.size() + 1)) return false;
  }
  const std::string head = pending.substr(0, head_end);
  pending.erase(0, head_end + 4);
  std::string out;
  if (size_t at = head.find("Content-Length: "); at != std::string::npos) {
    const size_t length = std::stoul(head.substr(at + 16));
    if (!fill(fd, pending, length)) return false;
    out = pending.substr(0, length);
    pending.erase(0, length);
  } else if (head.find("Transfer-Encoding: chunked") != std::string::npos) {
    for (;;) {
      size_t line;
      while ((line = pending.find("\r\n")) == std::string::npos) {
        if (!fill(fd, pending, pending.size() + 1)) return false;
      }
      const size_t size = std::stoul(pending.substr(0, line), nullptr, 16);
      if (!fill(fd, pending, line + 2 + size + 2)) return false;
      out.append(pending, line + 2, size);
      pending.erase(0, line + 2 + size + 2);
      if (size == 0) break;
    }
  } else {
    return false;
  }
  if (body != nullptr) *body = std::move(out);
  return true;
}

// Requests per second over connections kept-alive connections to port.
double load(int port, const std::string& request, int connections) {
  std::atomic<int64_t> done{0};
  std::atomic<bool> failed{false};
  const auto until = Clock::now() + kLoadTime;
  std::vector<std::thread> threads;
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&] {
      int fd = server::DialTCP(port);
      if (fd < 0) {
        failed = true;
        return;
      }
      std::string pending;
      while (Clock::now() < until) {
        if (!server::SendAll(fd, request) || !readAnswer(fd, pending, nullptr)) {
          failed = true;
          break;
        }
        ++done;
      }
      ::close(fd);
    });
  }
  for (std::thread& t : threads) t.join();
  if (failed) fail("a connection failed");
  return static_cast<double>(done) / std::chrono::duration<double>(kLoadTime).count();
}

std::string get(const std::string& path, const std::string& token) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
}

const char* const kReads[] = {"summary", "scenes", "detail"};

std::string readPath(const Package& p, int read) {
  const std::string q = "?projectPath=" + custody::QueryEscape(p.root);
  if (read == 0) return "/api/dashboard/summary" + q;
  if (read == 1) return "/api/dashboard/scenes" + q;
  return "/api/dashboard/detail" + q + "&section=scenes&id=" + p.scene;
}

// Args: package (0 sample, 1 feature), read (0 summary, 1 scenes, 2
// detail), connections.
void BM_DashboardRead(benchmark::State& state) {
  Fixture& f = fixture();
  const Package& p = f.packages[static_cast<size_t>(state.range(0))];
  const int read = static_cast<int>(state.range(1));
  const int connections = static_cast<int>(state.range(2));
  const std::string path = readPath(p, read);
  int fd = server::DialTCP(f.daemon.port());
  std::string pending, body;
  if (fd < 0 || !server::SendAll(fd, get(path, f.daemon.token())) || !readAnswer(fd, pending, &body)) {
    fail("the first answer of " + path);
  }
  ::close(fd);
  f.floor_body.store(std::make_shared<const std::string>(body));
  double daemon = 0, floor = 0;
  for (auto _ : state) {
    daemon = load(f.daemon.port(), get(path, f.daemon.token()), connections);
    floor = load(f.floor_port, get("/api/floor", "tok"), connections);
  }
  state.SetLabel(std::string(read == 0 ? "summary" : kReads[read]) + (state.range(0) ? " feature" : " sample"));
  state.counters["scenes"] = static_cast<double>(p.scenes);
  state.counters["bytes"] = static_cast<double>(body.size());
  state.counters["first_read_ms"] = p.first_read_ms;
  state.counters["rps"] = daemon;
  state.counters["floor_rps"] = floor;
  state.counters["ratio_to_floor"] = floor / daemon;
  if (connections == 64) {
    state.counters["rss_started_mb"] = static_cast<double>(f.rss_started_kb) / 1024;
    state.counters["rss_one_read_mb"] = static_cast<double>(f.rss_read_kb) / 1024;
    state.counters["rss_peak_mb"] = static_cast<double>(f.memoryKB("VmHWM")) / 1024;
  }
}
BENCHMARK(BM_DashboardRead)
    ->ArgsProduct({{0, 1}, {0, 1, 2}, {1, 16}})
    ->Args({1, 1, 64})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zarnud::api

int main(int argc, char** argv) {
  // The floor's request log writes a line per request to the error stream.
  (void)zarnud::api::fixture();
  int quiet = open((zarnud::api::dir() + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (quiet >= 0) dup2(quiet, 2);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The fixture is never destroyed (the benchmarks share it to the end):
  // its daemon is stopped here, or it would outlive the program.
  (void)zarnud::api::fixture().daemon.Stop(std::chrono::seconds(60));
  return 0;
}
