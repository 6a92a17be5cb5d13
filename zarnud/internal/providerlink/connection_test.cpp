#include "zarnud/internal/providerlink/connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <fstream>

#include "base/format.h"
#include "base/tempdir_testing.h"
#include "credentials/resolver.h"
#include "custody/loopback_fake_testing.h"
#include "zarnud/internal/childenv/childenv_testing.h"

namespace zarnud::api {
namespace {

using namespace std::chrono_literals;

// An unknown id fails the test but still yields an empty provider, because a fatal assertion
// cannot be used in a function that returns a value. The calling test therefore runs on and
// reports its other checks too.
settings::Provider provider(const std::string& id) {
  std::optional<settings::Provider> p = settings::GetProvider(id);
  EXPECT_TRUE(p) << id;
  return p ? *p : settings::Provider{};
}

// The loaded catalogue with the providers named aimed at base, probed with
// credentials from key (by provider).
Probe probeAt(const std::string& base, const std::vector<std::string>& ids,
              std::function<base::Result<std::string>(const std::string&)> key) {
  providercatalog::Catalog c = settings::LoadedCatalog();
  for (providercatalog::Provider& p : c.providers) {
    // Providers that are not named keep the base URL of the catalogue. The azure row needs this:
    // it expects the answer for a provider that has no base URL at all.
    if (std::find(ids.begin(), ids.end(), p.id) != ids.end()) p.base_url = base;
  }
  auto prober = std::make_shared<providerprobe::Prober>(std::move(c));
  // The source takes over key, but a callback may itself hold references to locals of the test, as
  // the one below does, so the probe must not outlive that test.
  prober->set_credential_source(
      [key = std::move(key)](const base::Context&, const std::string& id) { return key(id); });
  return ProbeWith(prober);
}

TEST(ConnectionTest, ProbeVerdictsCredentialFailuresAndSuccess) {
  custody::LoopbackFake fake;
  // One fake serves two kinds of listing at once: the 503 here gives openai its "http" failure,
  // while ollama reads /api/tags and succeeds.
  fake.server().Get("/v1/models", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  fake.server().Get("/api/tags", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"models":[{"name":"qwen3:8b"},{"name":"big:cloud","remote_host":"https://far"}]})",
                    "application/json");
  });
  // Both errors are wrapped so that the test shows the cause being found under added text. For
  // mistral the added "refresh: " stays in the expected message; for anthropic the whole text
  // gives way to a fixed one.
  base::Error absent = base::Errorf("read: %w", credentials::ErrCredentialAbsent());
  base::Error refresh = base::Errorf("refresh: %w", credentials::ErrTokenRefreshFailed());
  Probe probe = probeAt(fake.url(), {"openai", "anthropic", "mistral", "ollama"},
                        [&](const std::string& id) -> base::Result<std::string> {
                          if (id == "anthropic") return absent;
                          if (id == "mistral") return refresh;
                          return std::string("k");
                        });
  struct Row {
    const char* id;
    bool ok;
    std::string kind;
    std::string error;  // a part of the error text
    bool returns_error;
  } rows[] = {
      {"openai", false, "http", "providerprobe: openai: answered status 503", false},
      {"anthropic", false, "auth", "provider is not authenticated", true},
      {"mistral", false, "refresh_failed", "providerprobe: mistral credential: refresh: token refresh failed", true},
      {"azure", false, "config", "providerprobe: azure: the catalog gives no base URL", false},
      {"ollama", true, "", "", false},
  };
  for (const Row& row : rows) {
    ConnectionTest t = TestConnection(base::Background(), provider(row.id), probe);
    EXPECT_EQ(t.result.OK, row.ok) << row.id;
    EXPECT_EQ(t.result.Provider, row.id);
    EXPECT_EQ(t.result.ErrorKind, row.kind) << row.id;
    // The text is compared whole, so a row must spell out the prefix with the provider's id as
    // well.
    EXPECT_EQ(t.result.Error, row.error) << row.id;
    // Only the two credential failures also come back in err. The 503 and the missing base URL are
    // findings of the test itself and stay in the result.
    EXPECT_EQ(static_cast<bool>(t.err), row.returns_error) << row.id;
  }
  // Only the models that run here are kept, and a listing that declared no
  // types says so.
  ConnectionTest ollama = TestConnection(base::Background(), provider("ollama"), probe);
  // Two models are listed and one is kept: the entry with a remote_host is dropped.
  ASSERT_EQ(ollama.result.Models.size(), 1u);
  EXPECT_EQ(ollama.result.Models[0].id, "qwen3:8b");
  EXPECT_FALSE(ollama.result.Models[0].capabilities);
  EXPECT_EQ(ollama.result.VerifiedBy, "probe");

  // A provider the catalogue lacks is a configuration failure.
  settings::Provider stray = provider("openai");
  // Only the ID changes, so the other settings are still those of openai and the failure can come
  // only from looking the ID up in the catalogue.
  stray.ID = "stray";
  ConnectionTest missing = TestConnection(base::Background(), stray, probe);
  EXPECT_EQ(missing.result.ErrorKind, "config");
  EXPECT_EQ(missing.result.Error, "providerprobe: stray: provider not in catalog");
  EXPECT_FALSE(missing.err);
}

