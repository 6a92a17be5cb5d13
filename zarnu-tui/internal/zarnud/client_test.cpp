// The client against the stand-in daemon: each operation's request, the
// answers it reads and the texts of its failures.
#include "zarnu-tui/internal/zarnud/client.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/env_testing.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "zarnu-tui/internal/zarnud/zarnud_testing.h"

namespace tui::zarnud {
namespace {

// The path holds slashes, a space and an ampersand on purpose: a query must escape all three,
// while a JSON body carries them as they are.
const std::string kPkg = "/home/u/my stories/a&b.tolq";

// Members are built in the order they are declared, and that order matters: the daemon needs the
// path of home_, and the client needs the daemon's URL and token. Moving client_ above daemon_
// would read a daemon that does not exist yet. Destruction runs the other way, so the client goes
// first and the directory last.
class ClientTest : public ::testing::Test {
 protected:
  ClientTest() : daemon_(home_.path()), client_(daemon_.BaseURL(), daemon_.token()) {}

  base::ScopedTempDir home_;
  FakeDaemon daemon_;
  Client client_;
  base::Context ctx_ = base::Background();
};

TEST_F(ClientTest, EveryOperationsRequest) {
  daemon_.Route("GET /api/health", 200, R"({"ok":true})");
  daemon_.Route("GET /api/settings", 200, R"({"config":{"projects_root":"/p"}})");
  daemon_.Route("GET /api/welcome/status", 200, R"({"ok":true,"data":{"welcomed_at":""}})");
  daemon_.Route("GET /api/projects/", 200, "[]");
  daemon_.Route("GET /api/dashboard/detail", 200, R"({"analysis":{"summary":"s"}})");
  // The writes answer 202 with a job object, not 200. A client that accepted 200 alone, or that
  // read settings out of the PUT's answer, would fail the cases below.
  for (const char* r :
       {"PUT /api/settings", "POST /api/welcome/dismissed", "POST /api/analysis/scene", "POST /api/analysis/character",
        "POST /api/analysis/location", "POST /api/analysis/all", "POST /api/ingest/start"}) {
    daemon_.Route(r, 202, R"({"job_id":"j"})");
  }
  struct Case {
    std::function<base::Error()> call;
    std::string method, path, query, body;
  };
  // Reduces a Result of any type to its error, so that reads and starts fit the one std::function
  // type of the table. A default base::Error means success.
  auto err = [](auto r) { return r.ok() ? base::Error() : r.error(); };
  // Keys are sorted, so "section" comes last and each case can append its own value. In the path
  // "/" becomes %2F, the space "+" and "&" %26; an unescaped "&" would split the path into two
  // parameters.
  const std::string encoded = "id=scene_1&projectPath=%2Fhome%2Fu%2Fmy+stories%2Fa%26b.tolq&section=";
  // The three detail reads share one id, even for a character and a location, so that only the
  // section differs between them. The lambdas capture by reference, which is fine because the
  // table is run inside this test. JSON fields are expected in key order, hence character_id
  // before project_path but project_path before scene_id.
  const Case cases[] = {
      {[&] { return client_.Ping(ctx_); }, "GET", "/api/health", "", ""},
      {[&] { return err(client_.Settings(ctx_)); }, "GET", "/api/settings", "", ""},
      {[&] { return err(client_.Welcomed(ctx_)); }, "GET", "/api/welcome/status", "", ""},
      {[&] { return client_.SetInferencePreference(ctx_, "hybrid"); }, "PUT", "/api/settings", "",
       R"({"inference":{"preference":"hybrid"}})"},
      {[&] { return client_.MarkWelcomed(ctx_); }, "POST", "/api/welcome/dismissed", "", ""},
      {[&] { return err(client_.ListProjects(ctx_, "")); }, "GET", "/api/projects/", "", ""},
      {[&] { return err(client_.ListProjects(ctx_, "/p q")); }, "GET", "/api/projects/", "dir=%2Fp+q", ""},
      {[&] { return err(client_.QuerySceneAnalysis(ctx_, kPkg, "scene_1")); }, "GET", "/api/dashboard/detail",
       encoded + "scenes", ""},
      {[&] { return err(client_.QueryCharacterAnalysis(ctx_, kPkg, "scene_1")); }, "GET", "/api/dashboard/detail",
       encoded + "characters", ""},
      {[&] { return err(client_.QueryLocationAnalysis(ctx_, kPkg, "scene_1")); }, "GET", "/api/dashboard/detail",
       encoded + "locations", ""},
      {[&] { return client_.AnalyzeScene(ctx_, kPkg, "s1"); }, "POST", "/api/analysis/scene", "",
       R"({"project_path":"/home/u/my stories/a&b.tolq","scene_id":"s1"})"},
      {[&] { return client_.AnalyzeCharacter(ctx_, kPkg, "c1"); }, "POST", "/api/analysis/character", "",
       R"({"character_id":"c1","project_path":"/home/u/my stories/a&b.tolq"})"},
      {[&] { return client_.AnalyzeLocation(ctx_, kPkg, "l1"); }, "POST", "/api/analysis/location", "",
       R"({"location_id":"l1","project_path":"/home/u/my stories/a&b.tolq"})"},
      {[&] { return client_.AnalyzeAllScenes(ctx_, kPkg); }, "POST", "/api/analysis/all", "",
       R"({"project_path":"/home/u/my stories/a&b.tolq","section":"scenes"})"},
      {[&] { return client_.AnalyzeAllCharacters(ctx_, kPkg); }, "POST", "/api/analysis/all", "",
       R"({"project_path":"/home/u/my stories/a&b.tolq","section":"characters"})"},
      {[&] { return client_.AnalyzeAllLocations(ctx_, kPkg); }, "POST", "/api/analysis/all", "",
       R"({"project_path":"/home/u/my stories/a&b.tolq","section":"locations"})"},
      {[&] { return client_.IngestGraph(ctx_, kPkg); }, "POST", "/api/ingest/start", "",
       R"({"project_path":"/home/u/my stories/a&b.tolq"})"},
  };
  for (const Case& c : cases) {
    // The daemon's record grows over the whole loop, so each case compares with the count taken
    // just before its call.
    size_t before = daemon_.Requests().size();
    base::Error e = c.call();
    EXPECT_FALSE(e) << c.path << ": " << e.message();
    std::vector<FakeRequest> seen = daemon_.Requests();
    // Exactly one more request: a retry or a preliminary call would make it two. It is an ASSERT
    // because the checks below read the last entry and would otherwise judge another case's
    // request.
    ASSERT_EQ(seen.size(), before + 1) << c.path;
    FakeRequest r = seen.back();
    EXPECT_EQ(r.method, c.method) << c.path;
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.query, c.query) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    EXPECT_EQ(r.headers["Authorization"], "Bearer test-token") << c.path;
    // The header goes with the body. The POST of MarkWelcomed has no body and so must have no
    // Content-Type, while the starts, which send JSON, have exactly one.
    EXPECT_EQ(r.headers.count("Content-Type"), c.body.empty() ? 0u : 1u) << c.path;
  }
}

TEST_F(ClientTest, AnswersRead) {
  // A null preference must read as an empty string and not as a failure, while the suggestion and
  // its reasons beside it are still taken. The unused "providers" key must do no harm.
  daemon_.Route("GET /api/settings", 200,
                R"({"config":{"projects_root":"/home/u/zarnu/projects"},"providers":[],
                    "inference":{"preference":null,"suggested":"hybrid","because":["local models found"]}})");
  base::Result<DaemonSettings> s = client_.Settings(ctx_);
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(s->projects_root, "/home/u/zarnu/projects");
  ASSERT_TRUE(s->inference.has_value());
  EXPECT_EQ(s->inference->preference, "");
  EXPECT_EQ(s->inference->suggested, "hybrid");
  EXPECT_EQ(s->inference->because, std::vector<std::string>{"local models found"});
  // Registering a route again replaces its answer, which the tests here rely on. Settings without
  // "inference" are still a success, with the optional left empty.
  daemon_.Route("GET /api/settings", 200, R"({"config":{}})");
  EXPECT_FALSE(client_.Settings(ctx_)->inference.has_value());

