/*
 * Drives the models endpoint through a test server, with a fixed clock and a fake connection test
 * in place of a real provider. The requests share one cache, so their order matters: the first
 * fills it, the second reads it, and the third goes past it.
 */
#include "zarnud/internal/api/provider_models.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/format.h"
#include "credentials/resolver.h"
#include "zarnud/internal/api/api_testing.h"

namespace zarnud::api {
namespace {

using ::testing::HasSubstr;

TEST(ProviderModelsTest, SourcesFiltersAndRefusals) {
  // The half second shows that synced_at is written in whole seconds.
  base::Time now = base::ParseRFC3339("2026-12-26T10:00:00.5Z").value();
  modelsync::Cache cache([&] { return now; });
  base::Result<modelsync::Listing> answer = modelsync::Listing{true, "", {{"tts-1", "", std::nullopt}}};
  int tests = 0;
  // Captures answer by reference, so assigning it later changes what the next connection test
  // returns.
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
  // The other spelling of the provider still hits the cache entry made for "OpenAI", and tts-1
  // drops out because it is not recommended.
  server::Reply cached = srv.Do("GET", "/api/providers/openai/models?recommended=true");
  EXPECT_THAT(cached.body, HasSubstr(R"("source":"cached")"));
  EXPECT_THAT(cached.body, Not(HasSubstr("tts-1")));
  EXPECT_EQ(tests, 1);
  // %w keeps the credential error in the chain, so that it can still be recognised under the added
  // text; refresh=true makes the handler ask again despite the cached listing.
  answer = base::Errorf("providerprobe: openai credential: %w", credentials::ErrTokenRefreshFailed());
  server::Reply refresh = srv.Do("GET", "/api/providers/openai/models?refresh=true");
  EXPECT_EQ(refresh.status, 502);
  EXPECT_THAT(refresh.body, HasSubstr(R"("code":"REFRESH_FAILED")"));
  struct Case {
    const char* method;
    const char* path;
    long status;
    const char* body;
  } refusals[] = {
      {"POST", "/api/providers/openai/models", 405, R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use GET"}})"},
      {"GET", "/api/providers/models", 400,
       R"({"error":{"code":"MISSING_PROVIDER","message":"provider ID required"}})"},
      {"GET", "/api/providers/a/b/models", 400,
       R"({"error":{"code":"MISSING_PROVIDER","message":"provider ID required"}})"},
      {"GET", "/api/providers/nope/models", 404,
       R"({"error":{"code":"UNKNOWN_PROVIDER","message":"provider not found: nope"}})"},
  };
  for (const Case& c : refusals) {
    server::Reply r = srv.Do(c.method, c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    // The error answers end with a newline, which the table leaves out.
    EXPECT_EQ(r.body, std::string(c.body) + "\n") << c.path;
  }
}

}  // namespace
}  // namespace zarnud::api
