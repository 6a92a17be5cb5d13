/*
 * Drives the edit and staleness endpoints through a test server and compares the status and body
 * of each reply, and for edits the stored document too. The edit tests share a fixture with one
 * written story package, whose scene analysis is written back from the same text, so that a test
 * starts from a known document. The staleness test puts a function in place of the tool behind the
 * query runner, so its output and its failures are chosen case by case.
 */
#include "zarnud/internal/routes/story/analysis_edit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/fileio.h"
#include "custody/url.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/tolqdata/analyses.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

namespace zarnud::api {
namespace {

using testing::HasSubstr;
using tolq::JsonValue;

// Has no braces of its own, because original() splices it in as one member of the document. It is
// a whole record: the refusal test shows that a document whose record is set to null is not
// written.
constexpr char kProvenance[] =
    R"("_provenance":{"input":{"scene":"s1"},"fingerprint":"f1","made_by":{"provider":"mock","model":"m"}})";

// The stored scene analysis the edits start from.
std::string original() {
  // Two beats make index 1 the last valid one, so "beats[1]" is an edit that lands and "beats[5]"
  // one that is out of range.
  return std::string(R"({"summary":"old","beats":[{"tension":1},{"tension":2}],)") + kProvenance + "}";
}

class AnalysisEditTest : public testing::Test {
 protected:
  // The package is a member and already built here; scene_ must be set before reset(), which
  // stores the document under that id.
  void SetUp() override {
    tolqdatatest::BindTypes();
    scene_ = pkg_.story().scene1;
    reset();
  }
  void reset() {
    // The call returns an error value that tests false on success. A failed assertion leaves only
    // this function, not the test that called it.
    ASSERT_FALSE(tolqdata::ReplaceAnalysis(base::Background(), pkg_.root(), "scene", scene_, original()));
  }
  // A read error comes back as its message in place of the document, so a comparison fails with
  // the cause in view.
  std::string stored() {
    base::Result<std::string> doc = tolqdata::Analysis(base::Background(), pkg_.root(), "scene", scene_);
    return doc.ok() ? *doc : doc.error().message();
  }
  // The root is marshalled because a path may need escaping; type, scene_ and patches are spliced
  // in raw, so patches must already be JSON text. The upper-case "PROJECTPATH" also checks that
  // member names are matched without regard to case.
  std::string body(const std::string& patches, const std::string& type = "scene") {
    base::Result<std::string> root = jsonx::Marshal(pkg_.root());
    return R"({"PROJECTPATH":)" + *root + R"(,"entityType":")" + type + R"(","entityId":")" + scene_ +
           R"(","patches":)" + patches + "}";
  }

  tolqdatatest::StoryPackage pkg_{{}, tolqdatatest::Form::kWritten};
  std::string scene_;
  TestServer srv_{{{"/api/analysis/edit", AnalysisEditHandler()}}};
};

