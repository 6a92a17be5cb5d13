/*
 * Checks the detail answer from both ends: through a test server for the parameters, the rows and
 * the version layer, and by direct calls for the functions that reshape documents. The fixture
 * gives a test its own story package, writes one analysis into it for scene 1, and lends its
 * runner to the handler by pointer. Answers are parsed and encoded again before they are compared,
 * so the expected texts list members in byte order. The direct tests need neither package nor
 * server.
 */
#include "zarnud/internal/routes/story/dashboard_detail.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "custody/url.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/routes/story/dashboard.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

namespace zarnud::api {
namespace {

namespace fs = std::filesystem;
using readmodeltest::ID;
using testing::HasSubstr;
using testing::Not;
using tolq::JsonValue;
using tolqdatatest::Form;
using tolqdatatest::StoryPackage;

// The parent directories come first because opening a stream does not create them. The unnamed
// stream closes at the end of its statement, so the bytes are on file before a request reads them.
void writeFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

constexpr char kProvenance[] =
    R"("_provenance":{"fingerprint":"f","input":{"scene":"s"},"made_by":{"model":"m","provider":"p"}})";

// A scene analysis with the six prompt members at the top and inside
// "analysis", whose "_full_analysis" holds JSON text.
std::string promptedAnalysis() {
  // Each member ends in a comma, so the run can stand before another member at the top and within
  // "analysis".
  std::string prompts;
  for (const char* m :
       {"llm_response", "system_prompt", "user_prompt", "prompt_template", "response_schema", "parsed_response"}) {
    prompts += std::string("\"") + m + "\":\"x\",";
  }
  // In a raw string the backslashes stay, so "_full_analysis" is JSON text holding {"beats":2} and
  // needs a second decoding. Besides it, "analysis" holds just prompt members, so the display form
  // empties that object and drops it.
  return "{" + prompts + R"("analysis":{)" + prompts + R"("_full_analysis":"{\"beats\":2}"},)" + kProvenance +
         R"(,"title":"Arrival"})";
}

class DetailTest : public testing::Test {
 protected:
  void SetUp() override {
    tolqdatatest::BindTypes();
    const std::string scene = pkg_.story().scene1;
    // Scene 1 alone gets a document; an item without one answers "analysis_source" as "none".
    writeFile(pkg_.root() + "/analysis/scene/" + scene + "/scene.json", promptedAnalysis());
  }
  // Only the root is escaped here. The section, id and extra go in as given, so a caller must pass
  // them already encoded, as "%20prompts%20" is.
  std::string url(const std::string& section, const std::string& id, const std::string& extra = "") {
    return "/api/dashboard/detail?projectPath=" + custody::QueryEscape(pkg_.root()) + "&section=" + section +
           "&id=" + id + extra;
  }

