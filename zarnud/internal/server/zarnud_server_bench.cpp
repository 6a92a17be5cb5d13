// A small answer through the full chain (CORS, request log to the error
// stream and a log file, token check, version layer, router, JSON writer)
// against the floor of the same connection loop answering at its outermost
// layer (an OPTIONS request, which CORS ends with 204). One kept-alive
// connection each; the ratio is reported as a counter.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "base/tempdir_testing.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/server/server.h"
#include "zarnud/internal/server/server_testing.h"

namespace zarnud::server {
namespace {

struct Fixture {
  Fixture() {
    auto fw = logging::NewFileWriter(dir.path() + "/zarnud.log", 1 << 30, 3);
    auto log = std::make_shared<logging::DaemonLogger>(fw.ok() ? *fw : nullptr, "zarnud");
    auto mux = std::make_shared<Mux>();
    (void)mux->Handle("/api/health", [](ResponseWriter& w, Request&) { WriteJSON(w, 200, R"({"ok":true})"); });
    srv = std::make_unique<Server>(mux, "tok", std::vector<std::string>{}, log);
    port = *srv->Start("127.0.0.1", 0);
  }
  base::ScopedTempDir dir;
  std::unique_ptr<Server> srv;
  int port = 0;
};

}  // namespace

Fixture& fixture() {
  static Fixture* f = new Fixture;
  return *f;
}

namespace {

void roundTrips(benchmark::State& state, const std::string& request, std::string_view end) {
  int fd = DialTCP(fixture().port);
  for (auto _ : state) {
    if (!SendAll(fd, request)) state.SkipWithError("send failed");
    std::string got = ReadUntil(fd, end, std::chrono::seconds(5));
    if (got.find(end) == std::string::npos) state.SkipWithError("no answer");
  }
  close(fd);
}

double g_floor_ns = 0;

void BM_OutermostLayerFloor(benchmark::State& state) {
  auto start = std::chrono::steady_clock::now();
  roundTrips(state, "OPTIONS /api/health HTTP/1.1\r\nHost: x\r\n\r\n", "\r\n\r\n");
  g_floor_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
               static_cast<double>(state.iterations());
}
BENCHMARK(BM_OutermostLayerFloor)->Iterations(2000);

void BM_FullChain(benchmark::State& state) {
  auto start = std::chrono::steady_clock::now();
  roundTrips(state, "GET /api/v1/health HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer tok\r\n\r\n", "true}\n");
  double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
              static_cast<double>(state.iterations());
  if (g_floor_ns > 0) state.counters["ratio_to_floor"] = ns / g_floor_ns;
}
BENCHMARK(BM_FullChain)->Iterations(2000);

}  // namespace
}  // namespace zarnud::server

int main(int argc, char** argv) {
  // The request log writes a line per request to the error stream.
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 2);
  // Server threads, the log file and the first connection are made
  // before anything is measured.
  int warm = zarnud::server::DialTCP(zarnud::server::fixture().port);
  for (int i = 0; i < 200; i++) {
    (void)zarnud::server::SendAll(warm, "GET /api/v1/health HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer tok\r\n\r\n");
    (void)zarnud::server::ReadUntil(warm, "true}\n", std::chrono::seconds(5));
  }
  close(warm);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
