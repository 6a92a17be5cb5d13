/*
 * Drives the story views over a test server that routes the graph, the dialogues and the
 * dashboard, with a real story package on disk and a fake tool binary behind the runner. Each test
 * asks through srv_ and compares status and body, often as exact text, so key order and the final
 * newline count. The graph tests first script the tool with Answer and then look at Runs to see
 * what was started. The other views read the package itself, and their expected ids come from
 * pkg_->story().
 */
#include "zarnud/internal/routes/story/story_views.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/tempdir_testing.h"
#include "custody/url.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/childenv/childenv_testing.h"
#include "zarnud/internal/projects/projects_testing.h"
#include "zarnud/internal/query/fake_tools_testing.h"
#include "zarnud/internal/routes/story/dashboard.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

namespace zarnud::api {
namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using tolq::storetest::TestID;

// Members are built in the order they are declared, not in the order of the initialiser list.
// runner_ must stay above srv_, whose routes hold its address, and this order also destroys the
// server before the runner.
class StoryViewsTest : public testing::Test {
 protected:
  StoryViewsTest()
      : fake_(FAKE_TOOLS_BINARY),
        runner_(FAKE_TOOLS_BINARY),
        srv_({{"/api/story/graph", StoryGraphHandler(&runner_)},
              {"/api/story/character-dialogues", CharacterDialoguesHandler()},
              {"/api/dashboard/", DashboardHandler(&runner_)}}) {}
  // The types are bound before the package is created, which is why pkg_ is a pointer filled here
  // and not a plain member. ASSERT also needs a void function, so it could not stand in the
  // constructor.
  void SetUp() override {
    tolqdatatest::BindTypes();
    pkg_ = std::make_unique<tolqdatatest::StoryPackage>();
    ASSERT_FALSE(pkg_->imported()) << pkg_->imported().message();
  }
  // The root is a file system path and must be escaped to survive as one query value.
  std::string q() const { return "projectPath=" + custody::QueryEscape(pkg_->root()); }

  childenv::InstalledStore store_;
  querytest::FakeTool fake_;
  query::Runner runner_;
  TestServer srv_;
  std::unique_ptr<tolqdatatest::StoryPackage> pkg_;
};

TEST_F(StoryViewsTest, TheGraphIsTheToolsDocument) {
  // Blanks inside are kept; the runner trims the ends.
  const std::string doc = "{\"schema_version\": 1,\n  \"nodes\": [], \"edges\": []}";
  // The added newlines at both ends must be gone from the answer, while the newline and the double
  // blank inside doc must stay.
  fake_.Answer("relationships graph", "\n" + doc + "\n");
  server::Reply r = srv_.Do("GET", "/api/story/graph?" + q());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, doc);
  std::vector<querytest::FakeRun> runs = fake_.Runs();
  // Stops the test here if the count is wrong, since the next line indexes runs[0].
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, (query::Args{"relationships", "graph", pkg_->root(), "--json"}));
  // The v1 path wraps the same document in data and ok and writes it compactly, so the blanks that
  // the plain path keeps disappear here.
  EXPECT_EQ(srv_.Do("GET", "/api/v1/story/graph?" + q()).body,
            "{\"data\":{\"schema_version\":1,\"nodes\":[],\"edges\":[]},\"ok\":true}\n");

  // A failing run: no output, an error text and exit code 1. This wording is the one recognised as
  // a missing subcommand.
  fake_.Answer("relationships graph", "", "✗ Unknown Subcommand \"graph\" for relationships", 1);
  EXPECT_EQ(srv_.Do("GET", "/api/story/graph?" + q()).body,
            "{\"error\":{\"code\":\"TOOLS_VERSION_SKEW\",\"message\":\"story graph requires a zarnu-tools build with "
            "the 'relationships graph' subcommand (zarnu-tools #313); upgrade zarnu-tools\"}}\n");
  // The answer follows the error's identity, not its text.
  fake_.Answer("relationships graph", "", "graph of an unknown story", 1);
  // The text has both "graph" and "unknown" in it and still must not be taken for the missing
  // subcommand.
  server::Reply other = srv_.Do("GET", "/api/story/graph?" + q());
  EXPECT_EQ(other.status, 500);
  EXPECT_EQ(other.body,
            "{\"error\":{\"code\":\"STORY_GRAPH_ERROR\",\"message\":\"query failed: graph of an unknown story\"}}\n");
}

TEST_F(StoryViewsTest, GraphRefusals) {
  // Starts from an empty record, so the last check of this test counts these requests alone.
  fake_.ClearRuns();
  server::Reply post = srv_.Do("POST", "/api/story/graph?" + q());
  EXPECT_EQ(post.status, 405);
  EXPECT_THAT(post.body, HasSubstr("\"use GET\""));
  EXPECT_EQ(srv_.Do("GET", "/api/story/graph").status, 400);
  server::Reply none = srv_.Do("GET", "/api/story/graph?projectPath=/nowhere");
  EXPECT_EQ(none.status, 404);
  EXPECT_THAT(none.body, HasSubstr("NOT_FOUND"));
  EXPECT_EQ(srv_.Do("GET", "/api/story/graph/?" + q()).status, 404) << "the pattern is exact";
  // The wrong verb, the missing path, the unknown folder and the trailing slash were all turned
  // away before the tool was started.
  EXPECT_TRUE(fake_.Runs().empty());
}

