/*
 * Drives the job endpoints over HTTP, with a runner the tests control. The fixture's runner marks
 * a job running and then holds it, so the job stays active while a test reads, lists or cancels
 * it. It ends when its context is cancelled or when TearDown sets the shared flag. The tests of
 * valueText need none of this and call it directly.
 */
#include "zarnud/internal/routes/jobs/jobs_handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "base/timescale_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/events/events.h"

namespace zarnud::api {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Compared as part of whole error messages, so it must equal the executor's dispatchable scopes,
// in their order and with ", " between them; a new scope needs an entry here.
const char kScopes[] = "all-characters, all-locations, all-scenes, character, ingest, location, scene";

// The job endpoints over a registry and an executor whose runner holds each
// job until the test lets it go.
class JobsHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    executor_.SetRunner([this](const base::Context& ctx, const jobs::Job& job) {
      executor_.MarkRunning(job);
      std::unique_lock<std::mutex> lock(mu_);
      // A cancelled context wakes nobody: look at it now and then.
      while (!release_ && !ctx.Done()) released_.wait_for(lock, std::chrono::milliseconds(10));
      // The lock is given up before the executor is called, so that finishing one job does not
      // keep other runners or TearDown waiting for the mutex.
      lock.unlock();
      // Cancellation is looked at first, so it wins when the flag is set as well. Although FailJob
      // is called, a job cancelled this way is expected to end as kCanceled, which
      // ReadListAndCancel checks.
      if (ctx.Done()) {
        executor_.FailJob(job, {}, "stopped", "", std::nullopt, "");
      } else {
        executor_.CompleteJob(job, jobs::kCompleted, {}, 0, "");
      }
    });
  }
  void TearDown() override {
    {
      // Set under the mutex, so a runner cannot miss the change between its check of the flag and
      // its wait.
      std::lock_guard<std::mutex> lock(mu_);
      release_ = true;
    }
    released_.notify_all();
    // The runners use this fixture's mutex and flag through the captured pointer, so all of them
    // must have ended before the members are destroyed.
    EXPECT_TRUE(executor_.WaitIdle(base::ScaledBound(std::chrono::seconds(10))));
  }
  // Takes the body of a single job, not of a list. It uses EXPECT because ASSERT cannot be used in
  // a function that returns a value.
  std::string idOf(const std::string& body) {
    std::map<std::string, jsonx::RawValue> m;
    EXPECT_FALSE(jsonx::Unmarshal(body, &m)) << body;
    std::string id;
    EXPECT_FALSE(jsonx::Unmarshal(m["id"].text, &id));
    return id;
  }

  // Members are destroyed in reverse order, so this order matters: the server goes first, then the
  // executor its handlers point to, then the broadcaster and the registry the executor points to.
  jobs::Registry registry_;
  events::Broadcaster broadcaster_;
  jobs::Executor executor_{&registry_, &broadcaster_};
  std::mutex mu_;
  std::condition_variable released_;
  bool release_ = false;
  TestServer srv_{
      {{"/api/jobs", JobsHandler(&executor_, &registry_)}, {"/api/jobs/", JobsHandler(&executor_, &registry_)}}};
};

