/*
 * Sends requests to both endpoints of a started daemon and checks the replies together with
 * config.json on disk, so that a refusal is shown to leave the file alone and an export is shown
 * to apply back. Each fixture test stores its own starting configuration first. Two plain tests
 * stand outside the fixture: one mounts the apply handler on a small server with macos set to
 * true, since that flag is a parameter of the handler, and the other calls the slug function
 * directly.
 */
#include "zarnud/internal/routes/settings/configuration_apply.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "base/fileio.h"
#include "base/tempdir_testing.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/daemontest/daemon_testing.h"

namespace zarnud::api {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A JSON fragment with a comma between the two routes and none at either end, so each use adds its
// own. The routes stand in key order because whole replies are compared byte for byte.
const char kDecisions[] = R"("decision.presence":{"provider":"openrouter","model":"typesafe/jev-1.13"},)"
                          R"("decision.same_entity":{"provider":"openrouter","model":"typesafe/jev-1.13"})";

// A shared record routing one task.
std::string record(const std::string& task, const std::string& provider, const std::string& model) {
  // The arguments are pasted in unescaped, so they must not hold quotes or backslashes.
  return R"({"record":{"kind":"zarnu-configuration","version":1,"id":"shared","title":"Shared","routes":{")" + task +
         R"(":{"provider":")" + provider + R"(","model":")" + model + R"("}}}})";
}

// Each test gets a new daemon. The daemon stays up while a test rewrites the file beneath it, and
// the next request works from the new text, so no restart is needed between steps.
class ConfigurationEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed start is fatal here, and GoogleTest then skips the test body.
    ASSERT_TRUE(d_.Start());
    config_ = d_.zarnu_dir() + "/config.json";
  }
  // Opening truncates, so text becomes the whole file. The temporary stream is closed at the end
  // of the statement, before the next request can read the file.
  void store(const std::string& text) { std::ofstream(config_) << text; }
  // A file that can't be read gives "", which makes the checks for a substring fail instead of
  // ending the test.
  std::string file() const {
    base::Result<std::string> t = base::ReadFile(config_);
    return t.ok() ? *t : "";
  }
  daemontest::Daemon d_;
  std::string config_;
};

// The stored media.image route is not part of the built-in record and must vanish, while the setup
// path stays.
TEST_F(ConfigurationEndpointTest, ABuiltInConfigurationReplacesEveryRoute) {
  store(R"({"setup":{"path":"basic"},"provider_profiles":{"media.image":{"provider":"gemini","model":"x"}}})");
  server::Reply r = d_.Do("POST", "/api/settings/configuration", R"({"id":"openrouter"})");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_THAT(r.body, StartsWith(R"({"provider_profiles":{"analysis.text":{"provider":"openrouter",)"));
  EXPECT_THAT(r.body, HasSubstr(R"("setup":{"path":"basic"})"));
  EXPECT_THAT(file(), Not(HasSubstr("media.image")));
  // The reply is compact but the file is written indented, hence the space after the colon here.
  EXPECT_THAT(file(), HasSubstr("\"path\": \"basic\""));
  server::Reply view = d_.Do("GET", "/api/settings");
  EXPECT_THAT(view.body, HasSubstr(R"({"id":"openrouter","title":"OpenRouter",)"));
  EXPECT_THAT(view.body, HasSubstr(R"(,"applied":true,)"));
  // A shared record that routes no decision task gets the decisions back
  // from normalisation.
  server::Reply shared = d_.Do("POST", "/api/settings/configuration",
                               record("analysis.text", "openrouter", "deepseek/deepseek-v4.1-flash"));
  EXPECT_EQ(shared.status, 200) << shared.body;
  EXPECT_EQ(shared.body, std::string(R"({"provider_profiles":{"analysis.text":{"provider":"openrouter",)") +
                             R"("model":"deepseek/deepseek-v4.1-flash"},)" + kDecisions +
                             R"(},"setup":{"path":"basic"}})"
                             "\n");
}

