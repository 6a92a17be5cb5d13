/*
 * Checks, through one test server, that the gate's answer follows the configuration and that a
 * gate with no function refuses. The handler reads config, feature and the gate pointer by
 * reference, so the test sets them before each request instead of starting a new server.
 */
#include "zarnud/internal/api/feature_gate.h"

#include <gtest/gtest.h>

#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/settings/features.h"

namespace zarnud::api {
namespace {

TEST(FeatureGateTest, RefusesWithTheConfigurationsReason) {
  settings::Config config;
  // config is captured by reference, so assigning to it later changes what this gate answers.
  FeatureGate gate{[&](const std::string& f) { return settings::AdvancedFeatureOffReason(config, f); }};
  FeatureGate absent;
  std::string feature;
  // The pointer lets the last part switch the same handler to the gate without a function.
  const FeatureGate* use = &gate;
  TestServer srv({{"/api/g", [&](server::ResponseWriter& w, server::Request&) {
                     if (use->allowed(w, feature)) server::WriteJSON(w, 200, "\"on\"");
                   }}});
  settings::Config basic;
  basic.setup = settings::Setup{"basic"};
  settings::Config sync_without_history;
  sync_without_history.setup = settings::Setup{"advanced"};
  // git_sync is on here and still refused, with history's reason, because it depends on history.
  sync_without_history.advanced_features = {{"git_sync", true}, {"history", false}};
  settings::Config history_only;
  history_only.setup = settings::Setup{"advanced"};
  history_only.advanced_features = {{"history", true}};
  struct Case {
    const char* name;
    settings::Config config;
    const char* feature;
    std::string body;
  } cases[] = {
      {"basic path", basic, "history",
       R"({"error":{"code":"FEATURE_OFF","feature":"history","message":"Saving versions of a project is part of Advanced. Switch to Advanced in Settings to use it."}})"},
      {"git sync without history", sync_without_history, "git_sync",
       R"({"error":{"code":"FEATURE_OFF","feature":"git_sync","message":"Project history is off. Turn it on in Settings."}})"},
      {"git sync off", history_only, "git_sync",
       R"({"error":{"code":"FEATURE_OFF","feature":"git_sync","message":"Git sync is off. Turn it on in Settings."}})"},
      {"history on", history_only, "history", R"("on")"},
  };
  for (const Case& c : cases) {
    config = c.config;
    feature = c.feature;
    server::Reply reply = srv.Do("GET", "/api/g");
    // The expected body also tells the status: "on" starts with a quote and means 200, while a
    // refusal starts with a brace and means 422.
    EXPECT_EQ(reply.status, c.body[0] == '"' ? 200 : 422) << c.name;
    EXPECT_EQ(reply.body, c.body + "\n") << c.name;
  }
  // Without a gate every feature is off, as for an empty configuration.
  use = &absent;
  feature = "history";
  // The handler is mounted at /api/g only; asked for under /api/v1 it gives the same refusal with
  // "ok":false added.
  server::Reply reply = srv.Do("GET", "/api/v1/g");
  EXPECT_EQ(reply.status, 422);
  EXPECT_EQ(
      reply.body,
      R"({"error":{"code":"FEATURE_OFF","feature":"history","message":"Saving versions of a project is part of Advanced. Switch to Advanced in Settings to use it."},"ok":false})"
      "\n");
}

}  // namespace
}  // namespace zarnud::api
