/*
 * Tests the model list route over TestServer in two ways. The first test scripts the connection
 * test and follows one provider through live, cached and failing answers. The second runs a real
 * Prober against a loopback HTTP server, to cover the path from the server's own listing to the
 * reply.
 */
#include "zarnud/internal/routes/providers/provider_models.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "base/format.h"
#include "credentials/resolver.h"
#include "custody/loopback_fake_testing.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/providerlink/connection.h"

namespace zarnud::api {
namespace {

using ::testing::HasSubstr;

TEST(ProviderModelsTest, SourcesFiltersAndRefusals) {
  base::Time now = base::ParseRFC3339("2026-12-26T10:00:00.5Z").value();
  // The clock stands still, so "synced_at" can be compared exactly; its half second shows that the
  // fraction is dropped.
  modelsync::Cache cache([&] { return now; });
  modelsync::ConnectionTestResult listed;
  listed.OK = true;
  listed.Models = {{"tts-1", "", std::nullopt}};
  base::Result<modelsync::ConnectionTestResult> answer = listed;
  int tests = 0;
  // Captures answer by reference, so assigning to it later changes what the running server gets.
  modelsync::ConnectionTest test = [&](const base::Context&, const settings::Provider&) {
    ++tests;
    return answer;
  };
  TestServer srv({{"/api/providers/", ProviderModelsHandler(&cache, test)}});
  server::Reply live = srv.Do("GET", "/api/providers/OpenAI/models?capability=media.voice");
  EXPECT_EQ(live.status, 200);
  EXPECT_EQ(live.body, R"({"models":[{"id":"tts-1","capabilities":["media.voice"],"recommended":false}],)"
                       R"("provider":"OpenAI","source":"live","synced_at":"2026-12-26T10:00:00Z"})"
                       "\n");
  // Differs from the first request in the case of the id and still finds the same cache entry. The
  // model is not recommended, so this filter leaves it out.
  server::Reply cached = srv.Do("GET", "/api/providers/openai/models?recommended=true");
  EXPECT_THAT(cached.body, HasSubstr(R"("source":"cached")"));
  EXPECT_THAT(cached.body, Not(HasSubstr("tts-1")));
  // Still one after two requests: the second list came from the cache without another connection
  // test.
  EXPECT_EQ(tests, 1);
  // With "refresh=true" the connection test runs again, and its failure is answered as an error
  // although a cached list exists.
  answer = base::Errorf("providerprobe: openai credential: %w", credentials::ErrTokenRefreshFailed());
  server::Reply refresh = srv.Do("GET", "/api/providers/openai/models?refresh=true");
  EXPECT_EQ(refresh.status, 502);
  EXPECT_THAT(refresh.body, HasSubstr(R"("code":"REFRESH_FAILED")"));
  ExpectExchanges(srv, {
                           {"POST", "/api/providers/openai/models", 405,
                            R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use GET"}})"},
                           {"GET", "/api/providers/models", 404,
                            R"({"error":{"code":"UNKNOWN_PROVIDER","message":"provider not found: models"}})"},
                           {"GET", "/api/providers/a/b/models", 400,
                            R"({"error":{"code":"MISSING_PROVIDER","message":"provider ID required"}})"},
                           {"GET", "/api/providers/nope/models", 404,
                            R"({"error":{"code":"UNKNOWN_PROVIDER","message":"provider not found: nope"}})"},
                       });
}

TEST(ProviderModelsTest, ALocalServerListsWhatRunsHereWithTheTypesItDeclared) {
  custody::LoopbackFake fake;
  // The three entries differ in what decides the result: an empty capability list, no list at all,
  // and a "remote_host", which marks a model that runs elsewhere.
  fake.server().Get("/api/tags", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"models":[{"name":"qwen3:8b","capabilities":[]},{"name":"nomic-embed-text"},)"
                    R"({"name":"big:cloud","remote_host":"https://far"}]})",
                    "application/json");
  });
  providercatalog::Catalog c = settings::LoadedCatalog();
  // Points the entry at the fake in this test's own copy of the catalogue. This must come before
  // the Prober is built below, as it is handed that copy.
  for (providercatalog::Provider& p : c.providers) {
    if (p.id == "ollama") p.base_url = fake.url();
  }
  modelsync::Cache cache;
  TestServer srv(
      {{"/api/providers/",
        ProviderModelsHandler(&cache, ConnectionTestOver(ProbeWith(std::make_shared<providerprobe::Prober>(c))))}});
  server::Reply r = srv.Do("GET", "/api/providers/ollama/models?refresh=true");
  EXPECT_EQ(r.status, 200);
  // A declared empty list gives no capabilities; no list, those of the id.
  EXPECT_THAT(r.body, HasSubstr(R"("models":[{"id":"qwen3:8b","recommended":false},)"
                                R"({"id":"nomic-embed-text","capabilities":["embedding"],"recommended":false}],)"
                                R"("provider":"ollama","source":"live")"));
  // The entry with a remote host is left out, since a local server's list covers only what runs on
  // it.
  EXPECT_THAT(r.body, Not(HasSubstr("big:cloud")));
}

}  // namespace
}  // namespace zarnud::api