TEST_F(StoryViewsTest, DialoguesOfOneCharacter) {
  const readmodeltest::Story& s = pkg_->story();
  server::Reply r = srv_.Do("GET", "/api/story/character-dialogues?" + q() + "&characterId=" + s.mara);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_THAT(r.body, StartsWith(R"([{"element_id":")"));
  EXPECT_THAT(r.body, HasSubstr(R"("character_id":")" + s.mara + R"(")"));
  // Another character's id anywhere in the body would mean that lines of a second speaker had
  // slipped in.
  EXPECT_THAT(r.body, Not(HasSubstr(s.owen)));

  // Well formed but absent from the package, so it gets past the parameter checks and fails only
  // in the lookup.
  const std::string unknown = TestID("character_", 77);
  // The table fixes the order of the checks: the verb comes before the path and the path before
  // the id, so characterId=x without a path is answered with the missing path. The c_str()
  // pointers into temporaries hold until this call ends.
  ExpectExchanges(
      srv_, {
                {"POST", "/api/story/character-dialogues", 405,
                 R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"only GET is supported"}})"},
                {"GET", "/api/story/character-dialogues", 400,
                 R"({"error":{"code":"MISSING_PROJECT_PATH","message":"projectPath query parameter is required"}})"},
                {"GET", "/api/story/character-dialogues?characterId=x", 400,
                 R"({"error":{"code":"MISSING_PROJECT_PATH","message":"projectPath query parameter is required"}})"},
                {"GET", ("/api/story/character-dialogues?" + q()).c_str(), 400,
                 R"({"error":{"code":"MISSING_CHARACTER_ID","message":"characterId query parameter is required"}})"},
            });
  server::Reply missing = srv_.Do("GET", "/api/story/character-dialogues?" + q() + "&characterId=" + unknown);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "{\"error\":{\"code\":\"NOT_FOUND\",\"message\":\"no character with id " + unknown +
                              " in this project\"}}\n");
  server::Reply nowhere = srv_.Do("GET", "/api/story/character-dialogues?projectPath=/nowhere&characterId=" + s.mara);
  EXPECT_EQ(nowhere.status, 404);
  EXPECT_EQ(nowhere.body, R"({"error":{"code":"NOT_FOUND","message":"missing info.json or manifest.json in /nowhere"}})"
                          "\n");
  // A folder that looks like a package but holds no committed story data.
  base::ScopedTempDir bare;
  // The folder passes the package check, so the failure comes from reading the dialogue: 500 here,
  // against 404 for /nowhere above.
  projects::testing::MakeFolder(bare.path(), "{}");
  server::Reply empty =
      srv_.Do("GET", "/api/story/character-dialogues?projectPath=" + custody::QueryEscape(bare.path()) +
                         "&characterId=" + s.mara);
  EXPECT_EQ(empty.status, 500);
  EXPECT_THAT(empty.body, HasSubstr("\"QUERY_FAILED\""));
}

TEST_F(StoryViewsTest, MentionsSection) {
  // How mentions group and order is the story-data layer's; here: the
  // answer's shape, the id as given, and the refusals.
  const std::string nobody = TestID("character_", 78);
  // The dashboard route is a prefix, so the slash before the query is accepted, unlike on the
  // graph route. An unknown character gives 200 and an empty list, where the dialogues view
  // answers 404.
  server::Reply none = srv_.Do("GET", "/api/dashboard/character-mentions/?" + q() + "&id=" + nobody);
  EXPECT_EQ(none.status, 200) << none.body;
  EXPECT_EQ(none.body, "{\"characterId\":\"" + nobody + "\",\"mentions\":[]}\n");
  server::Reply some = srv_.Do("GET", "/api/v1/dashboard/character-mentions?" + q() + "&id=" + pkg_->story().mara);
  EXPECT_EQ(some.status, 200) << some.body;
  EXPECT_THAT(some.body, StartsWith("{\"data\":{\"characterId\":\"" + pkg_->story().mara + "\",\"mentions\":["));

  const std::string bad = R"({"error":{"code":"INVALID_REQUEST","message":"id must be a character id"}})";
  // A missing id and a well-formed id of another kind get the same refusal, so the kind of the id
  // is checked and not just its presence.
  ExpectExchanges(
      srv_, {
                {"GET", ("/api/dashboard/character-mentions?" + q()).c_str(), 400, bad.c_str()},
                {"GET", ("/api/dashboard/character-mentions?" + q() + "&id=" + TestID("location_", 1)).c_str(), 400,
                 bad.c_str()},
                {"POST", ("/api/dashboard/character-mentions?" + q()).c_str(), 405,
                 R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use GET"}})"},
            });
  // A good id does not help without a usable project: no path is 400, a path that is no package
  // 404.
  EXPECT_EQ(srv_.Do("GET", "/api/dashboard/character-mentions?id=" + nobody).status, 400);
  EXPECT_EQ(srv_.Do("GET", "/api/dashboard/character-mentions?projectPath=/nowhere&id=" + nobody).status, 404);
}

}  // namespace
}  // namespace zarnud::api
