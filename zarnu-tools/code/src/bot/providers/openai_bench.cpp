// Streamed chat answers: an 8 MiB answer in 64-byte deltas read by the client
// (events, assembly, extraction, the final JSON check) against bare libcurl
// reading the same stream and decoding each event payload with the JSON
// reader. The client should stay within twice the bare cost.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <string>

#include "base/format.h"
#include "custody/loopback_fake_testing.h"
#include "zarnu-tools/code/src/bot/providers/jsontree.h"
#include "zarnu-tools/code/src/bot/providers/openai.h"

namespace tools::bot::providers {
namespace {

constexpr size_t kAnswer = 8 << 20;
constexpr size_t kDelta = 64;

const std::string& streamBody() {
  static const std::string* body = [] {
    auto* out = new std::string();
    // The wrapper takes 6 bytes before the x run and 2 after it, so content is exactly kAnswer
    // bytes, or 131072 deltas of 64.
    std::string content = "{\"a\":\"" + std::string(kAnswer - 8, 'x') + "\"}";
    for (size_t i = 0; i < content.size(); i += kDelta) {
      *out += "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":" +
              providers::ToJSON(providers::Value::String(content.substr(i, kDelta))) + "}}]}\n\n";
    }
    *out += "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";
    return out;
  }();
  return *body;
}

custody::LoopbackFake& server() {
  // Allocated once and not freed, so it stays valid through static destruction.
  static custody::LoopbackFake* fake = [] {
    auto* f = new custody::LoopbackFake();
    f->server().Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(streamBody(), "text/event-stream");
    });
    return f;
  }();
  return *fake;
}

void BM_ClientStream(benchmark::State& state) {
  OpenAICompatConfig c;
  c.name = "openai";
  c.base_url = server().url("/v1/chat/completions");
  c.model = "m";
  c.stream_idle_timeout = std::chrono::seconds(90);
  OpenAICompatProvider p(c);
  for (auto _ : state) {
    base::Result<std::string> r = p.Call(base::Background(), "s", "u", "");
    // The content is already valid JSON and comes back unchanged, so its size must equal kAnswer;
    // a lost or doubled delta shows up here.
    if (!r.ok() || r->size() != kAnswer) state.SkipWithError("bad answer");
  }
  // Counts wire bytes, framing included, as the bare benchmark does, so the two rates can be
  // compared directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * streamBody().size()));
}
BENCHMARK(BM_ClientStream)->Unit(benchmark::kMillisecond);

struct Bare {
  std::string partial;
  size_t payloads = 0;
};

// libcurl cuts pieces without regard to lines, so partial carries an unfinished line to the next
// call. Returning anything but size * n would make libcurl abort the transfer.
size_t bareWrite(char* data, size_t size, size_t n, void* user) {
  auto* b = static_cast<Bare*>(user);
  std::string_view piece(data, size * n);
  while (!piece.empty()) {
    size_t nl = piece.find('\n');
    if (nl == std::string_view::npos) {
      b->partial.append(piece);
      break;
    }
    b->partial.append(piece.substr(0, nl));
    piece.remove_prefix(nl + 1);
    std::string_view line = b->partial;
    // The length test drops blank separators and empty payloads, and [DONE] is skipped because it
    // is not JSON. line points into partial, so it must be used before the clear below.
    if (line.size() > 6 && line.substr(0, 6) == "data: " && line.substr(6) != "[DONE]") {
      if (providers::ParseJSON(line.substr(6)).ok()) ++b->payloads;
    }
    b->partial.clear();
  }
  return size * n;
}

void BM_BareCurlStream(benchmark::State& state) {
  const std::string url = server().url("/v1/chat/completions");
  for (auto _ : state) {
    Bare b;
    CURL* e = curl_easy_init();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    // Setting POSTFIELDS turns the request into a POST, the only method the fake has a route for.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, "{}");
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, bareWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &b);
    curl_easy_perform(e);
    curl_easy_cleanup(e);
    benchmark::DoNotOptimize(b.payloads);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * streamBody().size()));
}
BENCHMARK(BM_BareCurlStream)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tools::bot::providers

BENCHMARK_MAIN();
