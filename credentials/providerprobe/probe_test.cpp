#include "credentials/providerprobe/probe.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "credentials/definitions.h"
#include "credentials/resolver.h"
#include "custody/errors.h"
#include "custody/loopback_fake_testing.h"
#include "providercatalog/embedded.h"

namespace providerprobe {
namespace {

using base::Background;

using Fake = custody::LoopbackFake;

// The embedded catalogue with some providers pointed at a fake.
providercatalog::Catalog catalogAt(const std::string& base, std::vector<std::string> ids) {
  providercatalog::Catalog c = *providercatalog::Load();
  for (providercatalog::Provider& p : c.providers) {
    if (std::find(ids.begin(), ids.end(), p.id) != ids.end())
      p.base_url = base + (p.id == "openrouter" ? "/api/v1" : "");
  }
  return c;
}

Prober withKey(providercatalog::Catalog c, std::string key = "k-secret") {
  Prober p(std::move(c));
  p.set_credential_source([key](const base::Context&, const std::string&) { return base::Result<std::string>(key); });
  return p;
}

Error errorOf(const base::Result<ProbeResult>& r) {
  EXPECT_FALSE(r.ok());
  const Error* e = r.ok() ? nullptr : base::As<Error>(r.error());
  EXPECT_NE(e, nullptr) << (r.ok() ? "" : r.error().message());
  return e ? *e : Error{};
}

TEST(Probe, ListingsAndFailures) {
  Fake fake;
  std::string auth_seen, anthropic_seen;
  fake.server().Get("/v1/models", [&](const httplib::Request& req, httplib::Response& res) {
    auth_seen = req.get_header_value("Authorization");
    anthropic_seen = req.get_header_value("x-api-key");
    res.set_content(R"({"data":[]})", "application/json");
  });
  fake.server().Get("/api/tags", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"models":[]})", "application/json");
  });
  fake.server().Get("/v1beta/models", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"models":[{"name":"models/gemini-x"}]})", "application/json");
  });
  fake.server().Get("/voices", [](const httplib::Request&, httplib::Response& res) { res.status = 401; });
  // Gemini is told apart by its host, so it is reached by another name.
  providercatalog::Catalog c = catalogAt(fake.url(), {"openai", "anthropic", "ollama", "cartesia"});
  for (auto& q : c.providers) {
    if (q.id == "gemini") q.base_url = "http://localhost:" + fake.url().substr(fake.url().rfind(':') + 1);
  }
  Prober p = withKey(c);

  Error empty = errorOf(p.TestConnection(Background(), "openai"));
  EXPECT_EQ(empty.kind, kKindHTTP);
  EXPECT_EQ(empty.msg, "returned no models");
  EXPECT_EQ(auth_seen, "Bearer k-secret");
  (void)p.TestConnection(Background(), "anthropic");
  EXPECT_EQ(anthropic_seen, "k-secret");

  base::Result<ProbeResult> ollama = p.TestConnection(Background(), "ollama");
  ASSERT_TRUE(ollama.ok()) << ollama.error().message();
  EXPECT_EQ(ollama->verified_by, "probe");
  EXPECT_TRUE(ollama->models.empty());

  base::Result<ProbeResult> gemini = p.TestConnection(Background(), "Gemini");
  ASSERT_TRUE(gemini.ok()) << gemini.error().message();
  ASSERT_EQ(gemini->models.size(), 1u);
  EXPECT_EQ(gemini->models[0].id, "gemini-x");

  Error refused = errorOf(p.TestConnection(Background(), "cartesia"));
  EXPECT_EQ(refused.kind, kKindAuth);
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(p.TestConnection(Background(), "cartesia").error().message(),
            "providerprobe: cartesia: refused the credential");

  base::Result<ProbeResult> missing = p.TestConnection(Background(), "nosuch");
  EXPECT_TRUE(base::Is(missing.error(), ErrProviderNotInCatalog()));
  EXPECT_EQ(missing.error().message(), "providerprobe: nosuch: provider not in catalog");
  EXPECT_EQ(errorOf(p.TestConnection(Background(), "azure")).msg, "the catalog gives no base URL");
  Error synth = errorOf(p.TestConnection(Background(), "zarnu-synth"));
  EXPECT_EQ(synth.kind, kKindUnsupported);
  EXPECT_EQ(errorOf(withKey(catalogAt(fake.url(), {}), "").TestConnection(Background(), "openai")).msg,
            "no credential enrolled");
}

