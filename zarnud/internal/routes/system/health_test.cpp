/*
 * Drives the health handler through a test server with fixed tools, clock and disk sizes, so whole
 * JSON bodies can be compared. The fixture's callbacks read its members at call time, which lets a
 * test change the setup path, the feature switch or the custody error after the handler is built.
 * The uptime text is checked apart, without a server.
 */
#include "zarnud/internal/routes/system/health.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/format.h"
#include "zarnud/internal/api/api_testing.h"

namespace zarnud::api {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// Builds a tool that was found; a default ToolInfo serves for one that was not.
ToolInfo found(const std::string& semver, const std::string& version) {
  ToolInfo t;
  t.Available = true;
  t.Semver = semver;
  t.Version = version;
  t.Path = "/bin/x";
  return t;
}

class HealthTest : public ::testing::Test {
 protected:
  HealthTest() {
    // The custody version text has extra lines because the toolchain detail takes the commit and
    // the schema set version from them.
    tools_ = {{"zarnu-tools", ToolInfo{}},
              {"zarnu-tui", ToolInfo{}},
              {"zarnu-custody", found("0.9.0", "zarnu-custody 0.9.0\ncommit: abc123\nSchema Set Version : 4")},
              {"git", found("2.39.2", "git version 2.39.2")},
              {"ollama", found("0.5.1", "ollama version is 0.5.1")}};
    deps_.StartedAt = base::ParseRFC3339("2026-12-26T10:00:00Z").value();
    deps_.PID = 4242;
    deps_.PortFunc = [] { return 8080; };
    deps_.ProjectCount = [] { return 3; };
    deps_.ActiveJobs = [] { return 1; };
    deps_.LocalServices = [] { return LocalServicesSummary{6, 2}; };
    deps_.Advanced = [this] { return advanced_; };
    deps_.FeatureOn = [this](const std::string& f) { return f == "history" && history_; };
    seams_.tools = [this] { return std::make_pair(tools_, true); };
    seams_.custody = [this] { return custody_; };
    // This is 1 hour, 2 minutes and 3.5 seconds after StartedAt: 3600 + 120 + 3.5 = 3723.5 seconds
    // of uptime. The half second shows how each field rounds.
    seams_.clock = [] { return base::ParseRFC3339("2026-12-26T11:02:03.5Z").value(); };
    seams_.disk = [] { return std::make_pair(uint64_t{10}, uint64_t{20}); };
  }
  std::map<std::string, ToolInfo> tools_;
  HealthDeps deps_;
  HealthSeams seams_;
  bool advanced_ = false, history_ = false;
  base::Error custody_;
};

TEST_F(HealthTest, PayloadsToolsAndDetails) {
  TestServer srv({{"/api/health", HealthHandler(deps_, "0.132.0", seams_)}});
  server::Reply legacy = srv.Do("GET", "/api/health");
  EXPECT_EQ(legacy.status, 200);
  // The same instant is cut to 11:02:03 in the timestamp, kept as 3723.5 in uptime_seconds and
  // rounded up to 1h2m4s in the text. git and ollama are left out, as advanced_ is false.
  EXPECT_EQ(legacy.body,
            R"({"ok":true,"service":"zarnud","version":"0.132.0","timestamp":"2026-12-26T11:02:03Z",)"
            R"("uptime_seconds":3723.5,"pid":4242,"port":8080,"uptime":"1h2m4s","project_count":3,"active_jobs":1,)"
            R"("disk":{"free_bytes":10,"total_bytes":20},"local_services":{"registered":6,"running":2},)"
            R"("tools_available":false,"tools":{"zarnu-custody":{"available":true,"version":"zarnu-custody 0.9.0\n)"
            R"(commit: abc123\nSchema Set Version : 4","semver":"0.9.0","path":"/bin/x"},)"
            R"("zarnu-tools":{"available":false}}})"
            "\n");
  server::Reply v1 = srv.Do("GET", "/api/v1/health");
  // The v1 payload sits in a data envelope, adds custody and drops each tool's version text and
  // path; the disk and job counts wait for the detail query.
  EXPECT_EQ(v1.body,
            R"({"data":{"ok":true,"custody":{"available":true},"service":"zarnud","version":"0.132.0",)"
            R"("timestamp":"2026-12-26T11:02:03Z","uptime_seconds":3723.5,"pid":4242,"port":8080,)"
            R"("tools":{"zarnu-custody":{"available":true,"semver":"0.9.0"},"zarnu-tools":{"available":false}}},)"
            R"("ok":true})"
            "\n");
  // The encoded space after the comma is ignored, so both details are given.
  server::Reply detail = srv.Do("GET", "/api/v1/health?detail=capacity,%20toolchain");
  EXPECT_THAT(detail.body, HasSubstr(R"("commit":"abc123","schemaSetVersion":"4")"));
  EXPECT_THAT(detail.body, HasSubstr(R"("disk":{"free_bytes":10,"total_bytes":20},"project_count":3,)"
                                     R"("active_jobs":1,"local_services":{"registered":6,"running":2}})"));
  EXPECT_THAT(srv.Do("GET", "/api/v1/health?detail=").body, Not(HasSubstr("disk")));
  // A trailing comma leaves an empty second name, which is refused, though a wholly empty detail
  // value is accepted.
  server::Reply bad = srv.Do("GET", "/api/health?detail=capacity,");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body,
            R"({"error":{"code":"INVALID_DETAIL","message":"unknown detail \"\"; want capacity or toolchain"}})"
            "\n");
  EXPECT_EQ(srv.Do("POST", "/api/health").status, 200);
}

TEST_F(HealthTest, ToolsFollowTheSetupPathAndCustody) {
  TestServer srv({{"/api/health", HealthHandler(deps_, "0.132.0", seams_)}});
  // Off the advanced path both tools are hidden even with history on; on it ollama is shown, and
  // git needs history as well.
  struct Case {
    bool advanced, history;
    bool ollama, git;
  } cases[] = {{false, true, false, false}, {true, false, true, false}, {true, true, true, true}};
  for (const Case& c : cases) {
    advanced_ = c.advanced;
    history_ = c.history;
    std::string body = srv.Do("GET", "/api/v1/health").body;
    EXPECT_EQ(body.find("\"ollama\"") != std::string::npos, c.ollama) << c.advanced << c.history;
    EXPECT_EQ(body.find("\"git\"") != std::string::npos, c.git) << c.advanced << c.history;
    EXPECT_EQ(body.find("zarnu-tui"), std::string::npos);
  }
  // A custody error turns ok false inside the v1 data but leaves the legacy answer's ok true.
  custody_ = base::Errorf("read custody accounts: no store");
  EXPECT_THAT(srv.Do("GET", "/api/v1/health").body,
              ::testing::StartsWith(R"({"data":{"ok":false,"custody":{"available":false,)"
                                    R"("code":"CUSTODY_UNAVAILABLE","reason":"read custody accounts: no store"},)"));
  EXPECT_THAT(srv.Do("GET", "/api/health").body, ::testing::StartsWith(R"({"ok":true,)"));
}

TEST(UptimeTextTest, Units) {
  EXPECT_EQ(UptimeText(0s), "0s");
  EXPECT_EQ(UptimeText(45s), "45s");
  EXPECT_EQ(UptimeText(120s), "2m0s");
  // 3723.4 seconds rounds down to 3723 = 3600 + 2 * 60 + 3.
  EXPECT_EQ(UptimeText(3723s + 400ms), "1h2m3s");
  EXPECT_EQ(UptimeText(3600s), "1h0m0s");
}

}  // namespace
}  // namespace zarnud::api
