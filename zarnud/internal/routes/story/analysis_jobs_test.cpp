#include "zarnud/internal/routes/story/analysis_jobs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/strings.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/childenv/childenv_testing.h"
#include "zarnud/internal/jobs/direct_args.h"

namespace zarnud::api {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

// An executor whose runner records each job's command line and, while
// hold is set, keeps the job running until released.
class AnalysisJobsTest : public testing::Test {
 protected:
  // HOME and the config path point into an empty temporary directory, so no provider is configured
  // until a test writes the file or names one in the request.
  AnalysisJobsTest() : exec_(&reg_, &bus_) {
    env_.Set("HOME", home_.path());
    env_.Set("ZARNUD_CONFIG_PATH", home_.path() + "/config.json");
    exec_.SetRunner([this](const base::Context& ctx, const jobs::Job& job) {
      base::Result<std::vector<std::string>> args = jobs::DirectToolArgs(job);
      {
        std::unique_lock<std::mutex> lock(mu_);
        // A job that gives no command line leaves its error text as the line, so the comparison
        // shows the cause.
        lines_.push_back(args.ok() ? base::Join(*args, " ") : args.error().message());
        cv_.notify_all();
        // Returns at once unless hold_ is set. A cancelled context ends the wait too, but it is
        // only looked at when the thread wakes.
        cv_.wait(lock, [&] { return !hold_ || ctx.Done(); });
      }
      // Called after the lock's block has ended, so the mutex is not held while the executor
      // works.
      exec_.CompleteJob(job, jobs::kCompleted, {}, 0, "");
    });
  }
  ~AnalysisJobsTest() override {
    // Release comes first because cancelling does not notify cv_, and a held runner would sleep
    // on. The wait for idle must follow, as the runner uses mu_, cv_ and lines_, which are
    // destroyed before exec_.
    release();
    exec_.CancelAll();
    exec_.WaitIdle(base::ScaledBound(std::chrono::seconds(10)));
  }

  // The index counts from 0 over all jobs of the test. After the time limit the answer is an empty
  // string, so a job that never ran fails the comparison instead of hanging the test.
  std::string waitLine(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, base::ScaledBound(std::chrono::seconds(10)), [&] { return lines_.size() > n; });
    return lines_.size() > n ? lines_[n] : "";
  }
  void release() {
    std::lock_guard<std::mutex> lock(mu_);
    hold_ = false;
    cv_.notify_all();
  }
  // "/api/analysis/all" also lies under the prefix "/api/analysis/"; the longer path wins, so
  // "all" never reaches the single handler as a kind.
  TestServer server(UnitPacer pacer = {}) {
    return TestServer({{"/api/analysis/", AnalysisHandler(&exec_)},
                       {"/api/analysis/all", AnalysisAllHandler(&exec_)},
                       {"/api/extraction/start", ExtractionHandler(std::move(pacer), &exec_)},
                       {"/api/ingest/start", IngestHandler(&exec_)}});
  }

  base::ScopedTempDir home_;
  childenv::ScopedEnv env_;
  // Registry and broadcaster stand before the executor, which holds their addresses and must be
  // destroyed first.
  jobs::Registry reg_;
  events::Broadcaster bus_;
  jobs::Executor exec_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  // Guarded by mu_, like lines_, because the runner reads it on another thread.
  bool hold_ = false;
};

// The "job_id" member of an answer.
std::string idOf(const std::string& body) {
  size_t at = body.find("\"job_id\":\"");
  // The text searched for is 10 characters long and a ULID has 26, so this cuts out exactly the
  // id.
  return at == std::string::npos ? "" : body.substr(at + 10, 26);
}

// Members only, without braces, so that a test can append them to the body it has begun and close
// it.
constexpr char kRoute[] = R"("provider":"ollama","model":"hermes3:8b")";