TEST(Probe, LocalServerListings) {
  Fake fake;
  fake.server().Get("/v1/models", [](const httplib::Request& req, httplib::Response& res) {
    EXPECT_EQ(req.get_header_value("Authorization"), "");  // local servers get no credential
    res.set_content(R"({"data":[{"id":"qwen"},{"id":"embed"}]})", "application/json");
  });
  fake.server().Get("/api/v0/models", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"data":[{"id":"qwen","type":"llm"},{"id":"embed","type":""}]})", "application/json");
  });
  fake.server().Get("/api/tags", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        R"({"models":[{"name":"hermes3:8b","capabilities":[]},{"name":"big:cloud","remote_host":"https://x"}]})",
        "application/json");
  });
  fake.server().Get("/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"model_status":{"name":"qwen3-tts"}})", "application/json");
  });
  Prober p = withKey(catalogAt(fake.url(), {"lmstudio", "ollama", "voicebox"}));
  base::Result<ProbeResult> lm = p.TestConnection(Background(), "lmstudio");
  ASSERT_TRUE(lm.ok()) << lm.error().message();
  ASSERT_EQ(lm->models.size(), 2u);
  EXPECT_EQ(lm->models[0].capabilities, (std::vector<std::string>{"llm"}));
  EXPECT_FALSE(lm->models[1].capabilities);  // no type given: nothing declared
  base::Result<ProbeResult> ol = p.TestConnection(Background(), "ollama");
  ASSERT_TRUE(ol.ok());
  ASSERT_EQ(ol->models.size(), 2u);
  EXPECT_FALSE(ol->models[0].remote);
  EXPECT_TRUE(ol->models[1].remote);
  // An empty list is a declaration; a missing member is none.
  EXPECT_EQ(ol->models[0].capabilities, std::vector<std::string>{});
  EXPECT_FALSE(ol->models[1].capabilities);
  base::Result<ProbeResult> vb = p.TestConnection(Background(), "qwen3-tts");
  ASSERT_TRUE(vb.ok());
  EXPECT_EQ(vb->provider, "voicebox");
  ASSERT_EQ(vb->models.size(), 1u);
  EXPECT_EQ(vb->models[0].id, "qwen3-tts");
}

TEST(Probe, LongBodiesAreCut) {
  Fake fake;
  fake.server().Get("/v1/models", [](const httplib::Request&, httplib::Response& res) {
    std::string body = R"({"data":[)";
    while (body.size() < (9u << 20)) body += R"({"id":"model-with-a-long-name-to-fill-the-listing"},)";
    body += R"({"id":"last"}]})";
    res.set_content(body, "application/json");
  });
  Error cut = errorOf(withKey(catalogAt(fake.url(), {"openai"})).TestConnection(Background(), "openai"));
  EXPECT_EQ(cut.msg, "returned no models");  // the first 8 MiB are no complete listing
}

// A gate that a fake's handler waits at until the test opens it, or until
// its limit passes.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  // Waits until the gate opens or limit passes; whether it opened.
  bool Wait(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, limit, [&] { return open; });
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mu);
      open = true;
    }
    cv.notify_all();
  }
};

TEST(Probe, StalledAndClosedEndpoints) {
  // The probe gives up after 5 s; the listing answers only once the test
  // opens the gate, or long after the bound should the probe wait for it.
  const auto bound = std::chrono::milliseconds(5000) + base::ScaledBound(std::chrono::seconds(3));
  Gate gate;
  Fake stall;  // stopped before the gate goes
  stall.server().Get("/v1/models", [&](const httplib::Request&, httplib::Response& res) {
    (void)gate.Wait(4 * bound);
    res.set_content(R"({"data":[{"id":"m"}]})", "application/json");
  });
  auto start = std::chrono::steady_clock::now();
  Error timeout = errorOf(withKey(catalogAt(stall.url(), {"openai"})).TestConnection(Background(), "openai"));
  auto waited = std::chrono::steady_clock::now() - start;
  gate.Open();
  EXPECT_EQ(timeout.kind, kKindTimeout);
  EXPECT_EQ(timeout.msg, "did not answer in time");
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  EXPECT_LT(waited, bound);

  std::string closed;
  {
    Fake gone;
    closed = gone.url();
  }
  Error unreachable = errorOf(withKey(catalogAt(closed, {"openai"})).TestConnection(Background(), "openai"));
  EXPECT_EQ(unreachable.kind, kKindNetwork);
  EXPECT_EQ(unreachable.msg, "unreachable");
}

