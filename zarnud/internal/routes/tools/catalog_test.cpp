/*
 * Checks the catalogue reads and the evaluation job end to end, with a fake tool in place of the
 * real one. A test sets the fake's output, error text and exit code with Answer, sends a request,
 * then compares the reply and the arguments the fake recorded. Evaluations finish on the executor
 * after their 201, so those tests poll the registry or wait for the executor to be idle. Runs
 * accumulate until cleared, which is why lastRun empties the record each time.
 */
#include "zarnud/internal/routes/tools/catalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/env_testing.h"
#include "base/timescale_testing.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/childenv/childenv_testing.h"
#include "zarnud/internal/query/fake_tools_testing.h"

namespace zarnud::api {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

// "zarnud-", Unix milliseconds, "-" and 12 lower-case hex digits.
bool isTraceID(const std::string& t) {
  // The smallest length is 21: the prefix, one digit, the dash and 12 hex digits. Checking it
  // first keeps the unsigned subtractions below from wrapping.
  if (!t.starts_with("zarnud-") || t.size() < 7 + 1 + 1 + 12) return false;
  // For "zarnud-1700000000000-0123456789ab", 33 characters long, the middle is 33 - 7 - 13 = 13
  // digits from index 7, and the dash is at index 20.
  const std::string millis = t.substr(7, t.size() - 7 - 13), hex = t.substr(t.size() - 12);
  return t[t.size() - 13] == '-' && !millis.empty() && millis.find_first_not_of("0123456789") == std::string::npos &&
         hex.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The catalogue routes and the evaluation job over the keyed stand-in of
// the tool.
class CatalogTest : public testing::Test {
 protected:
  // Evaluations get 2 seconds instead of the default 300, so the test with a stalled tool ends
  // soon.
  CatalogTest()
      : fake_(FAKE_TOOLS_BINARY),
        exec_(&reg_, &bus_),
        runner_(FAKE_TOOLS_BINARY),
        srv_({{"/api/catalog/", CatalogHandler(&runner_)},
              {"/api/catalog/eval", CatalogEvalHandler(&exec_, &runner_, std::chrono::seconds(2))}}) {}
  // Jobs use the runner, which is declared after the executor and so destroyed before it. Waiting
  // here, while all members still exist, lets running jobs finish first.
  ~CatalogTest() override { exec_.WaitIdle(base::ScaledBound(std::chrono::seconds(20))); }

  // The arguments of the one run since the last call.
  query::Args lastRun() {
    std::vector<querytest::FakeRun> runs = fake_.Runs();
    fake_.ClearRuns();
    // With no run or several, the test fails here and gets empty arguments, which also fail to
    // match any expected command.
    if (runs.size() != 1) {
      ADD_FAILURE() << runs.size() << " runs";
      return {};
    }
    return runs[0].args;
  }

  // Starts an evaluation and waits for its job to end.
  jobs::Job evaluate(const std::string& body) {
    server::Reply r = srv_.Do("POST", "/api/catalog/eval", body);
    EXPECT_EQ(r.status, 201) << r.body;
    EXPECT_THAT(r.body, StartsWith(R"({"success":true,"job_id":")"));
    // 10 is the length of the text searched for, up to and including the opening quote of the
    // value; a job id is taken to be 26 characters long.
    const std::string id = r.body.substr(r.body.find("\"job_id\":\"") + 10, 26);
    const size_t at = r.body.find("\"trace_id\":\"");
    // 12 skips the searched text in the same way, and the value runs to the next quote. A missing
    // member gives "", which isTraceID rejects.
    const std::string trace =
        at == std::string::npos ? "" : r.body.substr(at + 12, r.body.find('"', at + 12) - at - 12);
    EXPECT_TRUE(isTraceID(trace)) << r.body;
    // 2000 rounds of 10 ms wait at least 20 seconds, well past the evaluation limit of 2.
    for (int i = 0; i < 2000; ++i) {
      std::optional<jobs::Job> j = reg_.Get(id);
      if (j && jobs::IsTerminal(j->Status)) {
        // The trace id in the reply must be the one stored in the job's parameters, so that the
        // two can be matched.
        EXPECT_THAT(j->Params.text, HasSubstr("\"traceId\":\"" + trace + "\""));
        return *j;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the job did not end";
    return {};
  }

  // The executor holds the addresses of the registry and the bus, and the server's handlers those
  // of the executor and the runner, so each is declared after what it points to.
  childenv::InstalledStore store_;
  querytest::FakeTool fake_;
  jobs::Registry reg_;
  events::Broadcaster bus_;
  jobs::Executor exec_;
  query::Runner runner_;
  TestServer srv_;
};

TEST_F(CatalogTest, ReadsRunTheirCommand) {
  // The key "catalog" alone answers every subcommand in the table.
  fake_.Answer("catalog", R"({"ok":1})");
  // The rows fix how a request becomes arguments. An id keeps its slashes, and a final "versions"
  // or "diff" is cut off: "team/a/versions" asks for versions of "team/a". An empty version, and
  // empty or null vars, add no flag. Other vars are written anew with sorted keys and no spaces,
  // at each depth. The id " p " is passed with its spaces.
  struct Case {
    const char* method;
    std::string path, body;
    query::Args args;
  } cases[] = {
      {"GET", "prompts", "", {"catalog", "list"}},
      {"GET", "prompts/scene-analysis-nth/versions", "", {"catalog", "versions", "scene-analysis-nth"}},
      {"GET", "prompts/scene-analysis-nth", "", {"catalog", "get", "scene-analysis-nth"}},
      {"GET", "prompts/scene-analysis-nth?version=", "", {"catalog", "get", "scene-analysis-nth"}},
      {"GET",
       "prompts/scene-analysis-nth?version=1.2.0",
       "",
       {"catalog", "get", "scene-analysis-nth", "--version", "1.2.0"}},
      {"GET", "prompts/team/a/b", "", {"catalog", "get", "team/a/b"}},
      {"GET", "prompts/team/a/versions", "", {"catalog", "versions", "team/a"}},
      {"GET",
       "prompts/team/a/diff?from=1.0.0&to=2.0.0",
       "",
       {"catalog", "diff", "team/a", "--from", "1.0.0", "--to", "2.0.0", "--json"}},
      {"GET", "system/character?version=3", "", {"catalog", "system", "character", "--version", "3"}},
      {"POST", "render", R"({"id":"p","vars":{}})", {"catalog", "render", "p"}},
      {"POST",
       "render",
       R"({"id":"p","version":"1.0.0","vars":{"b":[1, 2],"a":{"y":true, "x":"s t"}}})",
       {"catalog", "render", "p", "--version", "1.0.0", "--vars", R"({"a":{"x":"s t","y":true},"b":[1,2]})"}},
      {"POST", "validate", R"({"id":" p ","vars":null,"extra":1})", {"catalog", "validate", " p "}},
  };
  for (const Case& c : cases) {
    server::Reply r = srv_.Do(c.method, "/api/catalog/" + c.path, c.body);
    EXPECT_EQ(r.status, 200) << c.path << ": " << r.body;
    EXPECT_EQ(r.body, R"({"ok":1})") << c.path;
    EXPECT_EQ(lastRun(), c.args) << c.path;
  }
}

TEST_F(CatalogTest, RefusalsRunNothing) {
  ExpectExchanges(
      srv_,
      {
          {"POST", "/api/catalog/prompts", 404,
           R"({"error":{"code":"NOT_FOUND","message":"unknown catalog endpoint"}})"},
          {"GET", "/api/catalog/render", 404, R"({"error":{"code":"NOT_FOUND","message":"unknown catalog endpoint"}})"},
          {"DELETE", "/api/catalog/prompts/x", 404,
           R"({"error":{"code":"NOT_FOUND","message":"unknown catalog endpoint"}})"},
          {"GET", "/api/v1/catalog/nothing", 404,
           R"({"error":{"code":"NOT_FOUND","message":"unknown catalog endpoint"},"ok":false})"},
          {"GET", "/api/catalog/prompts/x/diff?from=1.0.0", 400,
           R"({"error":{"code":"INVALID_REQUEST","message":"from and to query params are required"}})"},
          {"POST", "/api/catalog/render", 400, R"({"error":{"code":"INVALID_REQUEST","message":"invalid JSON body"}})"},
          {"POST", "/api/catalog/reload", 200, R"({"ok":true,"reloaded":true})"},
          {"POST", "/api/v1/catalog/reload", 200, R"({"data":{"ok":true,"reloaded":true},"ok":true})"},
      });
  // A blank id and an absent one get the same message. Vars must be an object, and a repeated key
  // makes the whole body invalid.
  const std::pair<const char*, const char*> bodies[] = {
      {R"({"id":"  "})", "id is required"},
      {R"({"version":"1"})", "id is required"},
      {R"({"id":"p","vars":[1]})", "invalid JSON body"},
      {R"({"id":"p","vars":"a=b"})", "invalid JSON body"},
      {R"({"id":"p","id":"q"})", "invalid JSON body"},
  };
  for (const auto& [body, message] : bodies) {
    server::Reply r = srv_.Do("POST", "/api/catalog/validate", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_THAT(r.body, HasSubstr(std::string("\"message\":\"") + message + "\"")) << body;
  }
  // Holds for every exchange above, including the reloads that answered 200.
  EXPECT_TRUE(fake_.Runs().empty());
}

TEST_F(CatalogTest, ToolAnswersAreRelayed) {
  // The status follows the error text, not the exit code: code 1 gives 404 for "Not Found" but 500
  // for "catalog is broken", and code 3 with "no version" is 404 too. Output of white space alone
  // counts as none. In the last row the outer newlines go, while the spacing inside the document
  // stays.
  struct Case {
    const char* out;
    const char* err;
    int code;
    long status;
    const char* body;
  } cases[] = {
      {"", "prompt x: Not Found", 1, 404,
       R"({"error":{"code":"NOT_FOUND","message":"query failed: prompt x: Not Found"}})"},
      {"", "x has no version 9.0.0", 3, 404,
       R"({"error":{"code":"NOT_FOUND","message":"query failed: x has no version 9.0.0"}})"},
      {"", "catalog is broken", 1, 500,
       R"({"error":{"code":"CATALOG_ERROR","message":"query failed: catalog is broken"}})"},
      {" \n", "", 0, 500, R"({"error":{"code":"CATALOG_ERROR","message":"zarnu-tools produced no output"}})"},
      {"prompts: 3", "", 0, 500,
       R"({"error":{"code":"CATALOG_ERROR","message":"zarnu-tools produced malformed JSON"}})"},
      {"\n{\"prompts\": [ \"a\" ]}\n", "", 0, 200, R"({"prompts": [ "a" ]})"},
  };
  for (const Case& c : cases) {
    fake_.Answer("catalog get", c.out, c.err, c.code);
    server::Reply r = srv_.Do("GET", "/api/catalog/prompts/x");
    EXPECT_EQ(r.status, c.status) << c.out << c.err;
    // The tool's document is relayed as it came; an error answer ends in a
    // newline.
    EXPECT_EQ(r.body, std::string(c.body) + (c.status == 200 ? "" : "\n"));
  }
  // The last row's answer is still set. Wrapping it for "/api/v1/" re-encodes it, so the inner
  // spaces that survived above are gone here.
  EXPECT_EQ(srv_.Do("GET", "/api/v1/catalog/prompts/x").body, "{\"data\":{\"prompts\":[\"a\"]},\"ok\":true}\n");
}

TEST_F(CatalogTest, EvaluationOutcomes) {
  // Each row has its own id, so its answer is keyed to that evaluation alone. In p1 exit code 1
  // still completes the job, and the tool's error text is dropped: error stays empty. In p5 the
  // text "odd" is kept, where p4, with none, gets the fixed message.
  struct Case {
    const char* id;
    const char* out;
    const char* err;
    int code;
    const char* status;
    int64_t exit_code;
    const char* error;
    const char* result;
  } cases[] = {
      {"p0", R"({"passed":3})", "", 0, "completed", 0, "", R"({"passed":3})"},
      {"p1", R"({"passed":2,"failed":1})", "1 case failed", 1, "completed", 1, "", R"({"passed":2,"failed":1})"},
      {"p2", "", "fixture f.json is missing", 2, "failed", 2, "fixture f.json is missing", ""},
      {"p3", "", "", 2, "failed", 2, "catalog eval error", ""},
      {"p4", "", "", 3, "failed", 3, "catalog eval: unexpected exit code", ""},
      {"p5", "", "odd", 3, "failed", 3, "odd", ""},
  };
  for (const Case& c : cases) {
    fake_.Answer(std::string("catalog eval ") + c.id, c.out, c.err, c.code);
    jobs::Job j = evaluate(std::string(R"({"id":")") + c.id + "\"}");
    EXPECT_EQ(j.Type, "catalog-eval") << c.id;
    EXPECT_EQ(j.ProjectPath, "") << c.id;
    EXPECT_EQ(j.Status, c.status) << c.id;
    EXPECT_EQ(j.ExitCode, c.exit_code) << c.id;
    EXPECT_EQ(j.Error, c.error) << c.id;
    EXPECT_EQ(j.Result.text, c.result) << c.id;
    EXPECT_EQ(j.Cause, "") << c.id;
  }

  // The loop left six runs behind, and lastRun accepts exactly one.
  fake_.ClearRuns();
  fake_.Answer("catalog eval p6", "{}");
  jobs::Job flags = evaluate(R"({"id":"p6","version":"1.1.0","fixtures":"f.json"})");
  EXPECT_EQ(flags.Status, "completed");
  EXPECT_EQ(lastRun(), (query::Args{"catalog", "eval", "p6", "--version", "1.1.0", "--fixtures", "f.json"}));
  // The comparison stops inside the trace id, whose remainder differs from run to run.
  EXPECT_THAT(flags.Params.text, StartsWith(R"({"fixtures":"f.json","id":"p6","traceId":"zarnud-)"));

  // A child still running at the limit is killed: no exit status.
  exec_.WaitIdle(base::ScaledBound(std::chrono::seconds(20)));
  // The stall of 10 seconds has to exceed the fixture's limit of 2, or the child would exit by
  // itself. The wait above comes first because changing the environment while another thread may
  // be reading it is a data race.
  base::ScopedEnv stall("FAKE_STALL_MS", "10000");
  jobs::Job stopped = evaluate(R"({"id":"slow"})");
  EXPECT_EQ(stopped.Status, "failed");
  EXPECT_EQ(stopped.ExitCode, -1);
  EXPECT_EQ(stopped.Error, "catalog eval: unexpected exit code");
}

// The tool is started inside the job, not in the request, so a path that cannot be run still
// answers 201 and shows up as a failed job with code 2, although no process exited.
TEST_F(CatalogTest, EvaluationThatCannotStart) {
  query::Runner missing("/nonexistent/zarnu-tools");
  // The fixture's server is bound to the working runner, so this test needs its own, and with it
  // cannot use evaluate.
  TestServer srv({{"/api/catalog/eval", CatalogEvalHandler(&exec_, &missing)}});
  server::Reply r = srv.Do("POST", "/api/catalog/eval", R"({"id":"p"})");
  ASSERT_EQ(r.status, 201) << r.body;
  std::string id = r.body.substr(r.body.find("\"job_id\":\"") + 10, 26);
  // The job uses the local runner, so it must have ended before this function returns.
  exec_.WaitIdle(base::ScaledBound(std::chrono::seconds(20)));
  std::optional<jobs::Job> j = reg_.Get(id);
  ASSERT_TRUE(j.has_value());
  EXPECT_EQ(j->Status, "failed");
  EXPECT_EQ(j->ExitCode, 2);
  EXPECT_THAT(j->Error, StartsWith("catalog eval: "));
}

TEST_F(CatalogTest, EvaluationRefusals) {
  // Unlike the catalogue reads, which answer 404, this route answers a wrong method with 405.
  ExpectExchanges(
      srv_,
      {
          {"GET", "/api/catalog/eval", 405, R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use POST"}})"},
          {"POST", "/api/catalog/eval", 400, R"({"error":{"code":"INVALID_REQUEST","message":"invalid JSON body"}})"},
      });
  for (const char* body : {R"({"id":" "})", R"({"fixtures":"f.json"})"}) {
    EXPECT_EQ(srv_.Do("POST", "/api/catalog/eval", body).body,
              "{\"error\":{\"code\":\"INVALID_REQUEST\",\"message\":\"id is required\"}}\n");
  }
  // A refused request must leave no trace: no job registered and no tool run.
  EXPECT_TRUE(reg_.List().empty());
  EXPECT_TRUE(fake_.Runs().empty());
}

}  // namespace
}  // namespace zarnud::api