TEST_F(AnalysisJobsTest, CommandLinesWordForWord) {
  TestServer srv = server();
  // "force" becomes "--force", and the line ends with the package path and the scene id.
  server::Reply scene = srv.Do("POST", "/api/analysis/scene",
                               std::string(R"({"project_path":"/p/P","scene_id":"S","force":true,)") + kRoute + "}");
  ASSERT_EQ(scene.status, 202) << scene.body;
  EXPECT_THAT(scene.body, StartsWith(R"({"item_type":"scene","item_id":"S","job_id":")"));
  EXPECT_EQ(waitLine(0),
            "bot analyze-scene --json --save --log-format json --force --provider ollama --model hermes3:8b /p/P S");

  // Shows that this endpoint takes member names in any case. Without "force", the command for a
  // section carries "--refresh-stale".
  server::Reply all = srv.Do("POST", "/api/analysis/all",
                             std::string(R"({"PROJECT_PATH":"/p/P","Section":"locations",)") + kRoute + "}");
  ASSERT_EQ(all.status, 202) << all.body;
  EXPECT_THAT(all.body, StartsWith(R"({"item_type":"locations","job_id":")"));
  EXPECT_THAT(all.body, HasSubstr(R"("dispatched":1})"));
  EXPECT_EQ(waitLine(1),
            "bot analyze-all-locations --json --save --log-format json --refresh-stale --provider ollama --model "
            "hermes3:8b /p/P");

  // No scene id: accepted, and the command line ends with the path.
  server::Reply bare =
      srv.Do("POST", "/api/analysis/character/", std::string(R"({"project_path":"/p/Q",)") + kRoute + "}");
  // The trailing slash in the path is dropped, and the missing id gives an empty "item_id".
  ASSERT_EQ(bare.status, 202) << bare.body;
  EXPECT_THAT(bare.body, StartsWith(R"({"item_type":"character","item_id":"","job_id":")"));
  EXPECT_EQ(waitLine(2),
            "bot analyze-character --json --save --log-format json --provider ollama --model hermes3:8b /p/Q");
}

TEST_F(AnalysisJobsTest, RoutesAndRefusals) {
  TestServer srv = server();
  struct Case {
    const char* method;
    const char* path;
    std::string body;
    long status;
    std::string error;
  };
  // The GET goes to an unknown kind and still gets 405, so the method is checked first.
  // "PROJECT_PATH" is not recognised for a single analysis. A provider that is not known is
  // "failing", while a model without a provider is "unconfigured".
  const std::vector<Case> cases = {
      {"GET", "/api/analysis/x", "", 405, R"("code":"METHOD_NOT_ALLOWED","message":"use POST")"},
      {"POST", "/api/analysis/x", "{}", 404, R"("code":"NOT_FOUND","message":"unknown analysis endpoint")"},
      {"POST", "/api/analysis/scene", "", 400, R"("message":"invalid JSON body")"},
      {"POST", "/api/analysis/scene", R"({"PROJECT_PATH":"/p"})", 400, R"("message":"project_path is required")"},
      {"POST", "/api/analysis/all", R"({"project_path":"/p"})", 400, R"("message":"section is required")"},
      {"POST", "/api/analysis/all", R"({"project_path":"/p","section":"objects"})", 400,
       R"("message":"section must be scenes, characters, or locations")"},
      {"POST", "/api/analysis/scene", R"({"project_path":"/p","provider":"mock"})", 400,
       R"({"error":{"cause":"failing","code":"INVALID_PROVIDER_ROUTE","feature":"analyse","message":"unknown provider \"mock\"")"},
      {"POST", "/api/analysis/scene", R"({"project_path":"/p","model":"hermes3:8b"})", 400,
       R"("cause":"unconfigured","code":"INVALID_PROVIDER_ROUTE","feature":"analyse","message":"no provider configured for task \"analysis.text\")"},
      {"POST", "/api/extraction/start", R"({"project_path":"/p"})", 400, R"("cause":"unconfigured")"},
  };
  for (const Case& c : cases) {
    server::Reply r = srv.Do(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body;
    EXPECT_THAT(r.body, HasSubstr(c.error)) << c.path << " " << c.body;
  }
  EXPECT_TRUE(reg_.List().empty()) << "nothing is registered for a refused request";
  server::Reply ingest = srv.Do("POST", "/api/ingest/start", R"({"project_path":"/p"})");
  EXPECT_EQ(ingest.status, 202) << "the ingest needs no route";
  EXPECT_THAT(ingest.body, HasSubstr(R"("project_path":"/p","trace_id":"zarnud-)"));
  // Index 0 is the first line of the whole test, so it also shows that none of the refused
  // requests ran a job.
  EXPECT_EQ(waitLine(0), "graph ingest /p");
}

TEST_F(AnalysisJobsTest, OneAnalysisPerPackageAtATime) {
  // Put straight into the registry and never run, which is enough for a conflict. Its scope and
  // its 3 of 12 must come back in the refusal.
  jobs::Job running;
  running.ID = "01JOB00000000000000000RUN1";
  running.Type = "analyze";
  running.Status = jobs::kRunning;
  running.ProjectPath = "/p";
  running.Scope = "all-scenes";
  running.Completed = 3;
  running.Total = 12;
  reg_.Add(running);
  // Knows a pace for one type, provider and model only, so a History on the job shows that the
  // handler asked with the route it resolved.
  TestServer srv = server([](const std::string& type, const std::string& provider, const std::string& model) {
    return type == "extract" && provider == "ollama" && model == "hermes3:8b"
               ? std::optional<std::pair<int64_t, int64_t>>({1500, 4})
               : std::nullopt;
  });
  server::Reply busy = srv.Do("POST", "/api/analysis/scene", std::string(R"({"project_path":"/p",)") + kRoute + "}");
  EXPECT_EQ(busy.status, 409);
  EXPECT_THAT(busy.body, HasSubstr("analysis job 01JOB00000000000000000RUN1 (all-scenes) is already running, 3 of 12 "
                                   "done for this project; wait for it to finish or cancel it"));

  // Extraction and ingest do not conflict; the extraction, routed by the
  // global profile, carries the pace.
  std::ofstream(home_.path() + "/config.json")
      << R"({"provider_profiles":{"analysis.text":{"provider":"ollama","model":"hermes3:8b"}}})";
  server::Reply extract = srv.Do("POST", "/api/extraction/start", R"({"project_path":"/p"})");
  ASSERT_EQ(extract.status, 202) << extract.body;
  EXPECT_EQ(waitLine(0),
            "bot extract-entities --json --save --log-format json --provider ollama --model hermes3:8b /p");
  // Looked up by the id in the answer, which shows that the client gets the id under which the job
  // is registered.
  std::optional<jobs::Job> job = reg_.Get(idOf(extract.body));
  ASSERT_TRUE(job.has_value());
  ASSERT_TRUE(job->History.has_value());
  EXPECT_EQ(job->History->MsPerUnit, 1500);
  EXPECT_EQ(job->History->Runs, 4);
  // The analysis entered above still counts as running for "/p", yet the ingest is taken.
  EXPECT_EQ(srv.Do("POST", "/api/ingest/start", R"({"project_path":"/p"})").status, 202);

  // Two analyses of another package at once: one is taken, one refused.
  {
    // Keeps the accepted analysis running. Without this it could finish before the other request
    // arrives, and both would get 202.
    std::lock_guard<std::mutex> lock(mu_);
    hold_ = true;
  }
  // Sized beforehand, so each thread writes an element of its own and no lock is needed.
  std::vector<long> statuses(2);
  std::vector<std::thread> posts;
  for (int i = 0; i < 2; ++i) {
    posts.emplace_back([&, i] {
      statuses[static_cast<size_t>(i)] =
          srv.Do("POST", "/api/analysis/scene", std::string(R"({"project_path":"/q",)") + kRoute + "}").status;
    });
  }
  for (std::thread& t : posts) t.join();
  // Which request wins is not fixed, so the statuses are sorted before they are compared.
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<long>{202, 409}));
  release();
}

}  // namespace
}  // namespace zarnud::api