TEST(Probe, RedirectsCarryNoKey) {
  Fake other;
  std::atomic<int> reached{0};
  other.server().Get(".*", [&](const httplib::Request&, httplib::Response&) { ++reached; });
  Fake redirector;
  std::string target = other.url("/v1beta/models");
  redirector.server().Get(".*", [target](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", target);
  });
  for (const char* id : {"gemini", "anthropic", "openai"}) {
    Error e = errorOf(withKey(catalogAt(redirector.url(), {id})).TestConnection(Background(), id));
    EXPECT_EQ(e.kind, kKindHTTP);
    EXPECT_EQ(e.msg, "answered status 307");
  }
  EXPECT_EQ(reached.load(), 0);
}

TEST(Probe, CodeAssistant) {
  Gate done;  // opened once the streamed answer has been probed
  Fake fake;  // stopped before the gate goes
  std::atomic<int> status{204};
  std::string originator, account;
  fake.server().Post("/backend-api/codex/responses", [&](const httplib::Request& req, httplib::Response& res) {
    originator = req.get_header_value("originator");
    account = req.get_header_value("chatgpt-account-id");
    res.status = status.load();
  });
  providercatalog::Catalog c = *providercatalog::Load();
  for (auto& p : c.providers) {
    if (p.id == "openai-codex") p.base_url = fake.url("/backend-api");
  }
  Prober p = withKey(c, "access");
  std::string subject = "acct-9";
  p.set_status_source([&](const base::Context&, const std::string&) {
    custody::Status s;
    s.subject = subject;
    return base::Result<custody::Status>(s);
  });
  base::Result<ProbeResult> ok = p.TestConnection(Background(), "openai-codex");
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(originator, "zarnu");
  EXPECT_EQ(account, "acct-9");
  EXPECT_EQ(ok->models.size(), 1u);
  status = 401;
  EXPECT_EQ(errorOf(p.TestConnection(Background(), "openai-codex")).kind, kKindAuth);
  status = 500;
  EXPECT_EQ(p.TestConnection(Background(), "openai-codex").error().message(),
            "providerprobe: openai-codex: answered status 500");
  // A streamed answer is not read: the transfer ends with the headers. The
  // stream goes on until the test opens the gate (or well past the probe's
  // own 5 s limit), so a probe that read it would time out.
  status = 200;
  fake.server().Post("/stream/codex/responses", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [&](size_t, httplib::DataSink& sink) {
      for (auto until = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(30));
           std::chrono::steady_clock::now() < until;) {
        if (!sink.write("data: x\n\n", 9)) return false;
        if (done.Wait(std::chrono::milliseconds(100))) break;
      }
      sink.done();
      return true;
    });
  });
  for (auto& q : c.providers) {
    if (q.id == "openai-codex") q.base_url = fake.url("/stream/codex");
  }
  Prober streaming = withKey(c, "access");
  streaming.set_status_source([](const base::Context&, const std::string&) {
    custody::Status s;
    s.subject = "acct";
    return base::Result<custody::Status>(s);
  });
  auto start = std::chrono::steady_clock::now();
  base::Result<ProbeResult> streamed = streaming.TestConnection(Background(), "openai-codex");
  auto took = std::chrono::steady_clock::now() - start;
  done.Open();
  EXPECT_TRUE(streamed.ok()) << streamed.error().message();
  EXPECT_LT(took, base::ScaledBound(std::chrono::seconds(2)));
  subject = "";
  EXPECT_EQ(errorOf(p.TestConnection(Background(), "openai-codex")).msg,
            "the credential carries no ChatGPT account id; sign in again");
}