TEST_F(ConfigurationEndpointTest, RequestsAndRecordsThatAreRefused) {
  const char want[] = R"({"error":{"code":"INVALID_REQUEST","message":"want {\"id\": \"<configuration id>\"} or )"
                      R"({\"record\": {...}}"}})";
  const std::string unregistered =
      "Zarnu isn't registered with Anthropic for Claude.ai sign-in yet. Claude is available through an Anthropic API "
      "key.";
  store(R"({"setup":{"path":"basic"}})");
  const std::string before = file();
  // prefix marks a row whose reply is given only up to a point; what follows it in the error
  // object is not compared. An empty body stands for the wrong method and is sent as a GET.
  struct Row {
    const char* name;
    std::string body;
    long status;
    std::string reply;
    bool prefix = false;
  } rows[] = {
      {"both", R"({"id":"openrouter","record":{}})", 400, want},
      {"neither", "{}", 400, want},
      {"an empty id", R"({"id":""})", 400, want},
      {"another member", R"({"id":"openrouter","why":1})", 400, want},
      {"an unknown id", R"({"id":"nope"})", 404,
       R"({"error":{"code":"CONFIGURATION_NOT_FOUND","message":"no configuration nope"}})"},
      {"an alias", record("analysis.text", "OpenRouter", "deepseek/deepseek-v4.1-flash"), 422,
       R"({"error":{"capability":"analysis.text","code":"ROUTE_REFUSED","message":"Unknown provider \"OpenRouter\" )",
       true},
      {"a client not registered", record("analysis.text", "claude-ai", "x"), 422,
       R"({"error":{"capability":"analysis.text","code":"ROUTE_REFUSED","message":")" + unregistered + "\"", true},
      {"a task the provider does not offer", record("media.voice", "openrouter", "x"), 422,
       R"({"error":{"capability":"media.voice","code":"ROUTE_REFUSED","message":"OpenRouter does not offer Speech )"
       R"(Generation — choose one in Settings > Routing > Speech Generation",)",
       true},
      {"an unlisted model off Advanced", record("analysis.text", "openrouter", "someone/unmeasured"), 422,
       R"({"error":{"capability":"analysis.text","code":"BASIC_ONLY","message":"This computer offers Basic only, )"
       R"(and this configuration's Analysis route needs Advanced",)",
       true},
      {"not a configuration record", R"({"record":{"kind":"other"}})", 400,
       R"({"error":{"code":"INVALID_CONFIGURATION","message":"providercatalog: configuration )", true},
      {"the wrong method", "", 405, R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use POST"}})"},
  };
  for (const Row& row : rows) {
    server::Reply r = d_.Do(row.body.empty() ? "GET" : "POST", "/api/settings/configuration", row.body);
    EXPECT_EQ(r.status, row.status) << row.name;
    if (row.prefix) {
      EXPECT_THAT(r.body, StartsWith(row.reply)) << row.name;
    } else {
      // Rows leave out the newline that ends a full reply.
      EXPECT_EQ(r.body, row.reply + "\n") << row.name;
    }
    // This matters most for the 422 rows, which are refused inside the update callback, after the
    // file has been read.
    EXPECT_EQ(file(), before) << row.name;
  }
  // On Advanced the unlisted model may come in.
  store(R"({"setup":{"path":"advanced"}})");
  // The same record as in the row for an unlisted model; only the stored setup path differs.
  EXPECT_EQ(
      d_.Do("POST", "/api/settings/configuration", record("analysis.text", "openrouter", "someone/unmeasured")).status,
      200);
  EXPECT_THAT(file(), HasSubstr("someone/unmeasured"));
}

