// Analysis nodes and edges in the story graph.
#include "zarnu-tools/code/src/bot/graphsave.h"

#include <gtest/gtest.h>

#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/bot/analysis_testing.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/common/logging/capture_testing.h"
#include "zarnu-tools/code/src/common/logging/logger.h"

namespace tools::bot {
namespace {

using graph::storage::EdgeFilter;
using graph::storage::NodeFilter;

// The filter sets only the type, so nodes of all stories are returned. The cross-story counts
// further down depend on that.
std::vector<graph::storage::Node> nodesOf(graph::storage::Storage& s, const std::string& type) {
  NodeFilter f;
  f.type = type;
  return s.ListNodes(base::Background(), f)->nodes;
}

// Filters by edge type alone; the tests then check the end points and metadata of what comes back.
std::vector<graph::storage::Edge> edgesOf(graph::storage::Storage& s, const std::string& type) {
  EdgeFilter f;
  f.type = type;
  return s.ListEdges(base::Background(), f)->edges;
}

// Builds an analysis of the same entity, scene_1, each time, so that two saves differ only in
// story id and full JSON. The time is 1710000000.5 s after the epoch at an offset of 3600 s, which
// the stored node shows as 2024-03-09T17:00:00+01:00, without the half second.
SceneAnalysis scene(const std::string& story, const std::string& full = "") {
  SceneAnalysis a;
  a.scene_id = "scene_1";
  a.scene_index = 2;
  a.story_id = story;
  a.mood = "tense";
  a.key_moments = {"k1"};
  a.created_at.time = base::WithOffset(base::FromUnixMillis(1710000000500), 3600);
  a.full_analysis_json.text = full;
  return a;
}

TEST(GraphSaveTest, SceneNodeDataAndSupersededAnalyses) {
  ShufflingStorage storage;
  // The scene node has to exist before the save, because the edge to it cannot be created
  // otherwise.
  PutNode(storage, "scene_1", "Scene", "s", R"({"index":2})");
  // The 3 among the themes and the 2 among the plot beats are there to be dropped: the expected
  // data below keeps only "loss" and "b1", "b2".
  SceneAnalysis a = scene("s", R"({"title":"T","narrative":{"themes":["loss",3],"plot_beats":["b1",2,"b2"]}})");
  a.provider = "mock";
  a.model = "m";
  ASSERT_FALSE(SaveSceneAnalysis(base::Background(), storage, a, "analysis_first"));
  std::vector<graph::storage::Node> nodes = nodesOf(storage, "SceneAnalysis");
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].id, "analysis_first");
  EXPECT_EQ(nodes[0].story_id, "s");
  EXPECT_EQ(
      nodes[0].data.text,
      R"({"confidence":0.95,"key_moments":["k1"],"llm_model":"m","model":"m","mood":"tense","pacing":"","plot_points":["b1","b2"],"provider":"mock","scene_id":"scene_1","scene_index":2,"summary":"","theme":"","themes":["loss"],"timestamp":"2024-03-09T17:00:00+01:00","title":"T","turning_point":false})");

  // A second save of the scene leaves only the new node and its edge.
  ASSERT_FALSE(SaveSceneAnalysis(base::Background(), storage, scene("s")));
  // This save passed no id and no full analysis JSON, so the checks that follow cover the
  // generated id and the fallback values.
  nodes = nodesOf(storage, "SceneAnalysis");
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_NE(nodes[0].id, "analysis_first");
  EXPECT_EQ(nodes[0].id.rfind("analysis_", 0), 0u);
  // An empty provider leaves its member out of the data altogether, while other empty texts such
  // as "summary" are stored as "".
  EXPECT_EQ(nodes[0].data.text.find("provider"), std::string::npos);
  // Without plot beats from a full analysis, the key moments stand in for the plot points. In the
  // first save the beats b1 and b2 were used although k1 was set as well.
  EXPECT_NE(nodes[0].data.text.find(R"("plot_points":["k1"])"), std::string::npos);
  std::vector<graph::storage::Edge> edges = edgesOf(storage, "ANALYZED_SCENE");
  // One edge after two saves shows that the edge of the removed analysis node went away with it.
  ASSERT_EQ(edges.size(), 1u);
  EXPECT_EQ(edges[0].from_id, nodes[0].id);
  EXPECT_EQ(edges[0].to_id, "scene_1");
  EXPECT_EQ(edges[0].metadata.text, "{}");
  EXPECT_EQ(edges[0].id.rfind("edge_", 0), 0u);

