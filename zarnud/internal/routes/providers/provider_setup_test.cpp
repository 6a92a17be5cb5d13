#include "zarnud/internal/routes/providers/provider_setup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "credentials/operations.h"
#include "credentials/resolver.h"
#include "zarnud/internal/daemontest/daemon_testing.h"

namespace zarnud::api {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string apiKey(const std::string& state) {
  return R"({"kind":"authenticate.apiKey","state":")" + state +
         R"(","title":"Enter API key","inputs":[{"id":"api_key","label":"API key","sensitive":true,"required":true}]})";
}
std::string fromEnvironment(const std::string& state, const std::string& variable) {
  return R"({"kind":"credential.importEnvironment","state":")" + state +
         R"(","title":"Import from environment","environment_variable":")" + variable + R"("})";
}
std::string signIn(const std::string& state, const std::string& reason = "") {
  return R"({"kind":"authenticate.oauth","state":")" + state + R"(","title":"Sign in with browser")" +
         (reason.empty() ? "" : R"(,"reason":")" + reason + "\"") + "}";
}
const std::string kVerify = R"({"kind":"service.verify","state":"available","title":"Verify service"})";
const std::string kVerifyBlocked =
    R"({"kind":"service.verify","state":"blocked","title":"Verify service","reason":"Authenticate first"})";
const std::string kAssign =
    R"({"kind":"model.assign","state":"blocked","title":"Assign model","reason":"Verify the provider first"})";
const std::string kRuntime =
    R"({"kind":"runtime.install","state":"pending","title":"Install runtime"},)"
    R"({"kind":"runtime.start","state":"blocked","title":"Start runtime","reason":"Install or detect the runtime first"},)"
    R"({"kind":"model.install","state":"blocked","title":"Install model","reason":"Start the runtime first"},)"
    R"({"kind":"service.verify","state":"blocked","title":"Verify service","reason":"Start the runtime and install a )"
    R"(model first"},)" +
    kAssign;

std::string steps(std::initializer_list<std::string> all) {
  std::string out = "[";
  for (const std::string& s : all) out += (out.size() > 1 ? "," : "") + s;
  return out + "]";
}

// The "steps" member of a plan.
std::string stepsOf(const std::string& plan) {
  size_t at = plan.find(R"("steps":)");
  if (at == std::string::npos) return "";
  size_t end = plan.find(R"(],"credential_scope")", at);
  if (end == std::string::npos) end = plan.find(R"(],"disclosure")", at);
  return end == std::string::npos ? "" : plan.substr(at + 8, end + 1 - at - 8);
}

