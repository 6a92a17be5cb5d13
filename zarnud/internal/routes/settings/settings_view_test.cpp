/*
 * Checks the settings answer in two ways: against a daemon started for each test, whose
 * config.json the test removes or writes first, and against an in-process server given a scripted
 * routing record, where readiness can be chosen task by task. Both fixtures fetch the body through
 * their get(), which expects status 200. The tests then pick a nested member as raw JSON text with
 * at(), and either compare that text or decode it into small structs that name the fields of
 * interest. Text comparisons therefore pin the order of members as well as their values. The last
 * test calls the routing helpers directly, without a request.
 */
#include "zarnud/internal/routes/settings/settings_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "base/tempdir_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/daemontest/daemon_testing.h"
#include "zarnud/internal/routes/settings/settings_testing.h"

namespace zarnud::api {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using Object = std::map<std::string, jsonx::RawValue>;

// The member at path through nested objects, as its JSON text; "" when
// there is none.
std::string at(const std::string& json, std::initializer_list<std::string> path) {
  // Each step decodes one level and leaves the members raw, so a string comes back with its
  // quotes: an expected "" means the member is absent, while an empty string would read as two
  // quote characters.
  std::string text = json;
  for (const std::string& name : path) {
    Object o;
    if (jsonx::Unmarshal(text, &o)) return "";
    auto it = o.find(name);
    if (it == o.end()) return "";
    text = it->second.text;
  }
  return text;
}

// Unmarshal's result is true on an error, hence EXPECT_FALSE. An error fails the test with the
// offending text but does not stop it, so the caller goes on with whatever v holds.
template <class T>
T decode(const std::string& json) {
  T v{};
  EXPECT_FALSE(jsonx::Unmarshal(json, &v)) << json;
  return v;
}

struct Named {
  std::string id;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("id", &Named::id)});
    return *d;
  }
};
struct Option {
  std::string provider;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("provider", &Option::provider)});
    return *d;
  }
};
// The optionals keep an absent member apart from an empty list, which is how the first test tells
// routed tasks from the others.
struct Entry {
  std::vector<std::string> providers;
  std::optional<std::vector<Option>> route_options;
  std::optional<jsonx::RawValue> current_route;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("providers", &Entry::providers),
        jsonx::Field("route_options", &Entry::route_options),
        jsonx::Field("current_route", &Entry::current_route),
    });
    return *d;
  }
};
struct Feature {
  std::string id, reason;
  bool enabled = false, locked = false;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("id", &Feature::id),
        jsonx::Field("reason", &Feature::reason),
        jsonx::Field("enabled", &Feature::enabled),
        jsonx::Field("locked", &Feature::locked),
    });
    return *d;
  }
};
struct Configuration {
  std::string id;
  // Starts true so that the check for false passes only when the answer really carries the member.
  bool applied = true;
  std::vector<Named> providers;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("id", &Configuration::id),
        jsonx::Field("applied", &Configuration::applied),
        jsonx::Field("providers", &Configuration::providers),
    });
    return *d;
  }
};

// Every test has its own daemon. A failed start is fatal in SetUp, so the test body is then not
// run.
class SettingsEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(d_.Start()); }
  std::string config() const { return d_.zarnu_dir() + "/config.json"; }
  // Replaces the whole file. The directory may exist already, so mkdir's result is ignored, and
  // the temporary stream closes at the end of its statement, which puts the text on disk before
  // the next request reads it.
  void store(const std::string& json) {
    ::mkdir(d_.zarnu_dir().c_str(), 0700);
    std::ofstream(config()) << json;
  }
  std::string get() {
    server::Reply r = d_.Do("GET", "/api/settings");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.body;
  }
  daemontest::Daemon d_;
};

