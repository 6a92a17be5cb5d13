/*
 * Checks the served list against the real built-in configurations, with scripted answers in place
 * of live readiness and connections. The script also records its calls, so the tests can prove
 * which questions were not asked as well as what was answered.
 */
#include "zarnud/internal/routes/settings/configurations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zarnud/internal/routes/settings/settings_testing.h"

namespace zarnud::api {
namespace {

using ::testing::ElementsAre;

// An unknown id marks the test as failed but still returns the first configuration, since a
// reference has to refer to something.
const providercatalog::Configuration& builtIn(const std::string& id) {
  for (const providercatalog::Configuration& c : settings::Configurations()) {
    if (c.id == id) return c;
  }
  ADD_FAILURE() << id;
  return settings::Configurations().front();
}

// Holds the record's routes and nothing else, and is not normalised. The record must have routes,
// as the optional is read unchecked.
settings::Config storing(const providercatalog::Configuration& record) {
  settings::Config c;
  for (const auto& [task, route] : *record.routes) c.provider_profiles[task] = {route.provider, route.model};
  return c;
}

TEST(ConfigurationsTest, AppliedMeansEveryRouteExactly) {
  const providercatalog::Configuration& openrouter = builtIn("openrouter");
  settings::Config stored = storing(openrouter);
  EXPECT_TRUE(RoutesMatch(stored, openrouter));
  EXPECT_FALSE(RoutesMatch(stored, builtIn("chatgpt")));
  settings::Config other_case = stored;
  // Differs from the stored model only in its capital G, which is enough to make the route another
  // one.
  other_case.provider_profiles["media.voice"].model = "Gemini-3.8-flash-tts";
  EXPECT_FALSE(RoutesMatch(other_case, openrouter));
  settings::Config extra = stored;
  extra.provider_profiles["media.image"] = {"gemini", "x"};  // a route the record does not name changes nothing
  EXPECT_TRUE(RoutesMatch(extra, openrouter));
  providercatalog::Configuration empty = openrouter;
  empty.routes->clear();
  EXPECT_FALSE(RoutesMatch(stored, empty));
}

// Only analysis.text on openrouter is scripted as ready, so chat.character is the first to fail
// and the four tasks after it are never asked, though all six labels are served. The second
// configuration fails on its first task, which gives three calls in all.
TEST(ConfigurationsTest, TheFirstRouteNotReadyGivesTheReasonAndEndsTheChecks) {
  ScriptedRouting s;
  s.Answer("analysis.text", "openrouter", "deepseek/deepseek-v4.1-flash", true);
  std::vector<ServedConfiguration> served = ServedConfigurations(storing(builtIn("openrouter")), s.Routing());
  ASSERT_EQ(served.size(), 2u);
  EXPECT_TRUE(served[0].Applied);
  EXPECT_FALSE(served[0].Ready);
  EXPECT_EQ(served[0].Reason, "openrouter/deepseek/deepseek-v4.1-flash is not ready for chat.character");
  EXPECT_THAT(served[0].Capabilities, ElementsAre("Analysis", "Character Chat", "Project Assistant", "Decisioning",
                                                  "Same Entity", "Speech Generation"));
  EXPECT_THAT(s.Calls(), ElementsAre("analysis.text openrouter/deepseek/deepseek-v4.1-flash",
                                     "chat.character openrouter/deepseek/deepseek-v4.1-flash",
                                     "analysis.text openai-codex/gpt-6-luna"));
  EXPECT_FALSE(served[1].Applied);
  EXPECT_EQ(served[1].Reason, "openai-codex/gpt-6-luna is not ready for analysis.text");
}

// Four routes name three providers: the two chat tasks share openrouter and must give one entry
// and one question. "nosuch" is in no catalogue, so it keeps its id with empty details.
TEST(ConfigurationsTest, NeedsNameTheCatalogueAndWhetherEachIsConnected) {
  providercatalog::Configuration record;
  record.routes = std::map<std::string, providercatalog::Route>{{"media.voice", {"edge-tts", "neural"}},
                                                                {"analysis.text", {"nosuch", "x"}},
                                                                {"chat.project", {"openrouter", "m"}},
                                                                {"chat.character", {"openrouter", "m"}}};
  ScriptedRouting s;
  s.Connect("openrouter");
  s.Connect("edge-tts");  // never asked: there is nothing to connect
  SettingsRouting routing = s.Routing();
  std::vector<std::string> asked;
  // The scripted hook is copied before it is replaced, so the wrapper can note the id and still
  // pass the question on.
  auto connected = routing.Connected;
  routing.Connected = [&](const std::string& id) {
    asked.push_back(id);
    return connected(id);
  };
  EXPECT_EQ(jsonx::Marshal(ConfigurationNeeds(routing, record)).value(),
            R"([{"id":"edge-tts","title":"Edge TTS","auth":["none"],"billing":"free","connected":true},)"
            R"({"id":"nosuch","title":"","auth":[],"billing":"","connected":false},)"
            R"({"id":"openrouter","title":"OpenRouter","auth":["oauth","api_key"],"billing":"metered",)"
            R"("connected":true}])");
  EXPECT_THAT(asked, ElementsAre("openrouter"));
  routing.Connected = nullptr;
  // Index 2 is openrouter, as needs are sorted by id. Without a hook it counts as not connected.
  EXPECT_FALSE(ConfigurationNeeds(routing, record)[2].Connected);
}

}  // namespace
}  // namespace zarnud::api
