// The tool-backed and read-only story routes through the built daemon, over
// the sample screenplay imported by the built zarnu-tools: the prompt
// catalogue, alternatives, triggers, graph entities and the story graph run
// the tool (the real one, then the keyed stand-in in its place), and a
// character's lines, its mentions and the package's media are read by the
// daemon itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "base/fileio.h"
#include "base/utf8.h"
#include "custody/url.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/story/json_value.h"
#include "tolqprotocol/story/story_index.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/daemontest/daemon_testing.h"
#include "zarnud/internal/query/fake_tools_testing.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

namespace zarnud::api {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using tolq::JsonValue;

// Tests share one imported package, so a test that writes to it must leave it as the others expect
// to find it. Each test starts a daemon of its own over that package.
class ToolRoutesTest : public testing::Test {
 protected:
  // The directory is stored in packages_ before the import, so TearDownTestSuite frees it even
  // when the import fails. In that case the assertion returns early and sample_ stays empty.
  static void SetUpTestSuite() {
    tolqdatatest::BindTypes();
    packages_ = new base::ScopedTempDir();
    base::Result<std::string> root = tolqdatatest::ImportSample(packages_->path());
    ASSERT_TRUE(root.ok()) << root.error().message();
    sample_ = *root;
  }
  static void TearDownTestSuite() {
    delete packages_;
    packages_ = nullptr;
  }
  // Stops a test before its body when the import left no path, rather than letting it query an
  // empty projectPath.
  void SetUp() override { ASSERT_FALSE(sample_.empty()); }

  static std::string q() { return "projectPath=" + custody::QueryEscape(sample_); }

