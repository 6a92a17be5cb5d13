/*
 * Exercises the workspace provider endpoints over real requests, comparing each reply and the
 * exact bytes of the project's providers.json. The fixture starts a daemon and a temporary project
 * for each test, with call sending a request for that project and file reading back what was
 * stored. The discovery test instead mounts the handler alone on a TestServer, with a connection
 * test that blocks until told to go on, so that the number running at once can be counted.
 */
#include "zarnud/internal/routes/settings/workspace_providers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/fileio.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "custody/url.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/daemontest/daemon_testing.h"

namespace zarnud::api {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

class WorkspaceEndpointTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test talks to a daemon that
  // did not start.
  void SetUp() override { ASSERT_TRUE(d_.Start()); }
  std::string file() const {
    base::Result<std::string> t = base::ReadFile(project_.path() + "/.zarnu/providers.json");
    // The marker makes an unreadable or absent file comparable as plain text and distinct from an
    // empty one.
    return t.ok() ? *t : "(none)";
  }
  server::Reply call(const std::string& method, const std::string& path, const std::string& body = "") const {
    // The query is appended here, so a path passed in must not bring its own. The folder is
    // escaped because it travels as a query value.
    return d_.Do(method, "/api/workspace/" + path + "?projectPath=" + custody::QueryEscape(project_.path()), body);
  }
  daemontest::Daemon d_;
  base::ScopedTempDir project_;
};

TEST_F(WorkspaceEndpointTest, ChangesOfAProjectsProviders) {
  server::Reply view = call("GET", "providers");
  EXPECT_EQ(view.status, 200);
  EXPECT_THAT(view.body, StartsWith(R"({"project_path":")" + project_.path() + R"(","providers":[{"id":"ollama",)"));
  EXPECT_THAT(view.body, HasSubstr(R"(,"model_sync":{"state":")"));
  EXPECT_THAT(view.body, ::testing::EndsWith(R"(],"workspace":{}})"
                                             "\n"));
  // Viewing must not create the project's folder; only a change does.
  EXPECT_NE(access((project_.path() + "/.zarnu").c_str(), F_OK), 0);
  const std::string enabled = "{\n  \"enabled_providers\": [\n    \"openai\"\n  ]\n}";
  // The rows run in order on one project, each starting from the file the row before left, so they
  // cannot be reordered freely. An empty reply matches any answer, and an empty after means that
  // the file must stay as it was.
  struct Row {
    const char* name;
    const char* method;
    std::string path;
    std::string body;
    long status;
    std::string reply;  // a part of the answer
    std::string after;  // the file afterwards
  } rows[] = {
      {"enable, stored lower-cased", "PUT", "providers/OpenAI", R"({"enabled":true})", 200,
       R"(,"workspace":{"enabled_providers":["openai"]}})", enabled},
      {"enable again", "PUT", "providers/openai", R"({"enabled":true})", 200, "", enabled},
      {"a model list", "PUT", "providers/openai/models", R"({"models":["gpt-6-luna"]})", 200,
       R"("enabled_models":{"openai":["gpt-6-luna"]})",
       "{\n  \"enabled_providers\": [\n    \"openai\"\n  ],\n  \"enabled_models\": {\n    \"openai\": [\n"
       "      \"gpt-6-luna\"\n    ]\n  }\n}"},
      {"an empty model list enables all", "PUT", "providers/openai/models", R"({"models":[]})", 200, "", enabled},
      {"a route without provider", "PUT", "provider-routes/analysis.text", R"({"provider":" "})", 400,
       R"({"error":{"code":"INVALID_REQUEST","message":"provider is required"}})", enabled},
      {"a route", "PUT", "provider-routes/analysis.text", R"({"provider":" OpenAI ","model":" m "})", 200,
       R"("task_routes":{"analysis.text":{"provider":"openai","model":"m"}})",
       "{\n  \"enabled_providers\": [\n    \"openai\"\n  ],\n  \"task_routes\": {\n    \"analysis.text\": {\n"
       "      \"provider\": \"openai\",\n      \"model\": \"m\"\n    }\n  }\n}"},
      {"removing a route that is not there", "DELETE", "provider-routes/chat.project", "", 200, "", ""},
      {"disable", "PUT", "providers/openai", R"({"enabled":false})", 200, "",
       "{\n  \"task_routes\": {\n    \"analysis.text\": {\n      \"provider\": \"openai\",\n      \"model\": \"m\"\n   "
       " "
       "}\n  }\n}"},
      {"a body that is not the shape", "PUT", "providers/openai", R"({"enabled":"yes"})", 400,
       R"({"error":{"code":"INVALID_REQUEST","message":"invalid JSON"}})", ""},
      {"a trailing slash is a provider change", "GET", "providers/", "", 405,
       R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use PUT"}})", ""},
      {"another method on the view", "POST", "providers", "", 404,
       R"({"error":{"code":"NOT_FOUND","message":"unknown workspace provider endpoint"}})", ""},
      {"another method on a route", "GET", "provider-routes/x", "", 405,
       R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use PUT or DELETE"}})", ""},
  };
  std::string before;
  for (const Row& row : rows) {
    // Read again for each row, since an earlier row may have changed the file.
    before = file();
    server::Reply r = call(row.method, row.path, row.body);
    EXPECT_EQ(r.status, row.status) << row.name << ": " << r.body;
    EXPECT_THAT(r.body, HasSubstr(row.reply)) << row.name;
    EXPECT_EQ(file(), row.after.empty() ? before : row.after) << row.name;
  }
  // A change that changes nothing still writes the file.
  base::ScopedTempDir fresh;
  // Uses the other spelling of the query parameter and a folder without any configuration, so the
  // save has to create both folder and file.
  EXPECT_EQ(
      d_.Do("DELETE", "/api/workspace/provider-routes/x?project_path=" + custody::QueryEscape(fresh.path())).status,
      200);
  base::Result<std::string> written = base::ReadFile(fresh.path() + "/.zarnu/providers.json");
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written, "{}");
  // Three paths by four methods make twelve requests. All get the same 400, even those whose
  // method the path does not allow, because the project is checked first.
  for (const char* path : {"providers", "providers/openai", "provider-routes/x"}) {
    for (const char* method : {"GET", "PUT", "DELETE", "POST"}) {
      server::Reply r = d_.Do(method, std::string("/api/workspace/") + path, "{}");
      EXPECT_EQ(r.status, 400) << method << " " << path;
      EXPECT_EQ(r.body, R"({"error":{"code":"INVALID_REQUEST","message":"projectPath (or project_path) is required"}})"
                        "\n");
    }
  }
}

