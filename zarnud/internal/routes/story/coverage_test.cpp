/*
 * Exercises the coverage endpoints and the job that generation starts. The fixture runs jobs
 * through a real executor and runner, with a child process steered by FAKE_ environment variables:
 * a case sets what the child prints, its exit code or its stall, posts a body and polls the
 * registry until the job ends. The read endpoints need no child, so their test only writes files
 * into a temporary package and checks the answers.
 */
#include "zarnud/internal/routes/story/coverage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/fileio.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "custody/url.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/childenv/childenv_testing.h"

namespace zarnud::api {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

// Replaces an earlier file of the same path; binary mode keeps the bytes exact, which the size
// check relies on.
void writeFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The generation endpoints over the scripted stand-in of the tool.
class CoverageTest : public testing::Test {
 protected:
  // The variables are unset first, so values inherited from the calling shell cannot change what
  // the child does. FAKE_RECORD names the file in which a started child leaves its arguments.
  CoverageTest() : exec_(&reg_, &bus_), runner_(FAKE_TOOLS_BINARY) {
    env_.Set("FAKE_RECORD", dir_.path() + "/record");
    env_.Unset("FAKE_STDOUT");
    env_.Unset("FAKE_STDERR");
    env_.Unset("FAKE_EXIT");
    env_.Unset("FAKE_STALL_MS");
  }
  // Members are destroyed in reverse order, runner_ before exec_, so a job still running then
  // would use a dead runner.
  ~CoverageTest() override { exec_.WaitIdle(base::ScaledBound(std::chrono::seconds(20))); }

  // Starts a generation for path and waits for the job to end.
  jobs::Job generate(const std::string& body, std::chrono::nanoseconds limit = kCoverageLimit) {
    TestServer srv({{"/api/coverage/generate", CoverageGenerateHandler(&exec_, &runner_, limit)}});
    server::Reply r = srv.Do("POST", "/api/coverage/generate", body);
    EXPECT_EQ(r.status, 201) << r.body;
    EXPECT_THAT(r.body, StartsWith(R"({"success":true,"job_id":")"));
    // The marker "job_id":" is 10 characters long and a ULID is 26, so this cuts out the id alone.
    std::string id = r.body.substr(r.body.find("\"job_id\":\"") + 10, 26);
    // The steady clock keeps the bound right even when the wall clock is changed during the wait.
    for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(20));
         std::chrono::steady_clock::now() < end;) {
      std::optional<jobs::Job> j = reg_.Get(id);
      if (j && jobs::IsTerminal(j->Status)) return *j;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Records the failure and returns an empty job, so the caller's checks go on instead of
    // hanging.
    ADD_FAILURE() << "the job did not end";
    return {};
  }

