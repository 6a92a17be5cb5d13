/*
 * Drives "/api/import/start" over a test server with a fake tool, and calls the two pure functions
 * over job records, withInFlightImports and importSignature, on hand-made jobs. The fake tool is
 * scripted by FAKE_ variables set before a request: how long it stalls, its exit status, what it
 * writes to stderr and where it records its command line. A test posts a body, takes the job's id
 * from the 202 answer, waits for the executor to go idle and then reads the ended job from the
 * registry. Each fake import here fails or is canceled, so the checks concern admission, failure
 * records and cancellation.
 */
#include "zarnud/internal/routes/projects/import_job.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <thread>

#include "base/fileio.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "tolqprotocol/draft/draft_testing.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/childenv/childenv_testing.h"
#include "zarnud/internal/events/events.h"
#include "zarnud/internal/projects/projects_testing.h"

namespace zarnud::api {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

class ImportJobTest : public ProjectsFixture {
 protected:
  void SetUp() override {
    ProjectsFixture::SetUp();
    // The handler keeps bare pointers to the mutex, registry, executor and service of the fixture,
    // so these must outlive the server.
    srv_ = std::make_unique<TestServer>(std::vector<std::pair<std::string, server::Handler>>{
        {"/api/import/start", ImportStartHandler(&mu_, &registry_, &executor_, FAKE_TOOLS_BINARY, &svc_)}});
  }
  // The job after it ended.
  jobs::Job finished(const std::string& id) {
    // A wait that runs out marks the test failed but still returns the record as it stands, so
    // later checks may then see a job that has not ended.
    EXPECT_TRUE(executor_.WaitIdle(base::ScaledBound(std::chrono::seconds(30))));
    return registry_.Get(id).value();
  }
  // Reads the answer as a flat map of texts. A body without "job_id" gives an empty id, not an
  // error here.
  std::string jobID(const server::Reply& r) {
    std::map<std::string, std::string> m;
    EXPECT_FALSE(jsonx::Unmarshal(r.body, &m)) << r.body;
    return m["job_id"];
  }

  // Members of the derived class are destroyed before those of its base, so the server goes before
  // the fixture state its handler points to.
  std::unique_ptr<TestServer> srv_;
};

TEST_F(ImportJobTest, AdmitsOneImportPerTarget) {
  // The stall keeps the admitted import in flight while the other request is tested; the exit
  // status then makes it fail.
  env_.Set("FAKE_STALL_MS", "3000");
  env_.Set("FAKE_EXIT", "1");
  env_.Set("FAKE_RECORD", dir_.path() + "/argv");
  const std::string body = R"({"file_path":"/scripts/Kestrel.fountain"})";
  // Each thread writes its own element and both are joined before the array is read, so no lock is
  // needed.
  server::Reply replies[2];
  std::thread a([&] { replies[0] = srv_->Do("POST", "/api/import/start", body); });
  std::thread b([&] { replies[1] = srv_->Do("POST", "/api/import/start", body); });
  a.join();
  b.join();
  // Picks the index of the 202 reply. If neither was admitted, this gives 1 and the assertion on
  // the status stops the test; if both were, the 409 check fails.
  int admitted = replies[0].status == 202 ? 0 : 1;
  const server::Reply& ok = replies[admitted];
  const server::Reply& refused = replies[1 - admitted];
  ASSERT_EQ(ok.status, 202) << ok.body;
  const std::string target = root_ + "/Kestrel.tolq";
  // The target enters the pattern unescaped, so its dots match any character. The pattern must
  // cover the whole body, and its last dot takes the one character after the closing brace.
  EXPECT_THAT(ok.body, MatchesRegex(R"(\{"job_id":"[0-9A-Z]{26}","project_path":")" + target +
                                    R"(","trace_id":"zarnud-[0-9]{13}-[0-9a-f]{12}"\}.)"));
  EXPECT_EQ(refused.status, 409);
  EXPECT_THAT(refused.body, HasSubstr(R"("code":"PROJECT_EXISTS")"));
  // Either of two tests may refuse the loser: the one for a job in flight, or the one for a folder
  // already at the target.
  EXPECT_THAT(refused.body, ::testing::AnyOf(HasSubstr("an import into " + target + " is already in flight"),
                                             HasSubstr("target directory already exists: " + target)));
  jobs::Job job = registry_.Get(jobID(ok)).value();
  EXPECT_EQ(job.Type, "import");
  EXPECT_EQ(job.EngineType, "direct");
  EXPECT_EQ(job.ProjectPath, target);
  EXPECT_THAT(job.Params.text, MatchesRegex(R"(\{"file_path":"/scripts/Kestrel.fountain","title":"Kestrel",)"
                                            R"("traceId":"zarnud-[0-9]{13}-[0-9a-f]{12}"\})"));
  jobs::Job done = finished(job.ID);
  EXPECT_EQ(done.Status, jobs::kFailed);
  // The tool wrote no refusal record, so the error is built from the exit status and the failure
  // code stays empty.
  EXPECT_THAT(done.Error, ::testing::StartsWith("parse failed: exit status 1"));
  EXPECT_EQ(done.FailureCode, "");
  // The tool's command line: the target, then the source, and no overwrite.
  EXPECT_THAT(base::ReadFile(dir_.path() + "/argv").value(),
              ::testing::StartsWith("parser\nparse\n--log-format\njson\n--output\n" + target +
                                    "\n/scripts/Kestrel.fountain\n--env--\n"));
  // What the failed import left at the target keeps it taken, whatever
  // the request says about overwriting.
  std::filesystem::create_directories(target);
  // The source lies in another folder, but its file name gives the same title and so the same
  // target.
  server::Reply again =
      srv_->Do("POST", "/api/import/start", R"({"file_path":"/k/Kestrel.fountain","overwrite":true})");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body,
            R"({"error":{"code":"PROJECT_EXISTS","message":"target directory already exists: )" + target + "\"}}\n");
  EXPECT_EQ(srv_->Do("GET", "/api/import/start").status, 405);
  EXPECT_EQ(srv_->Do("POST", "/api/import/start", "[").status, 400);
  EXPECT_THAT(srv_->Do("POST", "/api/import/start", "{}").body, HasSubstr("file_path is required"));
}