TEST_F(AnalysisEditTest, PatchPathsAsStored) {
  struct Case {
    std::string patches;
    std::string want;  // the stored document after the edit
  };
  const std::string prov = kProvenance;
  // The wanted texts list the members in byte order, "_provenance" before "beats" before
  // "summary", although the original starts with "summary": the edit writes the document back
  // sorted. In the second case the index is out of range and "grid" does not exist, so nothing
  // changes and no "grid" appears.
  const std::vector<Case> cases = {
      {R"({"summary":"new","beats[1].tension":9})",
       R"({"_provenance":{"input":{"scene":"s1"},"fingerprint":"f1","made_by":{"provider":"mock","model":"m"}},)"
       R"("beats":[{"tension":1},{"tension":9}],"summary":"new"})"},
      {R"({"beats[5].tension":9,"grid[0][1]":1})",
       R"({"_provenance":{"input":{"scene":"s1"},"fingerprint":"f1","made_by":{"provider":"mock","model":"m"}},)"
       R"("beats":[{"tension":1},{"tension":2}],"summary":"old"})"},
      {R"({"meta.review.by":"ana"})",
       R"({"_provenance":{"input":{"scene":"s1"},"fingerprint":"f1","made_by":{"provider":"mock","model":"m"}},)"
       R"("beats":[{"tension":1},{"tension":2}],"meta":{"review":{"by":"ana"}},"summary":"old"})"},
      {R"({"_provenance.fingerprint":"f2"})",
       R"({"_provenance":{"input":{"scene":"s1"},"fingerprint":"f2","made_by":{"provider":"mock","model":"m"}},)"
       R"("beats":[{"tension":1},{"tension":2}],"summary":"old"})"},
  };
  for (const Case& c : cases) {
    // Without a fresh document, the patches of one case would show up in the next one's result.
    reset();
    server::Reply r = srv_.Do("POST", "/api/analysis/edit", body(c.patches));
    ASSERT_EQ(r.status, 200) << c.patches << ": " << r.body;
    JsonValue patches;
    ASSERT_FALSE(patches.UnmarshalJSON(c.patches, jsonx::Strict()));
    // "patched" counts the members of the patches object, not the places changed: the second case
    // answers 2 with the document as it was.
    EXPECT_EQ(r.body, "{\"ok\":true,\"patched\":" + std::to_string(patches.object.size()) + "}\n") << c.patches;
    EXPECT_EQ(stored(), c.want) << c.patches;
  }
}