// The file is removed before the request, so everything checked here comes from the defaults, and
// the last line checks that reading them did not create it.
TEST_F(SettingsEndpointTest, WithoutAConfigurationFile) {
  ::unlink(config().c_str());
  std::string body = get();
  EXPECT_THAT(at(body, {"setup"}), StartsWith(R"({"path":null,"suggested":"basic","offered":["basic"],"advanced":{)"));
  EXPECT_EQ(at(body, {"setup", "advanced_features"}), R"({"history":false,"git_sync":false})");
  EXPECT_EQ(at(body, {"inference"}), R"({"preference":null,"suggested":"cloud","because":[]})");
  EXPECT_EQ(at(body, {"config"}),
            R"({"provider_profiles":{"decision.presence":{"provider":"openrouter","model":"typesafe/jev-1.13"},)"
            R"("decision.same_entity":{"provider":"openrouter","model":"typesafe/jev-1.13"}},"projects_root":""})");
  std::vector<Feature> features = decode<std::vector<Feature>>(at(body, {"features"}));
  ASSERT_EQ(features.size(), 3u);
  std::vector<std::string> ids;
  for (const Feature& f : features) ids.push_back(f.id);
  EXPECT_THAT(ids, ElementsAre("analyse", "voices", "ask"));
  // By default "analyse" and "voices" are on and "ask" is off; "analyse" alone is locked. The
  // indexes rely on the order checked just above.
  EXPECT_TRUE(features[0].enabled && features[1].enabled && !features[2].enabled);
  EXPECT_TRUE(features[0].locked && !features[1].locked && !features[2].locked);
  std::map<std::string, Entry> tasks = decode<std::map<std::string, Entry>>(at(body, {"capabilities"}));
  ASSERT_EQ(tasks.size(), 8u);
  // Compares in both directions: a routed task must carry route_options, and any other task must
  // not.
  for (const auto& [task, entry] : tasks) EXPECT_EQ(entry.route_options.has_value(), Routable(task)) << task;
  std::vector<Configuration> configurations = decode<std::vector<Configuration>>(at(body, {"configurations"}));
  ASSERT_EQ(configurations.size(), 2u);
  EXPECT_EQ(configurations[0].id, "openrouter");
  EXPECT_EQ(configurations[1].id, "chatgpt");
  for (const Configuration& c : configurations) {
    EXPECT_FALSE(c.applied);
    std::vector<std::string> needs;
    for (const Named& n : c.providers) needs.push_back(n.id);
    EXPECT_TRUE(std::is_sorted(needs.begin(), needs.end())) << c.id;
  }
  EXPECT_NE(access(config().c_str(), F_OK), 0);  // nothing was written
}

// The same local preference is stored for both paths, so the differences in the answers come from
// the path alone.
TEST_F(SettingsEndpointTest, TheBasicPathOffersNothingThatRunsHere) {
  for (const char* path : {"basic", "advanced"}) {
    store(std::string(R"({"setup":{"path":")") + path + R"("},"inference":{"preference":"local"}})");
    std::string body = get();
    const bool basic = std::string(path) == "basic";
    if (basic) {
      // The stored "local" is answered as "cloud", since the basic path has nothing local to
      // prefer.
      EXPECT_EQ(at(body, {"inference", "preference"}), "\"cloud\"");
    }
    std::vector<std::string> offered;
    for (const Named& p : decode<std::vector<Named>>(at(body, {"providers"}))) offered.push_back(p.id);
    // Gathers ids from all three places a provider can appear in: the top list, each task's
    // providers and each task's route options. Filtering one of them and forgetting another would
    // show here.
    std::vector<std::string> everywhere = offered;
    for (const auto& [task, entry] : decode<std::map<std::string, Entry>>(at(body, {"capabilities"}))) {
      everywhere.insert(everywhere.end(), entry.providers.begin(), entry.providers.end());
      for (const Option& o : entry.route_options.value_or(std::vector<Option>{})) everywhere.push_back(o.provider);
    }
    bool any_local = false;
    for (const std::string& id : everywhere) any_local = any_local || settings::RunsLocally(id);
    // On the advanced path at least one local id has to turn up, which proves that the basic
    // result is not due to empty lists.
    EXPECT_EQ(any_local, !basic) << path;
    // A provider whose catalogue lists no model is offered on neither path.
    for (const settings::Provider& p : settings::ListProviders()) {
      if (p.Models.empty()) {
        EXPECT_THAT(offered, ::testing::Not(::testing::Contains(p.ID))) << path;
      }
    }
  }
}

// No preference is stored, so the suggestion follows from the route: one task set to run here is
// enough for "hybrid". The model left out of the file is answered as "", and "local" is added by
// the answer.
TEST_F(SettingsEndpointTest, StoredRoutesThatRunHereSuggestHybrid) {
  store(R"({"setup":{"path":"advanced"},"provider_profiles":{"media.voice":{"provider":"zarnu-synth"}}})");
  std::string body = get();
  EXPECT_THAT(at(body, {"inference", "because"}), StartsWith(R"(["Speech Generation is set to run on this Mac")"));
  EXPECT_EQ(at(body, {"inference", "suggested"}), "\"hybrid\"");
  EXPECT_EQ(at(body, {"capabilities", "media.voice", "current_route"}),
            R"({"provider":"zarnu-synth","model":"","local":true})");
}

// A provider of two spaces counts as none even though a model is stored beside it. The route is
// then left out of the answer, and the reason's advice depends on the setup path.
TEST_F(SettingsEndpointTest, ABlankProviderIsNoRoute) {
  struct Row {
    const char* path;
    const char* reason;
  } rows[] = {
      {"advanced", "Analysis has no provider — choose one in Settings > Routing > Analysis"},
      {"basic",
       "Analysis has no provider — choose another configuration or connect a provider in Settings > Providers"},
  };
  for (const Row& row : rows) {
    store(std::string(R"({"setup":{"path":")") + row.path +
          R"("},"provider_profiles":{"analysis.text":{"provider":"  ","model":"m"}}})");
    std::string body = get();
    EXPECT_EQ(at(body, {"capabilities", "analysis.text", "current_route"}), "") << row.path;
    EXPECT_EQ(decode<std::vector<Feature>>(at(body, {"features"}))[0].reason, row.reason);
  }
}

