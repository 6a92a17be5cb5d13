// Neither the spool key nor the hosted API key may appear in any error,
// wire form, event, spool file or request other than the one header that
// carries the hosted key.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/encoding.h"
#include "base/tempdir_testing.h"
#include "synth/engine_testing.h"
#include "synth/gemini.h"
#include "synth/open.h"
#include "synth/wire.h"

namespace synth {
namespace {

namespace fs = std::filesystem;

// A distinctive text, so that a hit in any collected string can only be a leak and not chance. The
// size is asserted again at the start of the test.
const std::string kSpoolKey = "SPOOLKEY-planted-0123456789abcde";  // 32 bytes
const std::string kAPIKey = "APIKEY-planted-9876543210";

// Lends the planted hosted key to the callback and passes back its error, ignoring context and
// scope, so the exact string the test searches for is the one put to use.
class PlantedKey : public GeminiCredentials {
 public:
  base::Error WithAPIKey(const base::Context&, const VoiceScope&,
                         const std::function<base::Error(std::string_view)>& work) override {
    return work(kAPIKey);
  }
};

TEST(SecretsTest, KeysAppearNowhereButTheirOneHeader) {
  ASSERT_EQ(kSpoolKey.size(), 32u);
  base::ScopedTempDir tmp;
  std::vector<std::string> texts;  // everything the engine said or stored
  httplib::Server server;
  std::vector<std::string> requests;
  std::mutex mu;
  int replies = 0;
  server.Post("/v1beta/interactions", [&](const httplib::Request& req, httplib::Response& res) {
    // Requests arrive on the server's own threads, so the list and the reply counter change under
    // the lock. The test reads the list without it only after the join.
    std::lock_guard<std::mutex> l(mu);
    std::string dump = req.body;
    for (const auto& [k, v] : req.headers) {
      // The one permitted header is left out of the dump. The key under any other header name, or
      // in the body, stays in and fails the search.
      if (k != "x-goog-api-key") dump += "\n" + k + ": " + v;
    }
    requests.push_back(dump);
    // First a rejection that quotes the key, then a reply that echoes it.
    if (replies++ == 0) {
      res.status = 400;
      res.set_content(R"({"error":{"status":"BAD","message":"key )" + kAPIKey + R"( refused"}})", "application/json");
    } else {
      res.set_content(R"({"status":"completed","echo":")" + kAPIKey + R"("})", "application/json");
    }
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread t([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();

  GeminiProfile p;
  p.provider = {"gemini-tts", "m", "prof"};
  p.scope = {"gemini", "default"};
  p.reviewed_at = Instant(base::Time{1767225600, 0, 0});
  p.certified_at = p.reviewed_at;
  p.max_response_bytes = 1 << 20;
  p.max_audio_bytes = 1 << 20;
  p.speech = true;
  auto tts = std::make_shared<GeminiTTS>();
  tts->profile = p;
  tts->credentials = std::make_shared<PlantedKey>();
  tts->transport = std::make_shared<CurlTransport>(false);
  tts->base_url = "http://127.0.0.1:" + std::to_string(port) + "/v1beta/";
  tts->observe_rejection = [&](const std::string& m) { texts.push_back(m); };

  auto catalog = std::make_shared<TestCatalog>();
  catalog->answer = [](const ProviderRef&, const Task&) -> base::Result<bool> { return true; };
  std::string dir = tmp.path() + "/synth-spool";
  {
    // The engine lives in an inner scope, so it is destroyed before the spool files are read back
    // from the directory.
    auto engine = OpenEngine(base::Context(), dir, kSpoolKey, catalog);
    ASSERT_TRUE(engine.ok());
    (*engine)->Observe([&](const Event& e) { texts.push_back(e.generation_id + e.type + e.stage); });
    for (int i = 0; i < 2; ++i) {
      Request r;
      SpeechSynthesis s;
      s.text = "line";
      s.voice = VoiceRef{.provider = ProviderVoiceRef{"gemini-tts", "Kore", p.scope, "prof", "r1", "stock", {}}};
      r.task = s;
      r.provider = p.provider;
      r.cost = {std::nullopt, true};
      // Each round needs its own key, k0 then k1. A repeated one would name the generation already
      // accepted instead of queueing a second.
      r.idempotency_key = "k" + std::to_string(i);
      ASSERT_TRUE((*engine)->Accept(base::Context(), r).ok());
      auto g = (*engine)->Next(base::Context());
      ASSERT_TRUE(g.ok() && g->has_value());
      RunResult run = (*engine)->Run(base::Context(), tts.get(), **g);
      // Both replies must end in an error: the first is a 400, the second claims completion but
      // carries no audio. Each error text is then searched.
      ASSERT_TRUE(run.err);
      texts.push_back(run.err.message());
      texts.push_back(*EncodeGeneration(run.generation));
    }
    std::vector<Generation> all = *(*engine)->List(base::Context());
    for (const Generation& g : all) texts.push_back(*EncodeGeneration(g));
    for (const Event& e : (*engine)->Replay(0)) texts.push_back(e.generation_id + e.type + e.stage);
  }
  server.stop();
  t.join();
  for (const auto& e : fs::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // The file name is joined to the content, so a key used in naming an entry is found too.
    texts.push_back(e.path().filename().string() + ss.str());
  }
  for (const std::string& r : requests) texts.push_back(r);
  // One request per run. Without this count the search could pass simply because nothing was ever
  // sent.
  ASSERT_EQ(requests.size(), 2u);
  for (const std::string& text : texts) {
    // Each key is sought raw and in Base64, since an encoded copy would not match the raw text.
    for (const std::string& secret : {kSpoolKey, kAPIKey, base::Base64Encode(kSpoolKey), base::Base64Encode(kAPIKey)}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << "found in: " << text.substr(0, 200);
    }
  }
}

}  // namespace
}  // namespace synth