TEST(Probe, RankingOfRouterModels) {
  std::vector<Benchmark> benchmarks;
  for (int i = 0; i < 1000; ++i) {
    benchmarks.push_back(
        Benchmark{base::Sprintf("x-%04d", i), "", static_cast<double>(i), std::nullopt, std::nullopt, "1", "1"});
  }
  benchmarks[999].prompt_price = benchmarks[999].completion_price = "2";  // percentile 100 at price 2: score 50
  benchmarks[899].prompt_price = benchmarks[899].completion_price = "0";  // free: skipped
  benchmarks[499].display_name = "Half";
  std::map<std::string, ListedModel> keyed = {
      {"x-0499", {"b/half", ""}},        // percentile 50 at price 1: score 50, ranked
      {"x-0498", {"c/below", "Below"}},  // 49.9: not ranked
      {"x-0899", {"d/free", "Free"}},
      {"x-0999", {"a/top", "Top"}},
  };
  std::vector<Model> ranked = RankOpenRouterValueModels(keyed, benchmarks, 25);
  ASSERT_EQ(ranked.size(), 2u);
  EXPECT_EQ(ranked[0].id, "a/top");  // equal scores: by id
  EXPECT_EQ(ranked[1].id, "b/half");
  EXPECT_EQ(ranked[1].name, "Half");
  EXPECT_EQ(RankOpenRouterValueModels(keyed, benchmarks, 1).size(), 1u);
}

TEST(Probe, RouterListingKeepsStructuredTextModels) {
  Fake fake;
  fake.server().Get("/api/v1/models", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"data":[
      {"id":"a/text","canonical_slug":"a/text-2026","name":"A","supported_parameters":["structured_outputs"],"architecture":{"output_modalities":["text"]}},
      {"id":"b/image","name":"B","supported_parameters":["structured_outputs"],"architecture":{"output_modalities":["image"]}},
      {"id":"c/plain","name":"C","supported_parameters":[],"architecture":{"output_modalities":["text"]}}]})",
                    "application/json");
  });
  fake.server().Get("/api/v1/benchmarks", [](const httplib::Request& req, httplib::Response& res) {
    EXPECT_EQ(req.get_param_value("source"), "artificial-analysis");
    res.set_content(R"({"data":[
      {"model_permaslug":"a/text-2026","intelligence_index":9,"pricing":{"prompt":"0.000001","completion":"0.000002"}},
      {"model_permaslug":"b/image","intelligence_index":10,"pricing":{"prompt":"1","completion":"1"}},
      {"model_permaslug":"c/plain","intelligence_index":8,"pricing":{"prompt":"1","completion":"1"}}]})",
                    "application/json");
  });
  base::Result<ProbeResult> r =
      withKey(catalogAt(fake.url(), {"openrouter"})).TestConnection(Background(), "OpenRouter");
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->models.size(), 1u);
  EXPECT_EQ(r->models[0].id, "a/text");
}

TEST(Probe, CredentialOnlyProvider) {
  base::ScopedTempDir dir;
  std::string path = dir.path() + "/custody.json";
  ::setenv("ZARNU_CUSTODY_PATH", path.c_str(), 1);
  base::Result<custody::Custody> c = credentials::Open();
  base::Result<std::vector<credentials::Definition>> defs = credentials::Definitions();
  for (const credentials::Definition& d : *defs) {
    ASSERT_FALSE(c->AddProvider(Background(), true, d.account));
  }
  Prober p(*providercatalog::Load());
  base::Result<ProbeResult> absent = p.TestConnection(Background(), "aws_polly");
  ASSERT_FALSE(absent.ok());
  EXPECT_TRUE(base::Is(absent.error(), custody::ErrCredentialAbsent()));
  EXPECT_EQ(absent.error().message().rfind("providerprobe: polly credential: ", 0), 0u);
  ASSERT_FALSE(
      c->Set(Background(), "polly", {{"key", custody::Secret("ak")}, {"secret_access_key", custody::Secret("sk")}}));
  base::Result<ProbeResult> ok = p.TestConnection(Background(), "aws_polly");
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->provider, "polly");
  EXPECT_EQ(ok->verified_by, "credential");
  EXPECT_EQ(ok->latency.count(), 0);
  EXPECT_TRUE(ok->models.empty());
  ::unsetenv("ZARNU_CUSTODY_PATH");
}

}  // namespace
}  // namespace providerprobe