// An import in flight holds its target against every spelling of it: a
// symbolic link to its parent, "..", a trailing "/". The refusal names the
// target where the spelling leads (a parent spelled with ".." walked as the
// file system walks it); the jobs keep clean paths as they were given.
TEST_F(ImportJobTest, AnImportInFlightHoldsItsTargetHoweverItIsSpelled) {
  env_.Set("FAKE_EXIT", "1");
  std::filesystem::create_directories(root_ + "/films/x");
  // The link's text is relative and is resolved from the folder that holds it, so "link" leads to
  // the "films" beside it.
  std::filesystem::create_directory_symlink("films", root_ + "/link");
  // This record goes straight into the registry with no tool behind it, so it stays running for
  // the whole test.
  jobs::Job running;
  running.ID = "01JRUNNING0000000000000000";
  running.Type = "import";
  running.Status = jobs::kRunning;
  running.ProjectPath = root_ + "/films/p.tolq";
  registry_.Add(running);
  // Stored through the link, while the request below spells the same place through "films": a
  // failed job must not hold its target under either spelling.
  jobs::Job ended = running;
  ended.ID = "01JENDED000000000000000000";
  ended.Status = jobs::kFailed;
  ended.ProjectPath = root_ + "/link/ended.tolq";
  registry_.Add(ended);

  auto start = [&](const std::string& target) {
    return srv_->Do("POST", "/api/import/start", R"({"file_path":"/s/k.fountain","target_path":")" + target + R"("})");
  };
  // The expected names for spellings with ".." are canonical, since root_ may itself lie behind a
  // symbolic link.
  const std::string films = std::filesystem::canonical(root_ + "/films").string();
  // Without ".." the refusal keeps the spelling less its trailing "/". With it, the parent is
  // walked: "link/x/.." enters films, then x, then goes back to films, so "link/x/../p.tolq/" is
  // named as "p.tolq" in the canonical films.
  struct Case {
    std::string given;
    std::string named;  // the target as the refusal names it
  } cases[] = {
      {root_ + "/link/p.tolq", root_ + "/link/p.tolq"},
      {root_ + "/films/x/../p.tolq", films + "/p.tolq"},
      {root_ + "/films/p.tolq/", root_ + "/films/p.tolq"},
      {root_ + "/link/x/../p.tolq/", films + "/p.tolq"},
  };
  for (const Case& c : cases) {
    server::Reply r = start(c.given);
    EXPECT_EQ(r.status, 409) << c.given;
    EXPECT_EQ(r.body, R"({"error":{"code":"PROJECT_EXISTS","message":"an import into )" + c.named +
                          " is already in flight\"}}\n")
        << c.given;
  }
  // The two records added by hand are still the only ones: a refused request registers no job.
  EXPECT_EQ(registry_.List().size(), 2u);

  // Another target, and one whose import has ended, are admitted, each
  // stored as given.
  for (const std::string& target : {root_ + "/link/q.tolq", root_ + "/films/ended.tolq"}) {
    server::Reply r = start(target);
    ASSERT_EQ(r.status, 202) << target << ": " << r.body;
    EXPECT_EQ(finished(jobID(r)).ProjectPath, target);
  }
}