TEST_F(JobsHandlerTest, SubmissionsAndTheirRefusals) {
  // The rows follow the order of submit's checks: body, type, project, a missing scope, then
  // scopes of the wrong kind or value. Each row with an earlier fault therefore stops before the
  // later checks.
  struct Case {
    const char* name;
    std::string body;
    long status;
    std::string want;
  } cases[] = {
      {"not JSON", "{", 400, R"({"error":{"code":"INVALID_BODY","message":"invalid JSON body"}})"},
      {"a type in another case", R"({"type":"Analyze","projectPath":"/p","params":{"scope":"scene"}})", 400,
       R"({"error":{"code":"INVALID_TYPE","message":"invalid job type: Analyze"}})"},
      {"no project", R"({"type":"ingest","params":{"scope":"ingest"}})", 400,
       R"({"error":{"code":"MISSING_PROJECT_PATH","message":"projectPath (or project_path) is required"}})"},
      {"ingest without params", R"({"type":"ingest","projectPath":"/p"})", 400,
       std::string(R"({"error":{"code":"INVALID_SCOPE","message":"scope is required in params: expected one of )") +
           kScopes + R"("}})"},
      {"a number as scope", R"({"type":"analyze","projectPath":"/p","params":{"scope":3}})", 400,
       std::string(R"({"error":{"code":"INVALID_SCOPE","message":"invalid scope 3: expected one of )") + kScopes +
           R"("}})"},
      {"a fraction as scope", R"({"type":"analyze","projectPath":"/p","params":{"scope":2.50}})", 400,
       std::string(R"({"error":{"code":"INVALID_SCOPE","message":"invalid scope 2.5: expected one of )") + kScopes +
           R"("}})"},
      {"a null scope", R"({"type":"analyze","projectPath":"/p","params":{"scope":null}})", 400,
       std::string(R"({"error":{"code":"INVALID_SCOPE","message":"invalid scope <nil>: expected one of )") + kScopes +
           R"("}})"},
      {"an unknown scope", R"({"type":"analyze","projectPath":"/p","params":{"scope":"all"}})", 400,
       std::string(R"({"error":{"code":"INVALID_SCOPE","message":"invalid scope all: expected one of )") + kScopes +
           R"("}})"},
      {"a list as scope", R"({"type":"analyze","projectPath":"/p","params":{"scope":["a",{"k":1}]}})", 400,
       std::string(R"({"error":{"code":"INVALID_SCOPE","message":"invalid scope [a map[k:1]]: expected one of )") +
           kScopes + R"("}})"},
  };
  for (const Case& c : cases) {
    server::Reply r = srv_.Do("POST", "/api/jobs", c.body);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body, c.want + "\n") << c.name;
  }
  // No refused request may leave a job behind.
  EXPECT_TRUE(registry_.List().empty());

  server::Reply ingest =
      srv_.Do("POST", "/api/jobs", R"({"type":"ingest","projectPath":"/p","params":{"scope":"ingest","x":[1,2]}})");
  ASSERT_EQ(ingest.status, 201) << ingest.body;
  // The id and the creation time differ on each run, so only their shape is matched. The list
  // under "x" must come back unchanged, and the last dot stands for the newline that ends the
  // body.
  EXPECT_THAT(ingest.body,
              ::testing::MatchesRegex(R"(\{"id":"[0-9A-Z]{26}","type":"ingest","status":"queued","projectPath":"/p",)"
                                      R"("params":\{"scope":"ingest","x":\[1,2\]\},"createdAt":"[^"]+"\}.)"));
}

