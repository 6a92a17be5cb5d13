/*
 * Runs the update check end to end against a local release feed, first on the Basic path and then
 * on the Advanced one. Only the flag behind the advanced callback changes between the two
 * requests, so the differences in the replies come from the filter.
 */
#include "zarnud/internal/routes/system/update_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "zarnud/internal/api/api_testing.h"

namespace zarnud::api {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(UpdateCheckTest, BasicPathKeepsTheBasicComponents) {
  httplib::Server feed;
  feed.Get("/downloads/versions.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"schema_version":1,"foundation":"2026.12","components":{)"
                    R"("zarnu-manager":{"version":"0.132.0"},"zarnu-tools":{"version":"1.2.0"},)"
                    R"("zarnu-tui":{"version":"2.0.0"}},"updated_at":"2026-12-26T00:00:00Z"})",
                    "application/json");
  });
  // Binding first makes the port known before the checker's address is built and the serving
  // thread starts.
  int port = feed.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { feed.listen_after_bind(); });
  update::Checker checker("http://127.0.0.1:" + std::to_string(port) + "/downloads/versions.json");
  bool advanced = false;
  server::Handler h = UpdateCheckHandler(
      [] {
        // Only zarnu-tui is behind the feed, 1.0.0 against 2.0.0. The Basic reply must therefore
        // say that no update is available, and the Advanced one that there is.
        return std::map<std::string, update::InstalledTool>{
            {"zarnu-tools", {"1.2.0", "", ""}}, {"zarnu-tui", {"1.0.0", "", ""}}, {"zarnud", {"0.132.0", "", ""}}};
      },
      &checker, [&] { return advanced; });
  {
    // The inner scope ends this server while the feed, the checker and the flag its handler uses
    // still exist.
    TestServer srv({{"/api/update-check", h}});
    server::Reply basic = srv.Do("GET", "/api/update-check");
    EXPECT_EQ(basic.status, 200);
    EXPECT_THAT(basic.body,
                ::testing::StartsWith(R"({"data":{"foundation_version":"2026.12","update_available":false,)"));
    EXPECT_THAT(basic.body, ::testing::EndsWith(",\"ok\":true}\n"));
    EXPECT_THAT(basic.body, HasSubstr(R"("name":"zarnu-tools")"));
    EXPECT_THAT(basic.body, HasSubstr(R"("name":"zarnud")"));
    EXPECT_THAT(basic.body, Not(HasSubstr(R"("name":"zarnu-tui")")));
    EXPECT_THAT(basic.body, Not(HasSubstr(R"("name":"vennet")")));
    advanced = true;
    server::Reply full = srv.Do("GET", "/api/v1/update-check");
    EXPECT_THAT(full.body, HasSubstr(R"("update_available":true,)"));
    EXPECT_THAT(full.body, HasSubstr(R"("name":"zarnu-tui")"));
    EXPECT_EQ(srv.Do("POST", "/api/update-check").body, R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use GET"}})"
                                                        "\n");
  }
  // The serving thread returns from listening only once the feed is stopped, so the join must come
  // second.
  feed.stop();
  serving.join();
}

}  // namespace
}  // namespace zarnud::api