  // Order matters below: exec_ takes the addresses of reg_ and bus_ and so comes after them.
  childenv::InstalledStore store_;
  base::ScopedTempDir dir_;
  childenv::ScopedEnv env_;
  jobs::Registry reg_;
  events::Broadcaster bus_;
  jobs::Executor exec_;
  query::Runner runner_;
};

TEST_F(CoverageTest, GenerationJobs) {
  env_.Set("FAKE_STDOUT", R"({"ok":true})");
  // Both keys are sent with different paths; the winning one is in capitals and padded with
  // spaces, which covers case, preference and trimming at once.
  jobs::Job done = generate(R"({"projectPath":"/p/Q","PROJECT_PATH":" /p/P "})");
  EXPECT_EQ(done.Status, "completed");
  EXPECT_EQ(done.ExitCode, 0);
  EXPECT_EQ(done.Result.text, R"({"ok":true})");
  EXPECT_EQ(done.ProjectPath, "/p/P") << "project_path wins, trimmed";
  base::Result<std::string> record = base::ReadFile(dir_.path() + "/record");
  ASSERT_TRUE(record.ok()) << record.error().message();
  // The path must come last, after the flags; "--env--" marks the end of the recorded arguments.
  EXPECT_THAT(*record, StartsWith("bot\ncoverage-report\n--force\n--log-format\njson\n/p/P\n--env--\n"));

  // The refusal arrives on standard error with exit code 1, so this also shows that the runner
  // hands those lines to the callback.
  env_.Set("FAKE_STDOUT", "");
  env_.Set("FAKE_EXIT", "1");
  env_.Set("FAKE_STDERR",
           R"({"type":"refusal","code":"not_ready","message":"Analyse scenes first","scenes":[{"scene_id":"s1",)"
           R"("index":1,"analyzed":false,"stale":false}],"characters_missing":2,"locations_missing":0})");
  jobs::Job refused = generate(R"({"project_path":"/p/P"})");
  EXPECT_EQ(refused.Status, "failed");
  EXPECT_EQ(refused.Cause, "not_ready");
  EXPECT_EQ(refused.Error, "Analyse scenes first");
  ASSERT_TRUE(refused.NotReady.has_value());
  ASSERT_EQ(refused.NotReady->Scenes.size(), 1u);
  // A scene with "analyzed" false is reported in the state "none".
  EXPECT_EQ(refused.NotReady->Scenes[0].State, "none");

  env_.Unset("FAKE_EXIT");
  env_.Unset("FAKE_STDERR");
  // The child would stall for 5000 ms against a limit of 300 ms, so the deadline ends the run.
  env_.Set("FAKE_STALL_MS", "5000");
  jobs::Job stalled = generate(R"({"project_path":"/p/P"})", std::chrono::milliseconds(300));
  EXPECT_EQ(stalled.Status, "failed");
  EXPECT_THAT(stalled.Error, StartsWith("query stopped: "));
  // runCoverageGenerate passes an empty cause here, and the finished job shows "unexpected".
  EXPECT_EQ(stalled.Cause, "unexpected");

  // A path the tool would read as a flag fails before any child starts.
  std::filesystem::remove(dir_.path() + "/record");
  // The record of the earlier runs is gone by now, so its absence afterwards proves that no child
  // started.
  jobs::Job flag = generate(R"({"project_path":"-x"})");
  EXPECT_EQ(flag.Status, "failed");
  EXPECT_EQ(flag.Error, "argument \"-x\" would be read as a flag");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/record"));
}

TEST_F(CoverageTest, GenerateRefusals) {
  TestServer srv({{"/api/coverage/generate", CoverageGenerateHandler(&exec_, &runner_)}});
  EXPECT_THAT(srv.Do("GET", "/api/coverage/generate").body, HasSubstr("use POST"));
  EXPECT_THAT(srv.Do("POST", "/api/coverage/generate", "").body, HasSubstr("invalid JSON body"));
  EXPECT_THAT(srv.Do("POST", "/api/coverage/generate", R"({"project_path":"  "})").body,
              HasSubstr("project_path is required"));
  // Each refusal comes before the submit, so no job may be left in the registry.
  EXPECT_TRUE(reg_.List().empty());
}

TEST(CoverageReportTest, ServedAsStoredOrReportedMissing) {
  base::ScopedTempDir pkg;
  TestServer srv(
      {{"/api/coverage/report", CoverageReportHandler()}, {"/api/coverage/status", CoverageStatusHandler()}});
  const std::string q = "?projectPath=" + custody::QueryEscape(pkg.path());
  const std::string path = pkg.path() + "/coverage-report.json";

  server::Reply missing = srv.Do("GET", "/api/coverage/report" + q);
  EXPECT_EQ(missing.status, 404);
  EXPECT_THAT(missing.body,
              HasSubstr(R"("code":"COVERAGE_NOT_FOUND","message":"coverage report not found at )" + path));
  EXPECT_EQ(srv.Do("GET", "/api/coverage/status" + q).body, "{\"exists\":false}\n");
  for (const char* endpoint : {"report", "status"}) {
    // The encoded zero byte at the end of the path must be refused before any file is looked up.
    server::Reply nul = srv.Do(
        "GET", std::string("/api/coverage/") + endpoint + "?projectPath=" + custody::QueryEscape(pkg.path()) + "%00");
    EXPECT_EQ(nul.status, 400) << endpoint;
    EXPECT_THAT(nul.body, HasSubstr("INVALID_REQUEST")) << endpoint;
    EXPECT_THAT(srv.Do("GET", std::string("/api/coverage/") + endpoint).body, HasSubstr("MISSING_PARAM"));
    EXPECT_THAT(srv.Do("POST", std::string("/api/coverage/") + endpoint + q).body, HasSubstr("use GET"));
  }

  const std::string report = "{\n  \"generatedAt\": \"2026-12-01T10:00:00Z\",\n  \"scenes\": [1, 2]\n}\n";
  writeFile(path, report);
  EXPECT_EQ(srv.Do("GET", "/api/coverage/report" + q).body, report);
  // The versioned route wraps the report in "data" and "ok" and drops its spacing, while the plain
  // route keeps each byte.
  EXPECT_EQ(srv.Do("GET", "/api/v1/coverage/report" + q).body,
            R"({"data":{"generatedAt":"2026-12-01T10:00:00Z","scenes":[1,2]},"ok":true})"
            "\n");
  EXPECT_EQ(
      srv.Do("GET", "/api/coverage/status" + q).body,
      R"({"exists":true,"generatedAt":"2026-12-01T10:00:00Z","sizeBytes":)" + std::to_string(report.size()) + "}\n");

  // Without "generatedAt" the file's time stands in, in UTC.
  writeFile(path, R"({"scenes":[]})");
  struct utimbuf times {
    1767261600, 1767261600
  };
  // Sets both file times to 1767261600, which is 2026-01-01 10:00:00 in UTC, whatever the
  // machine's time zone.
  ASSERT_EQ(utime(path.c_str(), &times), 0);
  EXPECT_EQ(generatedAtFromFile(path), "2026-01-01T10:00:00Z");
}

}  // namespace
}  // namespace zarnud::api
