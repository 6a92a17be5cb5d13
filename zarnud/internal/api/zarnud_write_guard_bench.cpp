// A small POST naming a project through the full server chain with the
// write guard installed and this machine's claims held (none lost), against
// the floor of the same chain and handler without the guard. One
// kept-alive connection each; the ratio of the fastest batches is reported
// as a counter.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/benchtime_testing.h"
#include "zarnud/internal/api/write_guard.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/server/server.h"
#include "zarnud/internal/server/server_testing.h"

namespace zarnud::api {
namespace {

struct Fixture {
  Fixture() {
    std::filesystem::create_directories(project + "/story");
    std::ofstream(project + "/info.json") << "{}";
    if (claims.Claim(project)) std::abort();
    service.SetClaims(&claims);
    guarded = start(true);
    plain = start(false);
  }
  int start(bool guard) {
    auto mux = std::make_shared<server::Mux>();
    (void)mux->Handle("/api/edit", [](server::ResponseWriter& w, server::Request& r) {
      (void)r.ReadBody(1 << 20);
      server::WriteJSON(w, 200, R"({"ok":true})");
    });
    auto srv = std::make_unique<server::Server>(mux, "tok", std::vector<std::string>{}, nullptr);
    if (guard) srv->SetGuard(WriteGuard(&service));
    int port = *srv->Start("127.0.0.1", 0);
    servers.push_back(std::move(srv));
    return port;
  }
  std::string dir = benchtest::TempDirRemovedAtExit("/tmp/zarnud-guard-bench-XXXXXX");
  std::string project = dir + "/p.tolq";
  projects::Claims claims{projects::Editor{"bench-id", "Bench"}};
  projects::Cache cache{std::chrono::seconds(3)};
  projects::Recents recents{dir + "/state.json"};
  projects::Service service{&cache, &recents};
  std::vector<std::unique_ptr<server::Server>> servers;
  int guarded = 0, plain = 0;
};

Fixture& fixture() {
  static Fixture* f = new Fixture;
  return *f;
}

std::string request() {
  std::string body = R"({"project_path":")" + fixture().project + R"(","title":"A new title"})";
  return "POST /api/v1/edit HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer tok\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The mean time of one round trip over n requests on a kept-alive
// connection.
double roundTrips(int fd, const std::string& req, int n) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; i++) {
    if (!server::SendAll(fd, req)) return -1;
    std::string got = server::ReadUntil(fd, "true}\n", std::chrono::seconds(5));
    if (got.find("true}\n") == std::string::npos) return -1;
  }
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / n;
}

// Batches of the floor and of the guarded chain alternate, so that both
// meet the same load on a shared machine; each side's fastest batch counts.
void BM_GuardAgainstChainWithoutIt(benchmark::State& state) {
  int plain = server::DialTCP(fixture().plain);
  int guarded = server::DialTCP(fixture().guarded);
  const std::string req = request();
  double best_floor = 1e18, best_guard = 1e18;
  for (auto _ : state) {
    double f = roundTrips(plain, req, 200);
    double g = roundTrips(guarded, req, 200);
    if (f < 0 || g < 0) state.SkipWithError("no answer");
    best_floor = std::min(best_floor, f);
    best_guard = std::min(best_guard, g);
  }
  close(plain);
  close(guarded);
  state.counters["floor_ns"] = best_floor;
  state.counters["guarded_ns"] = best_guard;
  state.counters["ratio_to_floor"] = best_guard / best_floor;
}
BENCHMARK(BM_GuardAgainstChainWithoutIt)->Iterations(30);

}  // namespace
}  // namespace zarnud::api

int main(int argc, char** argv) {
  // Connections and server threads are made before anything is measured.
  for (int port : {zarnud::api::fixture().plain, zarnud::api::fixture().guarded}) {
    int warm = zarnud::server::DialTCP(port);
    for (int i = 0; i < 200; i++) {
      (void)zarnud::server::SendAll(warm, zarnud::api::request());
      (void)zarnud::server::ReadUntil(warm, "true}\n", std::chrono::seconds(5));
    }
    close(warm);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