  static base::ScopedTempDir* packages_;
  static std::string sample_;
};

base::ScopedTempDir* ToolRoutesTest::packages_ = nullptr;
std::string ToolRoutesTest::sample_;

TEST_F(ToolRoutesTest, TheRealTool) {
  daemontest::Daemon d;
  ASSERT_TRUE(d.Start());

  // Running the tool directly under the daemon's own home gives the reference output for the
  // route. The exit code is asserted first because the output of a failed run would be no
  // reference.
  base::ChildRun list = RunBuiltTool(d.home(), {"catalog", "list"});
  ASSERT_EQ(list.code, 0);
  server::Reply prompts = d.Do("GET", "/api/catalog/prompts");
  EXPECT_EQ(prompts.status, 200);
  EXPECT_EQ(prompts.body, base::TrimWhiteSpace(list.out)) << "relayed unchanged";
  server::Reply v1 = d.Do("GET", "/api/v1/catalog/prompts");
  EXPECT_THAT(v1.body, StartsWith(R"({"data":{"artifacts":[{)"));
  // The v1 answer wraps the document in "data", so the two are compared by their number of
  // artifacts and not byte by byte.
  EXPECT_EQ(ParseJSON(v1.body).object["data"].object["artifacts"].array.size(),
            ParseJSON(prompts.body).object["artifacts"].array.size());

  // The parameter is spelled project_path here and projectPath in q(), so this request covers the
  // second spelling.
  server::Reply alternatives = d.Do("GET", "/api/story/alternatives?project_path=" + custody::QueryEscape(sample_));
  EXPECT_EQ(alternatives.status, 200) << alternatives.body;
  EXPECT_EQ(ParseJSON(alternatives.body).object["alternatives"].kind, JsonValue::Kind::kArray);
  server::Reply stale = d.Do("GET", "/api/story/triggers/stale?" + q());
  EXPECT_EQ(stale.status, 200) << stale.body;

  // Graph entities: the tool creates, changes and deletes a character;
  // its refusal of a scene is the answer.
  const std::string at = R"({"projectPath":")" + sample_ + R"(","entityType":)";
  // The prefix at ends right after "entityType":, so each request appends the type's value, its
  // remaining fields and the closing brace.
  server::Reply made = d.Do("POST", "/api/entities/create", at + R"("character","data":{"name":"Wren Test"}})");
  // Fatal, because the id read from this answer goes into the update and the delete below.
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string id = ParseJSON(made.body).object["id"].string;
  ASSERT_THAT(id, StartsWith("character_")) << made.body;
  server::Reply changed = d.Do("PUT", "/api/entities/update",
                               at + R"("character","entityId":")" + id + R"(","data":{"aliases":["Wrenny"]}})");
  EXPECT_EQ(changed.status, 200) << changed.body;
  EXPECT_THAT(changed.body, HasSubstr("Wrenny"));
  // Besides checking the exact answer, this takes the new character out of the shared package
  // again, so that it is not among the characters the next test walks through.
  EXPECT_EQ(d.Do("DELETE", "/api/entities/delete", at + R"("character","entityId":")" + id + "\"}").body,
            "{\"ok\":true,\"deleted\":true,\"id\":\"" + id + "\"}\n");
  server::Reply scene = d.Do("POST", "/api/entities/create", at + R"("scene","data":{"name":"X"}})");
  EXPECT_EQ(scene.status, 500);
  EXPECT_THAT(scene.body, StartsWith(R"({"error":{"code":"WRITE_FAILED","message":"query failed: )"));

  // The story graph is the tool's document byte for byte, or the version
  // skew answer from a tool without the command.
  base::ChildRun graph = RunBuiltTool(d.home(), {"relationships", "graph", sample_, "--json"});
  server::Reply g = d.Do("GET", "/api/story/graph?" + q());
  // The direct run decides which answer is due, so the test holds for a tool with the command and
  // for one without it.
  if (graph.code == 0) {
    EXPECT_EQ(g.status, 200);
    EXPECT_EQ(g.body, base::TrimWhiteSpace(graph.out));
  } else {
    EXPECT_EQ(g.status, 501) << g.body;
    EXPECT_THAT(g.body, HasSubstr("TOOLS_VERSION_SKEW"));
  }

  EXPECT_EQ(d.Do("GET", "/api/audio/assets?" + q()).body, "{\"recordings\":[]}\n");
  EXPECT_EQ(d.Do("GET", "/api/v1/visual/assets?" + q()).body, "{\"data\":{\"subjects\":[]},\"ok\":true}\n");
}

// Checks the daemon's readers against each other: the line count on a dashboard row must equal the
// number of lines listed for that character, and the scenes of those lines must follow the order
// in story.json.
TEST_F(ToolRoutesTest, CharacterViewsOfTheSample) {
  daemontest::Daemon d;
  ASSERT_TRUE(d.Start());
  tolq::StoryIndex index;
  base::Result<std::string> story = base::ReadFile(sample_ + "/story/story.json");
  ASSERT_TRUE(story.ok());
  ASSERT_FALSE(jsonx::Unmarshal(*story, &index));

  JsonValue rows = ParseJSON(d.Do("GET", "/api/dashboard/characters?" + q()).body);
  // The rows may come as a bare array or under "characters". Both branches name a vector inside
  // rows, so the reference is valid as long as rows is.
  const std::vector<JsonValue>& characters =
      rows.kind == JsonValue::Kind::kArray ? rows.array : rows.object["characters"].array;
  ASSERT_FALSE(characters.empty());
  int checked = 0;
  for (const JsonValue& c : characters) {
    JsonValue row = c;
    const std::string id = row.object["id"].string;
    server::Reply r = d.Do("GET", "/api/story/character-dialogues?" + q() + "&characterId=" + id);
    ASSERT_EQ(r.status, 200) << r.body;
    JsonValue lines = ParseJSON(r.body);
    EXPECT_EQ(static_cast<double>(lines.array.size()), row.object["dialogue_lines"].number) << id;
    // Story order: the scenes never step back in the index.
    size_t at = 0;
    for (JsonValue& line : lines.array) {
      EXPECT_EQ(line.object["character_id"].string, id);
      auto scene = std::find(index.scenes.begin(), index.scenes.end(), line.object["scene_id"].string);
      // Must be fatal: for a scene missing from the index, the subtraction below would give the
      // index's size as its position.
      ASSERT_NE(scene, index.scenes.end());
      // Equal positions pass, since a character may have several lines in one scene: positions 0,
      // 2, 2, 5 are in order, while 2 followed by 1 fails.
      EXPECT_GE(static_cast<size_t>(scene - index.scenes.begin()), at) << id;
      at = scene - index.scenes.begin();
    }
    server::Reply m = d.Do("GET", "/api/dashboard/character-mentions?" + q() + "&id=" + id);
    EXPECT_EQ(m.status, 200) << m.body;
    EXPECT_EQ(ParseJSON(m.body).object["characterId"].string, id);
    // Counts characters with at least one line, not the lines. Without the final check, a sample
    // in which nobody speaks would pass the loops above.
    checked += lines.array.empty() ? 0 : 1;
  }
  EXPECT_GT(checked, 0) << "some character of the sample speaks";
}

TEST_F(ToolRoutesTest, TheStandInInItsPlace) {
  querytest::FakeTool fake(FAKE_TOOLS_BINARY);
  daemontest::DaemonOptions options;
  // The environment has to be in the options before the daemon is built from them.
  options.env = fake.DaemonEnv();
  daemontest::Daemon d(options);
  ASSERT_TRUE(d.Start());
  // Forgets the runs recorded while the daemon started, so that the list compared at the end
  // begins with the first request below.
  fake.ClearRuns();

  // The key holds only the leading words of the command; the prompt id from the URL follows them
  // as a further argument, as the expected runs show.
  fake.Answer("catalog versions", R"({"versions":["1.0.0"]})");
  EXPECT_EQ(d.Do("GET", "/api/v1/catalog/prompts/scene-analysis-nth/versions").body,
            "{\"data\":{\"versions\":[\"1.0.0\"]},\"ok\":true}\n");
  fake.Answer("tolq alternative create", R"({"name":"b"})");
  server::Reply created = d.Do("POST", "/api/story/alternatives", R"({"projectPath":")" + sample_ + R"(","name":"b"})");
  EXPECT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(created.body, R"({"name":"b"})");
  // An exit code of 1 with this message must turn into 501, which the real tool shows only when it
  // lacks the command.
  fake.Answer("relationships graph", "", "unknown subcommand \"relationships\"", 1);
  EXPECT_EQ(d.Do("GET", "/api/story/graph?" + q()).status, 501);

  // A package without takes names no voice: no "voice get" runs.
  EXPECT_EQ(d.Do("GET", "/api/audio/assets?" + q()).body, "{\"recordings\":[]}\n");
  std::vector<query::Args> runs;
  for (const querytest::FakeRun& r : fake.Runs()) {
    // Version probes are left out of the comparison. A run without arguments is kept, and would
    // fail it.
    if (r.args.empty() || r.args[0] != "--version") runs.push_back(r.args);
  }
  // Compares the whole list in order, so an extra run, such as one caused by the audio request,
  // fails the test as surely as a missing one.
  EXPECT_EQ(runs, (std::vector<query::Args>{{"catalog", "versions", "scene-analysis-nth"},
                                            {"tolq", "alternative", "create", sample_, "--name", "b"},
                                            {"relationships", "graph", sample_, "--json"}}));
}

}  // namespace
}  // namespace zarnud::api
