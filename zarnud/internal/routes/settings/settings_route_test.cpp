/*
 * Checks over a test server that each GET gets its own routing, that two checks within a request
 * share one credential read, and that a refused method never reaches the handler factory.
 */
#include "zarnud/internal/routes/settings/settings_route.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {
namespace {

TEST(SettingsRouteTest, BuildsAFreshRoutingPerRequest) {
  std::atomic<int> reads{0};
  RouteReadiness readiness;
  readiness.custody = [&](const base::Context&, const std::string&) -> base::Result<custody::Status> {
    ++reads;
    custody::Status st;
    st.state = "present";
    return st;
  };
  std::vector<std::string> paths;
  Endpoint h = SettingsRoute("/x/config.json", &readiness, [&](const std::string& path, SettingsRouting routing) {
    paths.push_back(path);
    // The handler captures a copy of routing, since the factory's parameter is gone by the time
    // the handler runs.
    return [routing](server::ResponseWriter& w, server::Request&) {
      // Two checks of one request share one custody read.
      bool connected = routing.Connected("openrouter") && routing.Connected("openrouter");
      server::WriteJSON(w, 200, connected ? "true" : "false");
    };
  });
  TestServer srv({{"/api/settings", h}});
  for (int i = 1; i <= 2; ++i) {
    server::Reply r = srv.Do("GET", "/api/settings");
    EXPECT_EQ(r.body, "true\n");
    // The count is 1 after the first request and 2 after the second. A cache kept across requests
    // would leave it at 1; no cache at all would give 2 and 4.
    EXPECT_EQ(reads, i);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"/x/config.json", "/x/config.json"}));
  // Another method is refused before a handler is built.
  server::Reply post = srv.Do("POST", "/api/settings");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.body, R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use GET or PUT"}})"
                       "\n");
  EXPECT_EQ(paths.size(), 2u);
}

}  // namespace
}  // namespace zarnud::api