TEST_F(AnalysisEditTest, RefusalsLeaveTheDocument) {
  struct Case {
    std::string method;
    std::string body;
    long status;
    std::string error;
  };
  // The id sent with "location" is the scene's, which has no location analysis, hence 404. The
  // last body passes the checks of the request and fails only when the document is written, hence
  // 500.
  const std::vector<Case> cases = {
      {"GET", "", 405, R"("code":"METHOD_NOT_ALLOWED","message":"use POST")"},
      {"POST", "[", 400, R"("message":"invalid JSON body")"},
      {"POST", R"({"entityType":"scene"})", 400, R"("message":"projectPath, entityType, and entityId are required")"},
      {"POST", body("{}"), 400, R"("message":"patches must not be empty")"},
      {"POST", body(R"({"a":1})", "object"), 400, R"("message":"entityType must be character, scene, or location")"},
      {"POST", body(R"({"a":1})", "location"), 404, R"("code":"NOT_FOUND","message":"analysis file not found")"},
      {"POST", body(R"({"_provenance":null})"), 500, R"("code":"WRITE_FAILED")"},
  };
  // Read once for all cases, since no refused request may change the document.
  const std::string before = stored();
  for (const Case& c : cases) {
    server::Reply r = srv_.Do(c.method, "/api/analysis/edit", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_THAT(r.body, HasSubstr(c.error)) << c.body;
    EXPECT_EQ(stored(), before) << c.body;
  }
}

// An edit writes back the whole document, so two that overlapped could drop one another's member.
// Sixteen threads add m0 to m15, and a lost edit would show as a missing name.
TEST_F(AnalysisEditTest, ConcurrentEditsOfOneDocumentAllLand) {
  std::vector<std::thread> edits;
  for (int i = 0; i < 16; ++i) {
    // The index is captured by value, as the loop goes on changing its own while the threads run.
    edits.emplace_back([this, i] {
      server::Reply r =
          srv_.Do("POST", "/api/analysis/edit", body("{\"m" + std::to_string(i) + "\":" + std::to_string(i) + "}"));
      EXPECT_EQ(r.status, 200) << r.body;
    });
  }
  for (std::thread& t : edits) t.join();
  JsonValue doc;
  ASSERT_FALSE(doc.UnmarshalJSON(stored(), jsonx::Strict()));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(doc.object.count("m" + std::to_string(i)), 1u) << i;
}

TEST(StalenessTest, StatesAndStageVerdicts) {
  tolqdatatest::BindTypes();
  tolqdatatest::StoryPackage pkg({}, tolqdatatest::Form::kWritten);
  // The run function holds output and failure by reference, so setting them between requests
  // changes the next answer without a new runner or server.
  std::string output;
  base::Error failure;
  query::Runner runner("zarnu-tools");
  runner.SetRunFunc(
      [&](const base::Context&, const std::string&, const query::Args& args) -> base::Result<std::string> {
        // Any other command line becomes an error, which none of the wanted bodies matches.
        if (args.size() != 4 || args[0] != "bot" || args[1] != "staleness" || args[2] != "--json") {
          return base::Error::New("unexpected arguments");
        }
        if (failure) return failure;
        return output;
      });
  TestServer srv({{"/api/analysis/staleness", AnalysisStalenessHandler(&runner)}});
  const std::string url = "/api/analysis/staleness?projectPath=" + custody::QueryEscape(pkg.root());
  // Covers each state: s1 is analyzed and stale, s2 analyzed and not stale, thus current, and s3
  // has no "analyzed" and so is "none". c1 has no "stale" and counts as current, its "extra" is
  // dropped, and the absent locations become an empty list.
  const std::string scenes =
      R"("scenes":[{"scene_id":"s1","index":0,"analyzed":true,"stale":true,"reasons":["text changed"]},)"
      R"({"scene_id":"s2","index":1,"analyzed":true,"stale":false},{"scene_id":"s3","index":2}],)"
      R"("characters":[{"entity_id":"c1","name":"Mara","analyzed":true,"extra":1}])";
  const std::string whole =
      R"({"code":"not_ready","message":"m","scenes":[],"characters_missing":0,"locations_missing":2})";
  struct Case {
    std::string readiness;
    long status;
    std::string body;
  };
  // A null stage is ready and stays null, while an absent one is an error; for "readiness" itself
  // null counts as missing. The unknown stage "other" is dropped, and so is the verdict's "code".
  // The last verdict lacks "locations_missing" and is therefore not whole.
  const std::vector<Case> cases = {
      {R"("readiness":{"characters":null,"locations":null,"coverage":null})", 200,
       R"({"scenes":[{"scene_id":"s1","index":0,"state":"stale","reasons":["text changed"],"details":[]},)"
       R"({"scene_id":"s2","index":1,"state":"current","reasons":[],"details":[]},)"
       R"({"scene_id":"s3","index":2,"state":"none","reasons":[],"details":[]}],"characters":[{"entity_id":"c1",)"
       R"("name":"Mara","state":"current","reasons":[],"details":[]}],"locations":[],"readiness":{"characters":null,)"
       R"("coverage":null,"locations":null}})"},
      {R"("readiness":{"characters":null,"locations":)" + whole + R"(,"coverage":null,"other":1})", 200,
       R"("readiness":{"characters":null,"coverage":null,"locations":{"message":"m","scenes":[],)"
       R"("characters_missing":0,"locations_missing":2}}})"},
      {R"("readiness":{"characters":null,"locations":null})", 500,
       R"("message":"decode zarnu-tools staleness: readiness.coverage is missing")"},
      {R"("readiness":null)", 500, R"("message":"decode zarnu-tools staleness: readiness is missing")"},
      {R"("readiness":{"characters":{"code":"not_ready","message":"m","scenes":[],"characters_missing":0},)"
       R"("locations":null,"coverage":null})",
       500, "readiness.characters is not a whole not_ready verdict"},
  };
  for (const Case& c : cases) {
    output = "{" + scenes + "," + c.readiness + "}";
    server::Reply r = srv.Do("GET", url);
    EXPECT_EQ(r.status, c.status) << c.readiness;
    EXPECT_THAT(r.body, HasSubstr(c.body)) << c.readiness;
  }
  // Empty output is no JSON document; only the prefix is compared, as the rest is the decoder's
  // own text.
  output = "";
  EXPECT_THAT(srv.Do("GET", url).body, HasSubstr("decode zarnu-tools staleness: "));
  // The run function looks at failure before output, and the error's text must reach the client
  // unchanged.
  failure = base::Error::New("query failed: boom");
  server::Reply failed = srv.Do("GET", url);
  EXPECT_EQ(failed.status, 500);
  EXPECT_THAT(failed.body, HasSubstr(R"("code":"QUERY_FAILED","message":"query failed: boom")"));
}

}  // namespace
}  // namespace zarnud::api