TEST(ProviderSetupEndpointTest, PlansOfEachKindOfProvider) {
  daemontest::DaemonOptions o;
  o.env = {"OPENAI_API_KEY=sk-from-the-environment"};
  daemontest::Daemon d(o);
  ASSERT_TRUE(d.Start());
  base::Result<custody::Custody> c = credentials::Open();
  ASSERT_TRUE(c.ok());
  ASSERT_FALSE(
      c->SetOAuthWithSubject(base::Background(), "openai-codex", "acct",
                             {{"access_token", custody::Secret("at")}, {"refresh_token", custody::Secret("rt")}},
                             base::ParseRFC3339("2020-01-01T00:00:00Z").value()));
  base::Result<custody::Status> expired = credentials::Status(base::Background(), "openai-codex");
  ASSERT_TRUE(expired.ok());
  ASSERT_EQ(expired->state, "expired");
  ASSERT_FALSE(expired->remedy.empty());
  const std::string config = d.zarnu_dir() + "/config.json";
  const std::string unregistered =
      "Zarnu isn't registered with Anthropic for Claude.ai sign-in yet. Claude is available through an Anthropic API "
      "key.";
  struct Row {
    const char* name;
    const char* id;
    const char* path;  // the stored setup path
    std::string steps;
    std::string also;  // a part of the plan, or ""
  } rows[] = {
      {"a key provider without a key", "openai", "advanced",
       steps({apiKey("available"), fromEnvironment("available", "OPENAI_API_KEY"), kVerifyBlocked, kAssign}),
       R"("recommendation_rank":30,)"},
      {"an expired sign-in", "openai-codex", "advanced",
       steps({signIn("blocked", expired->remedy), kVerifyBlocked, kAssign}), R"("recommendation_rank":10,)"},
      {"sign-in and key under Basic", "openrouter", "basic", steps({signIn("available"), kVerifyBlocked, kAssign}), ""},
      {"sign-in and key under Advanced", "openrouter", "advanced",
       steps({signIn("available"), apiKey("available"), fromEnvironment("available", "OPENROUTER_API_KEY"),
              kVerifyBlocked, kAssign}),
       ""},
      {"a local lister", "ollama", "advanced", steps({kVerify, kAssign}), R"("recommendation_rank":40,)"},
      {"a local lister without catalogue models", "lmstudio", "advanced", steps({kVerify, kAssign}), ""},
      {"a local service", "kittentts", "advanced", "[" + kRuntime + "]", ""},
      {"a local command", "edge-tts", "advanced", "[" + kRuntime + "]", ""},
      {"a client not registered", "claude-ai", "advanced",
       steps({R"({"kind":"authenticate.oauth","state":"blocked","title":"Sign in with browser","reason":")" +
                  unregistered + R"(","cause":"client_not_registered"})",
              R"({"kind":"service.verify","state":"blocked","title":"Verify service","reason":"Authenticate first"})"}),
       ""},
      {"a shared account", "gemini", "advanced", "",
       R"("credential_scope":{"kind":"shared","providers":[{"id":"gemini","title":"Google Gemini"},)"
       R"({"id":"gemini-tts","title":"Gemini TTS"}]})"},
      {"the other side of it", "gemini-tts", "advanced", "", R"({"id":"gemini","title":"Google Gemini"},)"},
  };
  for (const Row& row : rows) {
    std::ofstream(config) << R"({"setup":{"path":")" << row.path << R"("}})";
    server::Reply r = d.Do("GET", std::string("/api/providers/") + row.id + "/setup");
    EXPECT_EQ(r.status, 200) << row.name << ": " << r.body;
    if (!row.steps.empty()) {
      EXPECT_EQ(stepsOf(r.body), row.steps) << row.name;
    }
    if (!row.also.empty()) {
      EXPECT_THAT(r.body, HasSubstr(row.also)) << row.name;
    }
  }
  EXPECT_THAT(d.Do("GET", "/api/providers/openai/setup").body, Not(HasSubstr("credential_scope")));
  EXPECT_THAT(d.Do("GET", "/api/providers/claude-ai/setup").body, Not(HasSubstr("credential_scope")));
  server::Reply unknown = d.Do("GET", "/api/providers/nope/setup");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"({"error":{"code":"PROVIDER_NOT_FOUND","message":"provider not found"}})"
                          "\n");
  EXPECT_EQ(d.Do("POST", "/api/providers/openai/setup").status, 405);

  // Import: the daemon's own variable; a provider whose variables are not
  // set; one that names none.
  server::Reply imported = d.Do("POST", "/api/providers/openai/import-environment");
  EXPECT_EQ(imported.status, 200);
  EXPECT_THAT(imported.body, StartsWith(R"({"ok":true,"provider":"openai","auth_method":"environment",)"
                                        R"("fingerprint":"zc1:)"));
  EXPECT_THAT(imported.body, Not(HasSubstr("sk-from")));
  EXPECT_EQ(stepsOf(d.Do("GET", "/api/providers/openai/setup").body),
            steps({apiKey("ready"), fromEnvironment("ready", "OPENAI_API_KEY"), kVerify, kAssign}));
  server::Reply missing = d.Do("POST", "/api/providers/huggingface/import-environment");
  EXPECT_EQ(missing.status, 400);
  EXPECT_THAT(missing.body, HasSubstr(R"("code":"ENVIRONMENT_CREDENTIAL_NOT_FOUND")"));
  EXPECT_THAT(missing.body, HasSubstr("HF_TOKEN, HUGGING_FACE_HUB_TOKEN"));
  server::Reply none = d.Do("POST", "/api/providers/ollama/import-environment");
  EXPECT_EQ(none.body, R"({"error":{"code":"ENVIRONMENT_IMPORT_UNSUPPORTED","message":"provider has no declared )"
                       R"(environment credential"}})"
                       "\n");
}

TEST(ProviderSetupPlanTest, TheRankOfAPlan) {
  struct Row {
    int64_t rank;
    const char* connection;
    std::vector<std::string> auth;
    int64_t want;
  } rows[] = {
      {7, "cloud", {"oauth"}, 7}, {0, "cloud", {"oauth", "api_key"}, 10}, {0, "cloud", {"api_key"}, 30},
      {0, "cloud", {"none"}, 50}, {0, "local_cli", {"none"}, 40},         {0, "local_server", {"api_key"}, 40},
  };
  for (const Row& row : rows) {
    settings::Provider p;
    p.ID = "p";
    p.RecommendationRank = row.rank;
    p.ConnectionType = row.connection;
    p.AuthMethods = row.auth;
    EXPECT_EQ(BuildProviderSetupPlan(p, {}).RecommendationRank, row.want) << row.connection;
  }
}

}  // namespace
}  // namespace zarnud::api