TEST(ConnectionTest, LatencyIsWholeMillisecondsAndTheJSONOmitsWhatIsEmpty) {
  Probe probe = [](const base::Context&, const std::string& id) -> base::Result<providerprobe::ProbeResult> {
    // 1900 microseconds tell truncation from rounding: the expected latency is 1, where rounding
    // would give 2. The last field of a model marks it as remote, so "far" must be gone from the
    // result.
    return providerprobe::ProbeResult{
        id, "probe", 1900us, {{"m1", "Model One", std::vector<std::string>{"llm"}, false}, {"far", "", {}, true}}};
  };
  ConnectionTest t = TestConnection(base::Background(), provider("lmstudio"), probe);
  EXPECT_EQ(t.result.LatencyMs, 1);
  ASSERT_EQ(t.result.Models.size(), 1u);
  EXPECT_EQ(t.result.Models[0].capabilities, std::vector<std::string>{"llm"});
  // The capabilities checked above do not appear in the JSON, and a success writes no error keys.
  EXPECT_EQ(jsonx::Marshal(t.result).value(),
            R"({"ok":true,"provider":"lmstudio","latency_ms":1,"verified_by":"probe",)"
            R"("models":[{"id":"m1","name":"Model One"}]})");
  // A failure writes latency_ms even at 0, but leaves out verified_by and models.
  EXPECT_EQ(jsonx::Marshal(CredentialFailure("x", base::Error::New("no"))).value(),
            R"({"ok":false,"provider":"x","latency_ms":0,"error":"no","error_kind":"credential"})");
}

TEST(ConnectionTest, EdgeTTSIsVerifiedByItsCommand) {
  base::ScopedTempDir dir;
  childenv::ScopedEnv env;
  env.Set("ZARNU_EDGE_TTS_BIN", dir.path());  // a folder: not found
  // Counts probe calls. It must still be 0 at the end, since both the failure and the success are
  // decided by looking for the command.
  int probed = 0;
  Probe probe = [&](const base::Context&, const std::string&) -> base::Result<providerprobe::ProbeResult> {
    ++probed;
    return base::Error::New("never");
  };
  ConnectionTest missing = TestConnection(base::Background(), provider("edge-tts"), probe);
  EXPECT_FALSE(missing.result.OK);
  EXPECT_EQ(missing.result.Error, "edge-tts CLI not found; install it on PATH or in ~/.local/bin");
  // This failure carries a text but no kind, unlike the failures in the first test.
  EXPECT_EQ(missing.result.ErrorKind, "");
  std::string bin = dir.path() + "/edge-tts";
  // The unnamed stream is closed at the end of the statement, so the file is complete before the
  // lookup. It gets no execute bit and is found all the same.
  std::ofstream(bin) << "#!/bin/sh\n";
  env.Set("ZARNU_EDGE_TTS_BIN", bin);
  ConnectionTest found = TestConnection(base::Background(), provider("edge-tts"), probe);
  EXPECT_TRUE(found.result.OK);
  EXPECT_EQ(found.result.VerifiedBy, "binary");
  ASSERT_EQ(found.result.Models.size(), 1u);
  EXPECT_EQ(found.result.Models[0].id, "neural");
  EXPECT_EQ(found.result.Models[0].name, bin);
  EXPECT_EQ(probed, 0);
}

TEST(ConnectionTest, WhoUsesACredential) {
  struct Case {
    const char* id;
    bool uses;
  } cases[] = {{"openai", true}, {"openrouter", true}, {"openai-codex", true}, {"ollama", false}, {"edge-tts", false}};
  for (const Case& c : cases) EXPECT_EQ(ProviderUsesCredential(provider(c.id)), c.uses) << c.id;
  // With no ID set, the "oauth" sign-in method alone must be enough for a yes.
  settings::Provider signs_in;
  signs_in.AuthMethods = {"oauth"};
  EXPECT_TRUE(ProviderUsesCredential(signs_in));
}

}  // namespace
}  // namespace zarnud::api
