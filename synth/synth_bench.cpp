// Benchmarks of the engine against floors measured in the same run:
//   BM_AcceptOnDisk   one admission against the flushes it makes (counted
//                     through the file seam) times the median 4 KiB flush;
//   BM_NextIdle       Next over 10,000 records none of which is due against
//                     Next over an empty spool;
//   BM_Stream16MiB    a 16 MiB streamed result against bare libcurl reading
//                     and decoding the same reply.
// The on-disk spool lives under $ZARNU_BENCH_DIR, else the current directory
// (a temporary folder may sit in memory, where a flush costs nothing).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/encoding.h"
#include "base/fault_fs_testing.h"
#include "synth/engine.h"
#include "synth/local.h"
#include "synth/spool.h"

namespace synth {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Makes an empty folder for one benchmark. An unset or empty ZARNU_BENCH_DIR falls back to the
// current directory. The process id keeps parallel runs apart, and remove_all clears what an
// earlier process with the same id may have left.
std::string benchDir(const std::string& name, bool on_disk) {
  const char* env = std::getenv("ZARNU_BENCH_DIR");
  std::string root = on_disk ? (env && *env ? env : fs::current_path().string()) : fs::temp_directory_path().string();
  std::string dir = root + "/.synth-bench-" + name + "-" + std::to_string(getpid());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Decides by the provider name alone, so the catalog adds next to nothing to the timings.
class LocalCatalog : public Catalog {
 public:
  base::Result<bool> SupportsTask(const ProviderRef& p, const Task&) override { return p.provider == "local"; }
};

// Key and text differ for each i, so each Accept brings a new key instead of repeating a bound
// one.
Request speech(int i) {
  Request r;
  SpeechSynthesis s;
  s.text = "A line of dialogue to speak, number " + std::to_string(i);
  r.task = s;
  r.provider = {"local", "qwen", ""};
  r.cost = {std::nullopt, true};
  r.idempotency_key = "bench-" + std::to_string(i);
  return r;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The median time of 100 synced 4 KiB writes in dir.
double flushFloor(const std::string& dir) {
  std::vector<double> t;
  std::string block(4096, 'x');
  int fd = open((dir + "/floor").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  for (int i = 0; i < 100; ++i) {
    auto s = Clock::now();
    // Rewrites the same 4096 bytes at offset 0, so the file stops growing after the first round.
    if (pwrite(fd, block.data(), block.size(), 0) < 0) std::abort();
    fsync(fd);
    t.push_back(seconds(Clock::now() - s));
  }
  close(fd);
  std::sort(t.begin(), t.end());
  // Of 100 sorted samples, index 50 is the upper of the two middle ones; a few slow flushes hardly
  // move it.
  return t[50];
}

void BM_AcceptOnDisk(benchmark::State& state) {
  std::string dir = benchDir("accept", true);
  double floor = flushFloor(dir);
  auto spool = Spool::Open(dir + "/spool", std::string(32, 'k'));
  if (!spool.ok()) return state.SkipWithError(spool.error().message().c_str());
  Engine engine(std::make_shared<LocalCatalog>(), std::shared_ptr<Store>(std::move(*spool)));
  // Installed after the spool is open, so the flushes of opening it do not enter the count.
  base::FaultInjectingFileSystem counting;
  base::ScopedFileSystemForTesting use(counting);
  int i = 0;
  double total = 0;
  for (auto _ : state) {
    auto s = Clock::now();
    auto g = engine.Accept(base::Background(), speech(i++));
    total += seconds(Clock::now() - s);
    if (!g.ok()) return state.SkipWithError(g.error().message().c_str());
  }
  double per = total / static_cast<double>(i);
  double flushes = static_cast<double>(counting.Calls(base::FsOp::kSync)) / static_cast<double>(i);
  state.counters["accept_us"] = per * 1e6;
  state.counters["flushes"] = flushes;
  state.counters["floor_us"] = flushes * floor * 1e6;
  // The floor is flushes per admission times the median flush: 3 flushes of 200 us give 600 us,
  // and an admission of 660 us then has a ratio of 1.1. The 10e-6 holds the divisor at 10 us or
  // more, so a count of zero or nearly free flushes cannot blow up the ratio.
  state.counters["ratio"] = per / std::max(flushes * floor, 10e-6);
  fs::remove_all(dir);
}
BENCHMARK(BM_AcceptOnDisk)->Iterations(200)->Unit(benchmark::kMicrosecond);

// Average seconds of one Next that finds nothing to do. A returned item would mean real work was
// timed, so it aborts the run.
double nextTime(Engine& engine, int rounds) {
  auto s = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    auto n = engine.Next(base::Background());
    if (!n.ok() || n->has_value()) std::abort();
  }
  return seconds(Clock::now() - s) / rounds;
}

void BM_NextIdle(benchmark::State& state) {
  std::string dir = benchDir("next", false);
  auto full = Spool::Open(dir + "/full", std::string(32, 'k'));
  auto empty = Spool::Open(dir + "/empty", std::string(32, 'k'));
  if (!full.ok() || !empty.ok()) return state.SkipWithError("open");
  base::Time far{4102444800, 0, 0};  // 2100: nothing is due
  for (int i = 0; i < 10000; ++i) {
    Generation g;
    char id[33];
    snprintf(id, sizeof id, "%032x", i + 1);
    g.id = id;
    // Finished records that expire far ahead are neither queued nor due, so Next has nothing to
    // hand out despite the 10,000 records.
    g.state = kSucceeded;
    g.provider = {"local", "qwen", ""};
    g.created_at = Instant(base::Time{1767225600 + i, 0, 0});
    g.record_expires_at = Instant(far);
    g.cost = {std::nullopt, true};
    if (!(*full)->Put(base::Background(), "k" + std::to_string(i), Binding{"d", g}).ok()) std::abort();
  }
  Engine with(std::make_shared<LocalCatalog>(), std::shared_ptr<Store>(std::move(*full)));
  Engine without(std::make_shared<LocalCatalog>(), std::shared_ptr<Store>(std::move(*empty)));
  double a = 0, b = 0;
  for (auto _ : state) {
    // Both engines are timed within the same iteration, so a slow spell of the machine tends to
    // touch both sums.
    a += nextTime(with, 100);
    b += nextTime(without, 100);
  }
  // Each iteration adds one per-call average to a, so dividing by the iterations and scaling by
  // 1e6 gives microseconds per Next.
  state.counters["next_10k_us"] = a / static_cast<double>(state.iterations()) * 1e6;
  state.counters["next_empty_us"] = b / static_cast<double>(state.iterations()) * 1e6;
  state.counters["ratio"] = a / b;
  fs::remove_all(dir);
}
BENCHMARK(BM_NextIdle)->Iterations(20)->Unit(benchmark::kMillisecond);

// Write callback for libcurl, which treats a return value other than the number of bytes given as
// a failed transfer.
size_t collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

void BM_Stream16MiB(benchmark::State& state) {
  std::string payload(16 << 20, '\0');
  // 131 is odd, so the low byte runs through all 256 values in each stretch of 256 bytes.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 131);
  const std::string reply =
      "{\"progress\":{\"stage\":\"render\",\"done\":1,\"total\":1}}\n{\"result\":{\"media_type\":"
      "\"audio/wav\",\"b64\":\"" +
      base::Base64Encode(payload) + "\"}}\n";
  httplib::Server server;
  server.Post("/speech",
              [&](const httplib::Request&, httplib::Response& res) { res.set_content(reply, "application/x-ndjson"); });
  // Binding before listening yields the port number that url needs.
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread t([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/speech";
  base::Context ctx = WithProgress(base::Background(), [](const std::string&, int64_t, int64_t) {});
  double engine_s = 0, bare_s = 0;
  for (auto _ : state) {
    auto s = Clock::now();
    auto r = PostLocal(ctx, url, Body{{"text", JSONText("x")}});
    engine_s += seconds(Clock::now() - s);
    if (!r.ok() || r->bytes.size() != payload.size()) return state.SkipWithError("stream");
    s = Clock::now();
    CURL* c = curl_easy_init();
    std::string body;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "{\"text\":\"x\"}");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(c);
    curl_easy_cleanup(c);
    // Adding 7 skips the searched text itself. The last quote in the reply closes the base64
    // value, so the span between the two is the payload.
    size_t at = body.find("\"b64\":\"") + 7;
    auto decoded = base::Base64Decode(std::string_view(body).substr(at, body.rfind('"') - at));
    bare_s += seconds(Clock::now() - s);
    if (!decoded.ok() || decoded->size() != payload.size()) return state.SkipWithError("bare");
  }
  // listen_after_bind blocks its thread until the server stops, so stop must come before join.
  server.stop();
  t.join();
  state.counters["engine_ms"] = engine_s / static_cast<double>(state.iterations()) * 1e3;
  state.counters["bare_ms"] = bare_s / static_cast<double>(state.iterations()) * 1e3;
  state.counters["ratio"] = engine_s / bare_s;
}
BENCHMARK(BM_Stream16MiB)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace synth

BENCHMARK_MAIN();