TEST_F(JobsHandlerTest, ReadListAndCancel) {
  server::Reply first =
      srv_.Do("POST", "/api/jobs", R"({"type":"analyze","projectPath":"/p","params":{"scope":"scene"}})");
  ASSERT_EQ(first.status, 201);
  std::string id = idOf(first.body);
  // The first analysis is still held by the runner, so a second one of "/p" is refused even though
  // its scope differs.
  server::Reply busy =
      srv_.Do("POST", "/api/jobs", R"({"type":"analyze","projectPath":"/p","params":{"scope":"all-scenes"}})");
  EXPECT_EQ(busy.status, 409);
  EXPECT_THAT(busy.body, HasSubstr(R"("code":"ANALYSIS_RUNNING")"));
  // An ingest of another project is accepted while that analysis runs.
  server::Reply other =
      srv_.Do("POST", "/api/jobs", R"({"type":"ingest","projectPath":"/q","params":{"scope":"ingest"}})");
  ASSERT_EQ(other.status, 201);

  // Only the start of each body is compared, as a job's later members vary. "/p/" lists nothing
  // although "/p" has a job: the trailing slash counts in the comparison.
  struct Case {
    const char* method;
    std::string path;
    long status;
    std::string start;
  } cases[] = {
      {"GET", "/api/jobs/" + id, 200, R"({"id":")" + id + R"(","type":"analyze","status":"running")"},
      {"GET", "/api/jobs/", 404, R"({"error":{"code":"NOT_FOUND","message":"job not found: "}})"},
      {"GET", "/api/jobs/nope", 404, R"({"error":{"code":"NOT_FOUND","message":"job not found: nope"}})"},
      {"GET", "/api/jobs/" + id + "/x", 405,
       R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"method not allowed"}})"},
      {"POST", "/api/jobs/a/" + id + "/cancel", 404, R"({"error":{"code":"NOT_FOUND","message":"not found"}})"},
      {"PUT", "/api/jobs", 405, R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"method not allowed"}})"},
      {"GET", "/api/jobs?projectPath=/p/", 200, "[]"},
      {"GET", "/api/jobs?project_path=/q", 200, R"([{"id":")"},
  };
  for (const Case& c : cases) {
    server::Reply r = srv_.Do(c.method, c.path);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    EXPECT_THAT(r.body, StartsWith(c.start)) << c.method << " " << c.path;
  }
  // Under "v1" the list comes wrapped in "data". The newest job is first, so the ingest submitted
  // last leads.
  server::Reply all = srv_.Do("GET", "/api/v1/jobs");
  EXPECT_THAT(all.body, StartsWith(R"({"data":[{"id":")" + idOf(other.body)));

  // The path must end in "/cancel".
  EXPECT_EQ(srv_.Do("POST", "/api/jobs/" + id + "/cancel/").status, 405);
  server::Reply cancel = srv_.Do("POST", "/api/jobs/" + id + "/cancel");
  EXPECT_EQ(cancel.status, 200);
  EXPECT_EQ(cancel.body, R"({"message":"cancel requested"})"
                         "\n");
  // The cancel reply does not wait for the job to stop. The runner looks at its context about
  // every 10 ms, so the status is polled until it changes or the time is up.
  for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(5));
       registry_.Get(id)->Status != jobs::kCanceled && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(registry_.Get(id)->Status, jobs::kCanceled);
  // The job has ended by now, so a second cancel has nothing to stop and is refused with a 409.
  server::Reply again = srv_.Do("POST", "/api/jobs/" + id + "/cancel");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body, R"({"error":{"code":"CANCEL_FAILED","message":"job \")" + id +
                            R"(\" is not running"}})"
                            "\n");
}

TEST_F(JobsHandlerTest, TwoAnalysesAtOnceGiveOneJob) {
  const std::string body = R"({"type":"analyze","projectPath":"/same","params":{"scope":"all-characters"}})";
  // Each thread writes its own element and both are read only after the joins, so no lock is
  // needed.
  long status[2] = {0, 0};
  std::thread a([&] { status[0] = srv_.Do("POST", "/api/jobs", body).status; });
  std::thread b([&] { status[1] = srv_.Do("POST", "/api/jobs", body).status; });
  a.join();
  b.join();
  // Either thread may win, so the statuses are compared by size: 201 for the winner, 409 for the
  // loser. The runner holds the winning job, so the loser cannot arrive after it has finished and
  // be accepted too.
  EXPECT_EQ(std::min(status[0], status[1]), 201);
  EXPECT_EQ(std::max(status[0], status[1]), 409);
  // The refused request must not have stayed in the registry.
  EXPECT_EQ(registry_.List().size(), 1u);
}

TEST(ValueTextTest, OrdinaryForms) {
  // The rows touch each kind of JSON value. "[1,[2]]" shows the nested call, "1e21" the switch to
  // exponent form with its plus sign, and the last row that members come out sorted by key, "a"
  // before "b".
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {{"3", "3"},
               {"1e21", "1e+21"},
               {"0.0001", "0.0001"},
               {"null", "<nil>"},
               {"true", "true"},
               {"\"x y\"", "x y"},
               {"[]", "[]"},
               {"{}", "map[]"},
               {"[1,[2]]", "[1 [2]]"},
               {R"({"b":1,"a":"z"})", "map[a:z b:1]"}};
  for (const Case& c : cases) EXPECT_EQ(valueText(jsonx::RawValue{c.json}), c.want) << c.json;
}

}  // namespace
}  // namespace zarnud::api