  StoryPackage pkg_{{}, Form::kWritten};
  // The handler keeps using this through a pointer. A server local to a test body is gone before
  // the fixture's members are, so the runner outlives it.
  query::Runner runner_{"zarnu-tools"};
};

TEST_F(DetailTest, ASceneWithItsEventsAndItsAnalysisForDisplay) {
  TestServer srv({{"/api/dashboard/", DashboardHandler(&runner_)}});
  const std::string scene = pkg_.story().scene1;
  // substr(4) cuts the leading "/api", so "/api/dashboard/detail" becomes
  // "/api/v1/dashboard/detail". The versioned answer wraps its result in "data".
  JsonValue v1 = ParseJSON(srv.Do("GET", "/api/v1" + url("scenes", scene).substr(4)).body);
  const JsonValue& data = v1.object["data"];
  EXPECT_EQ(data.object.at("section").string, "scenes");
  EXPECT_EQ(data.object.at("analysis_source").string, "file");
  EXPECT_EQ(data.object.at("graph_context").kind, JsonValue::Kind::kNull);
  const JsonValue& item = data.object.at("item");
  EXPECT_EQ(item.object.at("id").string, scene);
  ASSERT_EQ(item.object.at("events").array.size(), 4u);
  // Both sets of prompt members are gone, the text has become the object {"beats":2}, and the
  // emptied "analysis" is dropped, while "_provenance" stays.
  EXPECT_EQ(EncodeJSON(data.object.at("analysis")),
            std::string(R"({"_provenance":{"fingerprint":"f","input":{"scene":"s"},"made_by":{"model":"m",)") +
                R"("provider":"p"}},"full_analysis_json":{"beats":2},"title":"Arrival"})");

  // Unversioned, or with the prompts asked for, the document is as stored.
  JsonValue plain = ParseJSON(srv.Do("GET", url("scenes", scene)).body);
  EXPECT_EQ(EncodeJSON(plain.object["analysis"]), EncodeJSON(ParseJSON(promptedAnalysis())));
  // The second value decodes to " prompts " with its spaces, so the parameter is trimmed before it
  // is compared.
  for (const char* detail : {"prompts", "%20prompts%20"}) {
    JsonValue asked =
        ParseJSON(srv.Do("GET", "/api/v1" + url("scenes", scene, std::string("&detail=") + detail).substr(4)).body);
    EXPECT_EQ(EncodeJSON(asked.object["data"].object["analysis"]), EncodeJSON(ParseJSON(promptedAnalysis()))) << detail;
  }
  // An unknown value is refused on the unversioned path too, although a valid one would change
  // nothing there.
  server::Reply raw = srv.Do("GET", url("scenes", scene, "&detail=raw"));
  EXPECT_EQ(raw.status, 400);
  EXPECT_THAT(raw.body, HasSubstr(R"("code":"INVALID_DETAIL","message":"unknown detail \"raw\"; want prompts")"));
}

TEST_F(DetailTest, RefusalsAndItemsWithoutAnalysis) {
  TestServer srv({{"/api/dashboard/", DashboardHandler(&runner_)}});
  const tolqdatatest::StoryPackage& p = pkg_;
  server::Reply object = srv.Do("GET", url("objects", p.story().lantern));
  ASSERT_EQ(object.status, 200) << object.body;
  JsonValue o = ParseJSON(object.body);
  EXPECT_EQ(o.object["analysis"].kind, JsonValue::Kind::kNull);
  EXPECT_EQ(o.object["analysis_source"].string, "none");

  struct Case {
    std::string url;
    long status;
    std::string message;
  };
  const std::string unknown = ID("scene_", 9);
  // The singular "object" is refused although the lantern exists, an id that is present but empty
  // counts as absent, and a scene id the package lacks is a 404, not a null item.
  const std::vector<Case> cases = {
      {url("object", p.story().lantern), 400, "section must be scenes, characters, locations, or objects"},
      {url("scenes", ""), 400, "section and id query params are required"},
      {url("scenes", unknown), 404, "no scene with id " + unknown + " in this project"},
  };
  for (const Case& c : cases) {
    server::Reply r = srv.Do("GET", c.url);
    EXPECT_EQ(r.status, c.status) << c.url;
    EXPECT_THAT(r.body, HasSubstr("\"message\":\"" + c.message + "\"")) << c.url;
  }
}

TEST_F(DetailTest, CharacterGraphContextSortedByFrequencyThenName) {
  runner_.SetRunFunc([](const base::Context&, const std::string&,
                        const query::Args& args) -> base::Result<std::string> {
    // The size is tested before args[2] is read. An unexpected query becomes an error, which the
    // detail turns into a null context, so the comparison below would fail.
    if (args.size() < 3 || args[2] != "character") return base::Error::New("unexpected query");
    return std::string(R"({"character":{"id":"c1","data":{"name":"Mara","age":"","gender":"f","age_inferred":true}},)"
                       R"("co_occurrences":[{"name":"C","frequency":2},7,{"name":"B","frequency":5},)"
                       R"({"name":"A","frequency":5}]})");
  });
  TestServer srv({{"/api/dashboard/", DashboardHandler(&runner_)}});
  JsonValue d = ParseJSON(srv.Do("GET", url("characters", pkg_.story().mara)).body);
  // A and B tie at 5 and the name decides, C follows with 2, and the bare 7 goes last as it is no
  // object. The members of "data" move up beside "id", the empty "age" is left out, and the absent
  // "locations" becomes an empty list.
  EXPECT_EQ(EncodeJSON(d.object["graph_context"]),
            R"({"age_inferred":true,"co_characters":[{"frequency":5,"name":"A"},{"frequency":5,"name":"B"},)"
            R"({"frequency":2,"name":"C"},7],"gender":"f","id":"c1","locations":[],"name":"Mara"})");
}

TEST(ProjectAnalysisTest, FullAnalysisIsPromotedOnlyWhenItDecodes) {
  struct Case {
    std::string doc;
    std::string want;
  };
  // In turn: the text decodes and the emptied "analysis" goes; text that is no JSON stays where it
  // was; a "full_analysis_json" of 0 counts as present and is kept, though the text is still
  // removed; an array passes unchanged.
  const std::vector<Case> cases = {
      {R"({"analysis":{"_full_analysis":"{\"a\":1}","user_prompt":"x"},"llm_response":"y"})",
       R"({"full_analysis_json":{"a":1}})"},
      {R"({"analysis":{"_full_analysis":"not json","mood":"m"}})",
       R"({"analysis":{"_full_analysis":"not json","mood":"m"}})"},
      {R"({"analysis":{"_full_analysis":"{}"},"full_analysis_json":0})", R"({"full_analysis_json":0})"},
      {R"([1,2])", R"([1,2])"},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeJSON(projectAnalysis(ParseJSON(c.doc))), c.want) << c.doc;
}

TEST(GraphContextTest, LocationsAndOutputsOfAnotherForm) {
  // Neither character has a frequency or a name, so both compare as 0 and "" and the id puts "a"
  // before "b".
  EXPECT_EQ(EncodeJSON(reshapeLocationGraphContext(
                R"({"location":{"id":"l1","data":{"name":"Dock"}},"characters":[{"id":"b"},{"id":"a"}]})")),
            R"({"characters":[{"id":"a"},{"id":"b"}],"id":"l1","name":"Dock"})");
  // Each output goes through both functions, so a member of the wrong kind and a member that is
  // absent are both covered; the result is null in each case.
  for (const char* out : {"not json", "[]", R"({"location":"x"})", R"({"character":[]})"}) {
    EXPECT_EQ(reshapeLocationGraphContext(out).kind, JsonValue::Kind::kNull) << out;
    EXPECT_EQ(reshapeCharacterGraphContext(out).kind, JsonValue::Kind::kNull) << out;
  }
}

}  // namespace
}  // namespace zarnud::api