  // Another story's analysis of the same scene is left alone; an empty story id removes across stories.
  ASSERT_FALSE(SaveSceneAnalysis(base::Background(), storage, scene("t")));
  // One node each for stories "s" and "t".
  EXPECT_EQ(nodesOf(storage, "SceneAnalysis").size(), 2u);
  ASSERT_FALSE(SaveSceneAnalysis(base::Background(), storage, scene("")));
  // Both earlier nodes are removed and the new one is added, so the count goes from 2 to 1.
  EXPECT_EQ(nodesOf(storage, "SceneAnalysis").size(), 1u);
}

// The storage is left empty here, so there is no scene_1 for the edge to point to.
TEST(GraphSaveTest, AnEntityMissingFromTheGraphFailsAtTheEdge) {
  ShufflingStorage storage;
  base::Error err = SaveSceneAnalysis(base::Background(), storage, scene("s"));
  EXPECT_EQ(errors::CodeOf(err), errors::kCodeRecordsNotWritten);
  EXPECT_EQ(err.message().rfind("failed to create analysis edge: ", 0), 0u);
  // The node is written before the edge and is not rolled back, so it stays in the graph although
  // the save reported an error.
  EXPECT_EQ(nodesOf(storage, "SceneAnalysis").size(), 1u);
}

TEST(GraphSaveTest, CharacterAndLocationSavesAddNodes) {
  ShufflingStorage storage;
  PutNode(storage, "character_a", "Character", "", R"({"name":"Anna"})");
  PutNode(storage, "character_b", "Character", "", R"({"name":"Bob"})");
  PutNode(storage, "location_1", "Location", "", R"({"name":"Hall"})");
  CharacterAnalysis c;
  c.character_id = "character_a";
  c.name = "Anna";
  // Three outcomes: Bob resolves to a stored node and gets an edge, the ghost carries an id that
  // has no node, and Cy is ambiguous with no id, so no edge is tried for him.
  c.relationships = {{"Bob", "character_b", "resolved", {}, "sibling", "", "", ""},
                     {"Ghost", "character_ghost", "resolved", {}, "haunts", "", "", ""},
                     {"Cy", "", "ambiguous", {"character_x", "character_y"}, "friend", "", "", ""}};
  auto log = std::make_shared<logging::CaptureWriter>();
  // Only warnings and above reach the capture, in logfmt, so the exact text of a line can be
  // compared. The default logger is shared state and is set back to standard error after the two
  // saves.
  logging::ConfigureDefault(log, "warn", "logfmt", "", false, false);
  ASSERT_FALSE(SaveCharacterAnalysis(base::Background(), storage, c));
  ASSERT_FALSE(SaveCharacterAnalysis(base::Background(), storage, c));
  logging::ConfigureDefault(logging::Stderr(), "info", "text", "", true, false);
  // Unlike a scene save, a character save does not remove earlier analyses, so two saves leave two
  // nodes and two edges.
  EXPECT_EQ(nodesOf(storage, "CharacterAnalysis").size(), 2u);
  EXPECT_EQ(edgesOf(storage, "ANALYZED_CHARACTER").size(), 2u);
  std::vector<graph::storage::Edge> rel = edgesOf(storage, "CHARACTER_RELATIONSHIP");
  // One sibling edge per save; repeated saves do not merge relationship edges either.
  ASSERT_EQ(rel.size(), 2u);
  EXPECT_EQ(rel[0].metadata.text, R"({"relationship_type":"sibling","source":"llm_analysis"})");
  // One warning per save, both for the ghost. The failed relationship edge is only logged and the
  // save still succeeds, and the ambiguous entry adds no warning.
  ASSERT_EQ(log->Writes().size(), 2u);
  EXPECT_EQ(log->Writes()[0].rfind(
                "level=warn msg=\"could not create relationship edge\" from=character_a to=character_ghost "
                "error=\"createRelationshipEdge: ",
                0),
            0u)
      << log->Writes()[0];
  std::string data = nodesOf(storage, "CharacterAnalysis")[0].data.text;
  // The fixture sets no more than id, name and relationships, so this is the text stored when the
  // analysis gives no role.
  EXPECT_NE(data.find(R"("narrative_role":"character development analysis")"), std::string::npos);
  EXPECT_EQ(data.find("llm_model"), std::string::npos);

  LocationAnalysis l;
  l.location_id = "location_1";
  l.significance = "refuge";
  l.model = "m";
  ASSERT_FALSE(SaveLocationAnalysis(base::Background(), storage, l));
  std::string ldata = nodesOf(storage, "LocationAnalysis")[0].data.text;
  // The significance of the location is stored under the member name "dramatic_function".
  EXPECT_NE(ldata.find(R"("dramatic_function":"refuge")"), std::string::npos);
  EXPECT_NE(ldata.find(R"("llm_model":"m")"), std::string::npos);
  EXPECT_EQ(ldata.find("provider"), std::string::npos);
}

}  // namespace
}  // namespace tools::bot