  daemon_.Route("GET /api/welcome/status", 200, R"({"ok":true,"data":{"welcomed_at":"2026-12-01T00:00:00Z"}})");
  EXPECT_TRUE(*client_.Welcomed(ctx_));

  // The rows differ in which keys they leave out: the first has no "ingested", the second neither
  // "parsed" nor "ingested", and the last two say true and false for "ingested".
  daemon_.Route("GET /api/projects/", 200,
                R"([{"title":"Night Ferry","path":"/p/nf.tolq","scene_count":3,"parsed":true,"modified":0,
                     "git_repo":true,"git_dirty":true,"git_ahead_count":2,"package_stage":"parsed"},
                    {"id":"import:j1","title":"Incoming","path":"/p/in.tolq","import_job":{}},
                    {"title":"Said","path":"/p/s.tolq","ingested":true},
                    {"title":"Said Not","path":"/p/n.tolq","ingested":false}])");
  base::Result<std::vector<domain::Project>> projects = client_.ListProjects(ctx_, "");
  ASSERT_TRUE(projects.ok()) << projects.error().message();
  ASSERT_EQ(projects->size(), 4u);
  EXPECT_EQ((*projects)[0].title, "Night Ferry");
  EXPECT_EQ((*projects)[0].parsed, "complete");
  // The row has "modified":0, and the expected value is a default time_point, which is the clock's
  // epoch.
  EXPECT_EQ((*projects)[0].last_modified, std::chrono::system_clock::time_point());
  EXPECT_EQ((*projects)[0].git_ahead_count, 2);
  // A missing "parsed" counts as "incomplete", unlike a missing "ingested", which stays empty.
  EXPECT_EQ((*projects)[1].parsed, "incomplete");
  // A row without "ingested" (the daemon's own) does not say; one with it
  // does.
  std::vector<std::string> ingested;
  for (const domain::Project& p : *projects) ingested.push_back(p.ingested);
  EXPECT_EQ(ingested, (std::vector<std::string>{"", "", "complete", "incomplete"}));
}