// A built-in configuration is applied, exported, and posted back as a shared record. The second
// apply takes the judged path and must still write the same bytes as the first.
TEST_F(ConfigurationEndpointTest, ExportedRoutesApplyBack) {
  store(R"({"setup":{"path":"advanced"}})");
  ASSERT_EQ(d_.Do("POST", "/api/settings/configuration", R"({"id":"chatgpt"})").status, 200);
  server::Reply exported =
      d_.Do("POST", "/api/settings/configuration/export", R"({"title":"  Night Shift  ","summary":""})");
  EXPECT_EQ(exported.status, 200);
  // The empty summary has no member in the record, the title is trimmed, and the routes come in
  // key order.
  const std::string want =
      R"({"kind":"zarnu-configuration","version":1,"id":"night-shift","title":"Night Shift","routes":{)"
      R"("analysis.text":{"provider":"openai-codex","model":"gpt-6-luna"},)"
      R"("chat.character":{"provider":"openai-codex","model":"gpt-6-luna"},)"
      R"("chat.project":{"provider":"openai-codex","model":"gpt-6-luna"},)" +
      std::string(kDecisions) + R"(,"media.voice":{"provider":"gemini-tts","model":"gemini-3.8-flash-tts"}}})";
  // Export writes the encoded record as it stands, so unlike the apply reply no newline follows.
  // The body can be pasted into a request below for the same reason.
  EXPECT_EQ(exported.body, want);
  std::string stored = file();
  // Going back to the bare setup removes the routes, so the match below can come only from the
  // exported record.
  store(R"({"setup":{"path":"advanced"}})");
  EXPECT_EQ(d_.Do("POST", "/api/settings/configuration", R"({"record":)" + exported.body + "}").status, 200);
  EXPECT_EQ(file(), stored);
  // Nothing in this title survives the slug, and a record with an empty id is refused.
  server::Reply separators = d_.Do("POST", "/api/settings/configuration/export", R"({"title":" !? ","summary":""})");
  EXPECT_EQ(separators.status, 400);
  EXPECT_THAT(separators.body, StartsWith(R"({"error":{"code":"INVALID_CONFIGURATION","message":")"));
  server::Reply bad = d_.Do("POST", "/api/settings/configuration/export", R"({"title":"x","extra":1})");
  EXPECT_EQ(bad.body, R"({"error":{"code":"INVALID_REQUEST","message":"want {\"title\": \"...\", \"summary\": )"
                      R"(\"...\"}"}})"
                      "\n");
  // Under /api/v1 the same record comes wrapped in a "data" member.
  server::Reply v1 = d_.Do("POST", "/api/v1/settings/configuration/export", R"({"title":"Night","summary":"s"})");
  EXPECT_THAT(v1.body, StartsWith(R"({"data":{"kind":"zarnu-configuration")"));
}

// Passing the flag directly makes the macOS answer testable on any platform. The record is the one
// that gets "BASIC_ONLY" when the flag is off; here both the code and the message differ, while
// the status stays 422.
TEST(ConfigurationApplyTest, MacOSPointsAnUnlistedModelToAdvanced) {
  base::ScopedTempDir dir;
  std::string path = dir.path() + "/config.json";
  std::ofstream(path) << R"({"setup":{"path":"basic"}})";
  TestServer srv({{"/c", SettingsConfigurationHandler(path, true)}});
  server::Reply r = srv.Do("POST", "/c", record("analysis.text", "openrouter", "someone/unmeasured"));
  EXPECT_EQ(r.status, 422);
  EXPECT_THAT(r.body, StartsWith(R"({"error":{"capability":"analysis.text","code":"ADVANCED_ONLY","message":"This )"
                                 R"(configuration's Analysis route runs on this Mac or uses a model Zarnu has not )"
                                 R"(measured — switch to Advanced in Settings to use it",)"));
}

// In "Café Noir" the é and the space after it form one run and give one dash. In "İZMİR" the
// dotted capital U+0130 lowers to a plain i, so no letter is lost. "!?" keeps nothing and gives an
// empty slug.
TEST(ConfigurationApplyTest, SlugsOfTitles) {
  struct Case {
    const char* title;
    const char* want;
  } cases[] = {
      {"My Cloud Setup!", "my-cloud-setup"},
      {"a -- b", "a-b"},
      {"  --Lead and trail--  ", "lead-and-trail"},
      {"Route 66", "route-66"},
      {"Café Noir", "caf-noir"},
      {"İZMİR", "izmir"},
      {"\u212Aelvin", "kelvin"},
      {"!?", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ConfigurationSlug(c.title), c.want) << c.title;
}

}  // namespace
}  // namespace zarnud::api