TEST_F(WorkspaceEndpointTest, AnUnreadableFileIsNeverOverwritten) {
  ASSERT_EQ(mkdir((project_.path() + "/.zarnu").c_str(), 0755), 0);
  std::ofstream(project_.path() + "/.zarnu/providers.json") << "{not json";
  // The one body carries members for both shapes, so each PUT gets past its own body check and the
  // 500 can only come from loading the file.
  for (const auto& [method, path] : std::vector<std::pair<const char*, const char*>>{{"GET", "providers"},
                                                                                     {"PUT", "providers/openai"},
                                                                                     {"PUT", "provider-routes/a"},
                                                                                     {"DELETE", "provider-routes/a"}}) {
    server::Reply r = call(method, path, R"({"enabled":true,"provider":"p"})");
    EXPECT_EQ(r.status, 500) << method << " " << path;
    EXPECT_THAT(r.body, StartsWith(R"({"error":{"code":"INTERNAL_ERROR","message":")"));
  }
  EXPECT_EQ(file(), "{not json");
}

// Twenty clients each enable a different id at the same time. If two loads could happen before
// either save, the later save would drop the other's id.
TEST_F(WorkspaceEndpointTest, ConcurrentChangesAreAllKept) {
  std::vector<std::thread> clients;
  for (int i = 0; i < 20; i++) {
    clients.emplace_back(
        [this, i] { EXPECT_EQ(call("PUT", "providers/p" + std::to_string(i), R"({"enabled":true})").status, 200); });
  }
  for (std::thread& t : clients) t.join();
  // The quotes are part of the match, so that "p1" is not found inside "p10".
  for (int i = 0; i < 20; i++) EXPECT_THAT(file(), HasSubstr("\"p" + std::to_string(i) + "\"")) << i;
}

TEST(WorkspaceDiscoveryTest, AtMostFourDiscoveriesAtOnce) {
  // The mutex guards these counters, and the condition variable signals both ways: discoveries
  // report starting, and the test raises released to let them go.
  std::mutex mu;
  std::condition_variable cv;
  int running = 0, started = 0, most = 0, released = 0;
  WorkspaceOptions o;
  // With a cache of its own, the test does not depend on lists that other tests left in the
  // process's cache.
  modelsync::Cache cache;
  o.models = &cache;
  o.test = [&](const base::Context&, const settings::Provider&) -> base::Result<modelsync::ConnectionTestResult> {
    std::unique_lock<std::mutex> hold(mu);
    // Each call takes the next number and waits until released reaches it, so raising released to
    // 1 lets only the first go.
    const int mine = ++started;
    most = std::max(most, ++running);
    cv.notify_all();
    // The bound on the wait keeps a broken limit from hanging the test forever.
    cv.wait_for(hold, base::ScaledBound(20s), [&] { return released >= mine; });
    --running;
    cv.notify_all();
    return modelsync::ConnectionTestResult{};
  };
  base::ScopedTempDir project;
  TestServer srv({{"/api/workspace/providers", WorkspaceProvidersHandler(o)}});
  // The request needs its own thread, as it does not return until the discoveries are let go from
  // this one.
  std::thread view([&] {
    EXPECT_EQ(srv.Do("GET", "/api/workspace/providers?projectPath=" + custody::QueryEscape(project.path())).status,
              200);
  });
  {
    std::unique_lock<std::mutex> hold(mu);
    ASSERT_TRUE(cv.wait_for(hold, base::ScaledBound(20s), [&] { return started == 4; }));
    // The fifth waits for a slot.
    EXPECT_FALSE(cv.wait_for(hold, 100ms, [&] { return started > 4; }));
    // One discovery ends and frees its slot. The fifth then starts and blocks in turn, because its
    // number is above 1.
    released = 1;
    cv.notify_all();
    EXPECT_TRUE(cv.wait_for(hold, base::ScaledBound(20s), [&] { return started == 5; }));
    // Far above the number of providers, so the remaining discoveries pass without waiting.
    released = 1000;
    cv.notify_all();
  }
  view.join();
  EXPECT_EQ(most, 4);
  // Holds only if at least six providers are listed, which shows that the limit also covered those
  // after the fifth.
  EXPECT_GT(started, 5);
}

}  // namespace
}  // namespace zarnud::api