TEST_F(ClientTest, Failures) {
  // An empty body with status 200 is a decode failure, not a healthy daemon. Searching with rfind
  // from position 0 tests for a prefix, which leaves the parser's own wording after it open.
  daemon_.Route("GET /api/health", 200, "");
  EXPECT_EQ(client_.Ping(ctx_).message().rfind("decode response from /api/health: ", 0), 0u);
  daemon_.Route("GET /api/health", 200, R"({"ok":false})");
  EXPECT_EQ(client_.Ping(ctx_).message(), "zarnud health check returned ok=false");
  // The body goes into the message unchanged, down to its final newline.
  daemon_.Route("GET /api/settings", 500, "internal trouble\n");
  EXPECT_EQ(client_.Settings(ctx_).error().message(), "zarnud /api/settings returned 500: internal trouble\n");
  // For a start only the status counts: text that is not JSON passes with 200, and the 409 below
  // fails with its whole body, without the message being picked out of it.
  daemon_.Route("POST /api/analysis/scene", 200, "not json at all");
  EXPECT_FALSE(client_.AnalyzeScene(ctx_, kPkg, "s"));
  daemon_.Route("POST /api/analysis/scene", 409, R"({"error":{"code":"ANALYSIS_RUNNING","message":"busy"}})");
  EXPECT_EQ(client_.AnalyzeScene(ctx_, kPkg, "s").message(),
            R"(zarnud /api/analysis/scene returned 409: {"error":{"code":"ANALYSIS_RUNNING","message":"busy"}})");

  // A refused preference: the daemon's own words, or the raw answer.
  daemon_.Route(
      "PUT /api/settings", 422,
      R"({"ERROR":{"Code":"ADVANCED_ONLY","Message":"Running AI on this machine needs the advanced setup."}})");
  // The answer spells its keys "ERROR" and "Message", so the look-up has to ignore case. Only the
  // inner message comes back, without path or status, because it is shown as the daemon's own
  // words.
  EXPECT_EQ(client_.SetInferencePreference(ctx_, "local").message(),
            "Running AI on this machine needs the advanced setup.");
  daemon_.Route("PUT /api/settings", 422, "refused");
  EXPECT_EQ(client_.SetInferencePreference(ctx_, "local").message(), "zarnud /api/settings returned 422: refused");

  // No analysis yet: one request and the id in the message.
  daemon_.Route("GET /api/dashboard/detail", 200, R"({"section":"scenes","analysis":null,"analysis_source":"none"})");
  size_t before = daemon_.Requests().size();
  EXPECT_EQ(client_.QuerySceneAnalysis(ctx_, kPkg, "scene_9").error().message(),
            "no analysis available for scene scene_9");
  EXPECT_EQ(daemon_.Requests().size(), before + 1);
  // A missing "analysis" key gives the same error as a null one.
  daemon_.Route("GET /api/dashboard/detail", 200, R"({"section":"locations"})");
  EXPECT_EQ(client_.QueryLocationAnalysis(ctx_, kPkg, "l").error().message(), "no analysis available for location l");
  // An analysis that is present but is an array fails in the mapping, with another prefix than a
  // body that is not JSON.
  daemon_.Route("GET /api/dashboard/detail", 200, R"({"analysis":[1]})");
  EXPECT_EQ(client_.QueryCharacterAnalysis(ctx_, kPkg, "c").error().message().rfind("parse character analysis: ", 0),
            0u);
}