TEST_F(ImportJobTest, RefusalsAndCancellation) {
  env_.Set("FAKE_EXIT", "1");
  struct Case {
    const char* code;
    const char* cause;
  } cases[] = {{"NO_TEXT", ""}, {"SERVICE_BUSY", "unavailable"}};
  // Gives each case its own title, "T0" then "T1", and so its own target, so that neither import
  // can be refused because of the other.
  int n = 0;
  for (const Case& c : cases) {
    // Ordinary lines come first and the refusal record last, without a newline, so it must be
    // found at the end of mixed output.
    env_.Set("FAKE_STDERR",
             std::string("a\nb\n") + R"({"type":"refusal","code":")" + c.code + R"(","message":"refused here"})");
    server::Reply r =
        srv_->Do("POST", "/api/import/start", R"({"file_path":"/x/f.pdf","title":"T)" + std::to_string(n++) + R"("})");
    ASSERT_EQ(r.status, 202);
    jobs::Job job = finished(jobID(r));
    EXPECT_EQ(job.Status, jobs::kFailed) << c.code;
    EXPECT_EQ(job.FailureCode, c.code);
    EXPECT_EQ(job.Cause, c.cause);
    EXPECT_EQ(job.Error, "refused here");
    EXPECT_EQ(job.ExitCode, 1);
  }

  // A running import stops with its tool's whole process group.
  env_.Unset("FAKE_STDERR");
  // Longer than the unscaled waits below, so that the import is still running when it is canceled.
  env_.Set("FAKE_STALL_MS", "60000");
  std::string pids = dir_.path() + "/grandchild";
  env_.Set("FAKE_GRANDCHILD_PID", pids);
  server::Reply r = srv_->Do("POST", "/api/import/start", R"({"file_path":"/x/long.fountain"})");
  ASSERT_EQ(r.status, 202);
  std::string id = jobID(r);
  pid_t grandchild = 0;
  for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(10));
       grandchild == 0 && std::chrono::steady_clock::now() < end;) {
    base::Result<std::string> text = base::ReadFile(pids);
    // The number counts only once its newline is there; otherwise a half-written "1234" could be
    // read as 12.
    if (text.ok() && !text->empty() && text->back() == '\n') grandchild = std::atoi(text->c_str());
    if (grandchild == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Must stop here on 0: kill with process id 0 addresses the caller's own process group and would
  // succeed below.
  ASSERT_GT(grandchild, 0);
  EXPECT_EQ(registry_.Get(id)->Status, jobs::kRunning);
  ASSERT_FALSE(executor_.Cancel(id));
  jobs::Job job = finished(id);
  EXPECT_EQ(job.Status, jobs::kCanceled);
  bool gone = false;
  // Polled because a killed process still answers to its id until it has been reaped.
  for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(5));
       !gone && std::chrono::steady_clock::now() < end;) {
    // Signal 0 delivers nothing and only tests whether the process can be signalled.
    gone = kill(grandchild, 0) != 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

jobs::Job importJob(const std::string& id, const std::string& path, const std::string& status,
                    const std::string& params = R"({"title":"T"})") {
  jobs::Job j;
  j.ID = id;
  j.Type = "import";
  j.Status = status;
  j.ProjectPath = path;
  j.Params = jsonx::RawValue{params};
  j.CreatedAt = base::ParseRFC3339("2026-12-28T10:00:00.25Z").value();
  return j;
}

TEST(InFlightImportsTest, RowsAndSignature) {
  projects::Project a, b;
  a.Path = "/p/a.tolq";
  a.ID = "story_a";
  b.Path = "/p/b.tolq";
  b.ID = "story_b";
  jobs::Job analysis = importJob("J0", "/p/a.tolq", jobs::kRunning);
  // Running and at story_a's path, so only its type keeps it from replacing that project's row.
  analysis.Type = "analyze";
  // Newest first, as the registry lists them.
  std::vector<jobs::Job> all = {
      importJob("J5", "/p/new.tolq", jobs::kQueued),    importJob("J4", "/p/b.tolq/", jobs::kRunning, R"({"title":7})"),
      importJob("J3", "/p/twice.tolq", jobs::kRunning), importJob("J2", "/p/./twice.tolq", jobs::kQueued, "{}"),
      importJob("J1", "/p/a.tolq", jobs::kCompleted),   analysis,
  };
  // J4's path cleans to "/p/b.tolq" and takes story_b's place. J5, J3 and J2 match no project and
  // follow in job order; J3 and J2 name one place yet keep a row each. J1 has completed and J0 is
  // no import, so story_a stays.
  std::vector<projectRow> rows = withInFlightImports({a, b}, all);
  std::vector<std::string> ids;
  for (const projectRow& r : rows) ids.push_back(r.importing ? r.importing->id : r.project->ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"story_a", "import:J4", "import:J5", "import:J3", "import:J2"}));
  // The title parameter is the number 7, not a text, so the title is empty; the path keeps its
  // trailing "/" and the time its fraction.
  EXPECT_EQ(jsonx::Marshal(rows[1]).value(),
            R"({"id":"import:J4","title":"","path":"/p/b.tolq/","import_job":{"id":"J4","status":"running",)"
            R"("created_at":"2026-12-28T10:00:00.25Z"}})");
  EXPECT_THAT(jsonx::Marshal(rows[0]).value(),
              ::testing::StartsWith(R"({"id":"story_a","title":"","path":"/p/a.tolq")"));
  EXPECT_EQ(rows[2].importing->title, "T");
  EXPECT_TRUE(withInFlightImports({}, {}).empty());
  // An empty list must be written as an array, not as null.
  EXPECT_EQ(jsonx::Marshal(withInFlightImports({}, {})).value(), "[]");

  EXPECT_EQ(importSignature(all), "|J5:queued|J4:running|J3:running|J2:queued");
  EXPECT_EQ(importSignature({importJob("J1", "/p", jobs::kFailed), analysis}), "");
}

}  // namespace
}  // namespace zarnud::api