TEST_F(SettingsEndpointTest, MethodsUnreadableFilesAndTheEnvelope) {
  for (const char* method : {"HEAD", "POST"}) {
    server::Reply r = d_.Do(method, "/api/settings");
    EXPECT_EQ(r.status, 405) << method;
    // The body is compared for POST only, because a HEAD reply carries none in HTTP.
    if (std::string(method) == "POST") {
      EXPECT_EQ(r.body, R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use GET or PUT"}})"
                        "\n");
    }
  }
  // The versioned address wraps the answer in "data" and adds "ok", where /api/settings gives the
  // bare object.
  server::Reply v1 = d_.Do("GET", "/api/v1/settings");
  EXPECT_EQ(v1.status, 200);
  EXPECT_THAT(v1.body, StartsWith(R"({"data":{"config":)"));
  EXPECT_THAT(v1.body, HasSubstr(R"(,"ok":true})"));
  // A file that is there but does not parse is an error, unlike a missing one, which gives the
  // defaults.
  store("{not json");
  server::Reply bad = d_.Do("GET", "/api/settings");
  EXPECT_EQ(bad.status, 500);
  EXPECT_THAT(bad.body, StartsWith(R"({"error":{"code":"INTERNAL_ERROR","message":")"));
}

// The settings answer of one in-process request over a stored file.
class SettingsInProcessTest : public ::testing::Test {
 protected:
  std::string get(const std::string& stored, const SettingsRouting& routing, SettingsHost host = {}) {
    std::string path = dir_.path() + "/config.json";
    std::ofstream(path) << stored;
    // A null models pointer would mean the process's own cache, so an empty one is always put in
    // its place, whatever the caller passed. It is declared before the server and so outlives it.
    modelsync::Cache empty;
    host.models = &empty;
    TestServer srv({{"/api/settings", SettingsHandler(path, routing, host)}});
    server::Reply r = srv.Do("GET", "/api/settings");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.body;
  }
  base::ScopedTempDir dir_;
};

// Readiness for chat.project cannot be asked here, and the same reason must reach its route
// options, their models, the "ask" feature and the built-in configurations.
TEST_F(SettingsInProcessTest, ATaskWithoutACheckIsUnavailableEverywhereItIsUsed) {
  const std::string unavailable = "readiness for chat.project is unavailable in this daemon";
  ScriptedRouting s;
  for (const char* task : {"analysis.text", "chat.character"}) {
    // These tasks are made ready on both providers so that the reason expected of the
    // configurations below is the one for chat.project.
    s.Answer(task, "openrouter", "deepseek/deepseek-v4.1-flash", true);
    s.Answer(task, "openai-codex", "gpt-6-luna", true);
  }
  std::vector<std::string> tasks;
  // Leaving chat.project out of the list given to Routing is what makes its check unavailable.
  for (const std::string& t : RoutableCapabilities()) {
    if (t != "chat.project") tasks.push_back(t);
  }
  std::string body =
      get(R"({"provider_profiles":{"chat.project":{"provider":"deepseek","model":"deepseek-flash"},)"
          R"("chat.character":{"provider":"deepseek","model":"deepseek-flash"}},"features":{"ask":true}})",
          s.Routing(tasks));
  struct Model {
    std::string reason;
    static const jsonx::RecordDesc& JsonFields() {
      static const auto* d = new jsonx::RecordDesc({jsonx::Field("reason", &Model::reason)});
      return *d;
    }
  };
  // Hides the outer Option within this test, because here the reasons count and not the provider.
  struct Option {
    std::string reason;
    std::vector<Model> models;
    static const jsonx::RecordDesc& JsonFields() {
      static const auto* d =
          new jsonx::RecordDesc({jsonx::Field("reason", &Option::reason), jsonx::Field("models", &Option::models)});
      return *d;
    }
  };
  std::vector<Option> options =
      decode<std::vector<Option>>(at(body, {"capabilities", "chat.project", "route_options"}));
  // Without this, an empty list would let the loop below pass having checked nothing.
  ASSERT_FALSE(options.empty());
  for (const Option& o : options) {
    EXPECT_EQ(o.reason, unavailable);
    for (const Model& m : o.models) EXPECT_EQ(m.reason, unavailable);
  }
  // Index 2 is "ask", which the stored file switches on.
  EXPECT_EQ(decode<std::vector<Feature>>(at(body, {"features"}))[2].reason, unavailable);
  struct Served {
    std::string reason;
    static const jsonx::RecordDesc& JsonFields() {
      static const auto* d = new jsonx::RecordDesc({jsonx::Field("reason", &Served::reason)});
      return *d;
    }
  };
  for (const Served& c : decode<std::vector<Served>>(at(body, {"configurations"}))) EXPECT_EQ(c.reason, unavailable);
}

TEST_F(SettingsInProcessTest, MacOSOffersAdvancedAndAdvancedNeedsAreServed) {
  ScriptedRouting s;
  SettingsRouting routing = s.Routing();
  routing.Advanced = [] { return AdvancedNeeds{{"Ollama"}, 1234}; };
  SettingsHost mac;
  mac.macos = true;
  std::string body = get("{}", routing, mac);
  EXPECT_EQ(at(body, {"setup", "offered"}), R"(["basic","advanced"])");
  EXPECT_EQ(at(body, {"setup", "advanced"}), R"({"dependencies":["Ollama"],"storage_bytes":1234})");
  // With no callback the needs are still answered, as an empty list and null bytes rather than 0.
  // This request also leaves macos false, so "advanced" is described even where it is not offered.
  routing.Advanced = nullptr;
  EXPECT_EQ(at(get("{}", routing), {"setup", "advanced"}), R"({"dependencies":[],"storage_bytes":null})");
}

TEST(SettingsRoutingTest, QuestionsOfTheRecord) {
  SettingsRouting none;
  // A record without checks answers not ready, with a reason naming the task, instead of failing.
  EXPECT_EQ(none.ready("chat.project", "p", "m"),
            (Readiness{false, "readiness for chat.project is unavailable in this daemon"}));
  settings::Config c;
  // A provider of white space alone loses its model too and compares equal to an empty route,
  // while " deepseek " is returned with its spaces kept. A task that was never stored also gives
  // the empty route.
  c.provider_profiles["analysis.text"] = {" \t", "m"};
  c.provider_profiles["chat.project"] = {" deepseek ", "deepseek-flash"};
  EXPECT_EQ(CurrentRoute(c, "analysis.text"), settings::TaskRoute{});
  EXPECT_EQ(CurrentRoute(c, "chat.project"), (settings::TaskRoute{" deepseek ", "deepseek-flash"}));
  EXPECT_EQ(CurrentRoute(c, "media.voice"), settings::TaskRoute{});
  std::vector<std::string> basic, advanced;
  // The flag is true for the basic path, which drops providers that run here.
  for (const settings::Provider& p : OfferedOn(settings::ListProviders(), true)) basic.push_back(p.ID);
  for (const settings::Provider& p : OfferedOn(settings::ListProviders(), false)) advanced.push_back(p.ID);
  EXPECT_THAT(advanced, ::testing::Contains("ollama"));  // runs here, lists models
  EXPECT_THAT(basic, ::testing::Not(::testing::Contains("ollama")));
  EXPECT_THAT(advanced, ::testing::Not(::testing::Contains("lmstudio")));  // lists no model
  EXPECT_THAT(basic, ::testing::Contains("openai"));
}

}  // namespace
}  // namespace zarnud::api