TEST_F(ClientTest, TimeOutsTokensAndProxies) {
  // The bounds must stay apart: with an unscaled 2 s the answer comes after 2000 ms, the client
  // gives up after 200 ms, and the check allows 1500 ms. Passing therefore shows that the client
  // did not wait for the answer.
  const std::chrono::milliseconds slow = base::ScaledBound(std::chrono::seconds(2));
  daemon_.Route("GET /api/health", 200, R"({"ok":true})", static_cast<int>(slow.count()));
  Client hasty(daemon_.BaseURL(), "", std::chrono::milliseconds(200));
  auto start = std::chrono::steady_clock::now();
  base::Error err = hasty.Ping(ctx_);
  EXPECT_LT(std::chrono::steady_clock::now() - start, slow * 3 / 4);
  EXPECT_EQ(err.message().rfind("request /api/health: ", 0), 0u) << err.message();

  // No token, no header; proxies in the environment are not used.
  daemon_.Route("GET /api/health", 200, R"({"ok":true})");
  // A client that obeyed these variables would send its request to port 9 instead of the daemon,
  // and the Ping below would fail.
  base::ScopedEnv http("http_proxy", "http://127.0.0.1:9");
  base::ScopedEnv http_upper("HTTP_PROXY", "http://127.0.0.1:9");
  base::ScopedEnv all("ALL_PROXY", "http://127.0.0.1:9");
  ASSERT_FALSE(hasty.Ping(ctx_));
  std::vector<FakeRequest> seen = daemon_.Requests();
  // An empty token leaves the header out altogether; it does not send "Bearer " with nothing after
  // it.
  EXPECT_EQ(seen.back().headers.count("Authorization"), 0u);

  // The context has ended before the call starts. The message has the same prefix as a time-out,
  // so the text cannot tell the two apart; DaemonFailed needs the context for that.
  auto [cancelled, cancel] = base::WithCancel(ctx_);
  cancel();
  EXPECT_EQ(client_.Ping(cancelled).message().rfind("request /api/health: ", 0), 0u);
}

TEST(EncodeQueryTest, SortedAndEscaped) {
  // The keys are given out of order to show the sorting. "é" is two bytes in UTF-8 and becomes
  // %C3%A9, while "~" stays as it is.
  EXPECT_EQ(encodeQuery({{"section", "scenes"}, {"id", "a b"}, {"projectPath", "/x&y=z?~é"}}),
            "id=a+b&projectPath=%2Fx%26y%3Dz%3F~%C3%A9&section=scenes");
  EXPECT_EQ(encodeQuery({}), "");
}

}  // namespace
}  // namespace tui::zarnud
