/*
 * Runs QueryEngine over one small in-memory graph and compares the marshalled results with exact
 * JSON text, so key order, list order and empty lists are checked along with the values. The
 * fixture stores its nodes at once but stages its edges in a transaction, which engine() commits,
 * so each test calls engine() before it queries. The graph includes edges without metadata, an
 * edge to a scene that has no node and a scene whose data does not decode, which show what the
 * queries leave out and what they still count.
 */
#include "zarnu-tools/code/src/graph/query.h"

#include <gtest/gtest.h>

#include <string>

#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/graph/fixture_testing.h"
#include "zarnu-tools/code/src/graph/storage/memory.h"
#include "zarnu-tools/code/src/graph/storage/node_error.h"

namespace tools::graph {
namespace {

using storage::Edge;
using storage::MemoryStorage;
using storage::Node;

const base::Context ctx;
// Both stamps are the same fixed time, which the expected texts rely on; the store is given
// FixedClock() for this reason.
constexpr char kStamp[] = R"("created_at":"2025-01-02T03:04:05Z","updated_at":"2025-01-02T03:04:05Z")";

// The JSON of a stored node, as the results embed it.
std::string nodeJSON(const std::string& id, const std::string& type, const std::string& data) {
  // data is pasted in unchanged, so a caller passes the same text the node was stored with.
  return R"({"id":")" + id + R"(","type":")" + type + R"(","story_id":"story_1","data":)" + data + "," + kStamp + "}";
}

// A small graph: scenes 1 and 2 set at location A, scene 3 at B, scene 4
// nowhere and empty; location C has no scenes; Anna appears in 1, 2 and 3,
// Ben in 1 (speaking) and 2 (silent), Cara in a scene that has no node.
class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    node("story_1", "Story", R"({"title":"T","medium":"screenplay"})");
    node("scene_1", "Scene", R"({"index":1,"slugline":"INT. A - DAY"})");
    node("scene_2", "Scene", R"({"index":2,"slugline":"INT. A - NIGHT"})");
    node("scene_3", "Scene", R"({"index":3,"slugline":"EXT. B - DAY"})");
    node("scene_4", "Scene", R"({"index":4,"slugline":"INT. VOID"})");
    node("location_a", "Location", R"({"name":"A","scene_count":2})");
    node("location_b", "Location", R"({"name":"B","scene_count":1})");
    node("location_c", "Location", R"({"name":"C","scene_count":0})");
    node("character_anna", "Character", R"({"name":"ANNA","source":"parser"})");
    node("character_ben", "Character", R"({"name":"BEN","source":"parser"})");
    node("character_cara", "Character", R"({"name":"CARA","source":"llm"})");
    node("sa01", "SceneAnalysis", R"({"scene_id":"scene_1"})");
    // index is a string here, so the data does not decode as SceneData although the node exists
    // and has type Scene. Edges e14 and e15 tie it to Anna and to location A.
    node("scene_bad", "Scene", R"({"index":"not a number"})");
    const char* speaking = R"({"is_speaking":true})";
    const char* silent = R"({"is_speaking":false})";
    edge("e01", "APPEARS_IN", "character_anna", "scene_1", speaking);
    edge("e02", "APPEARS_IN", "character_ben", "scene_1", speaking);
    edge("e03", "APPEARS_IN", "character_anna", "scene_2", speaking);
    edge("e04", "APPEARS_IN", "character_ben", "scene_2", silent);
    edge("e05", "APPEARS_IN", "character_anna", "scene_3", "");
    edge("e06", "APPEARS_IN", "character_cara", "scene_gone", speaking);
    edge("e07", "SET_IN", "scene_1", "location_a", R"({"time_of_day":"DAY"})");
    edge("e08", "SET_IN", "scene_2", "location_a", "{}");
    edge("e09", "SET_IN", "scene_3", "location_b", "{}");
    edge("e10", "CO_OCCURS_WITH", "character_anna", "character_ben",
         R"({"frequency":2,"scenes":["scene_1","scene_2"]})");
    // Points at Anna and has no metadata, so seen from either end it falls back to frequency 1 and
    // no scenes.
    edge("e11", "CO_OCCURS_WITH", "character_cara", "character_anna", "");
    // A second link between Anna and Ben, in the other direction and with another frequency. Asked
    // about Anna, e10 is outgoing and met first, so the 5 must not show up in her result.
    edge("e12", "CO_OCCURS_WITH", "character_ben", "character_anna", R"({"frequency":5,"scenes":[]})");
    edge("e13", "HAS_SCENE", "story_1", "scene_1", "");
    edge("e14", "APPEARS_IN", "character_anna", "scene_bad", speaking);
    edge("e15", "SET_IN", "scene_bad", "location_a", "{}");
  }

  void node(const std::string& id, const std::string& type, const std::string& data) {
    Node n;
    n.id = id;
    n.type = type;
    n.story_id = "story_1";
    n.data.text = data;
    // CreateNode gives an error that tests true on failure, so false means the node was stored. A
    // failed ASSERT leaves this helper but not SetUp, which goes on with the next node.
    ASSERT_FALSE(store_.CreateNode(ctx, n));
  }

  void edge(const std::string& id, const std::string& type, const std::string& from, const std::string& to,
            const std::string& metadata) {
    Edge e;
    e.id = id;
    e.type = type;
    e.from_id = from;
    e.to_id = to;
    e.story_id = "story_1";
    e.metadata.text = metadata;
    storage::Transaction& tx = *tx_;
    ASSERT_FALSE(tx.CreateEdge(ctx, e));  // staged: endpoints may be missing
  }

  // Commits the staged edges and gives an engine over the store. Edges must be added before the
  // first call, since tx_ is empty afterwards and edge() dereferences it. A further call skips the
  // commit.
  QueryEngine engine() {
    if (tx_) {
      EXPECT_FALSE(tx_->Commit());
      tx_.reset();
    }
    return NewQueryEngine(store_);
  }

  // store_ has to be declared before tx_: members are initialised in order of declaration, and tx_
  // is begun on store_. Destruction runs the other way round, so an open transaction goes before
  // its store.
  MemoryStorage store_{FixedClock()};
  std::unique_ptr<storage::Transaction> tx_ = std::move(*store_.BeginTx(ctx));
};

TEST_F(QueryTest, SceneContext) {
  QueryEngine q = engine();
  base::Result<SceneContext> one = q.QuerySceneContext(ctx, "scene_1");
  ASSERT_TRUE(one.ok()) << one.error().message();
  EXPECT_EQ(*jsonx::Marshal(*one), R"({"scene":)" +
                                       nodeJSON("scene_1", "Scene", R"({"index":1,"slugline":"INT. A - DAY"})") +
                                       R"(,"characters":[{"id":"character_anna","name":"ANNA","is_speaking":true},)"
                                       R"({"id":"character_ben","name":"BEN","is_speaking":true}],"location":)" +
                                       nodeJSON("location_a", "Location", R"({"name":"A","scene_count":2})") + "}");

  // Scene 4 has no edges, so the characters are written as [] and the location key is missing.
  base::Result<SceneContext> empty = q.QuerySceneContext(ctx, "scene_4");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(
      *jsonx::Marshal(*empty),
      R"({"scene":)" + nodeJSON("scene_4", "Scene", R"({"index":4,"slugline":"INT. VOID"})") + R"(,"characters":[]})");

  base::Result<SceneContext> location = q.QuerySceneContext(ctx, "location_a");
  ASSERT_FALSE(location.ok());
  EXPECT_EQ(location.error().message(), "node is not a scene");
  // The error must be the NodeError itself, with its code readable, and have no causes, which
  // shows that the query did not wrap it.
  const auto* ne = base::As<storage::NodeError>(location.error());
  ASSERT_NE(ne, nullptr);
  EXPECT_EQ(ne->code, 2015);
  EXPECT_TRUE(location.error().causes().empty());

  base::Result<SceneContext> unknown = q.QuerySceneContext(ctx, "scene_9");
  ASSERT_FALSE(unknown.ok());
  // A failed lookup, in contrast, carries the name of the query in front of the store's own
  // message.
  EXPECT_EQ(unknown.error().message(), "QuerySceneContext: [VALIDATION_ERROR] node not found");
}

TEST_F(QueryTest, CharacterContext) {
  QueryEngine q = engine();
  // Location A gets frequency 3 from scene_1, scene_2 and scene_bad, while the scenes list has
  // just the first two of these. Ben's entry comes from e10 with frequency 2, and Cara's from e11,
  // an incoming edge, with the fallback of 1.
  base::Result<CharacterContext> anna = q.QueryCharacterContext(ctx, "character_anna");
  ASSERT_TRUE(anna.ok()) << anna.error().message();
  // Scene 3's edge has no metadata (not speaking); the scene whose data does
  // not decode is left out, while its location still counts.
  EXPECT_EQ(*jsonx::Marshal(*anna),
            R"({"character":)" + nodeJSON("character_anna", "Character", R"({"name":"ANNA","source":"parser"})") +
                R"(,"scenes":[{"id":"scene_1","slugline":"INT. A - DAY","is_speaking":true},)"
                R"({"id":"scene_2","slugline":"INT. A - NIGHT","is_speaking":true},)"
                R"({"id":"scene_3","slugline":"EXT. B - DAY","is_speaking":false}],)"
                R"("locations":[{"id":"location_a","name":"A","frequency":3},)"
                R"({"id":"location_b","name":"B","frequency":1}],)"
                R"("co_occurrences":[{"id":"character_ben","name":"BEN","frequency":2,"scenes":["scene_1","scene_2"]},)"
                R"({"id":"character_cara","name":"CARA","frequency":1,"scenes":[]}]})");

  // Cara's only scene has no node: no scene and no location for it.
  base::Result<CharacterContext> cara = q.QueryCharacterContext(ctx, "character_cara");
  // Her one co-occurrence is e11 again, this time met as an outgoing edge, and it gives the same
  // fallback of 1 with no scenes.
  ASSERT_TRUE(cara.ok());
  EXPECT_EQ(*jsonx::Marshal(*cara),
            R"({"character":)" + nodeJSON("character_cara", "Character", R"({"name":"CARA","source":"llm"})") +
                R"(,"scenes":[],"locations":[],)"
                R"("co_occurrences":[{"id":"character_anna","name":"ANNA","frequency":1,"scenes":[]}]})");

  // The node exists but has another type, so the bare message is expected; the unknown id below
  // gets the prefixed one.
  EXPECT_EQ(q.QueryCharacterContext(ctx, "scene_1").error().message(), "node is not a character");
  EXPECT_EQ(q.QueryCharacterContext(ctx, "character_zed").error().message(),
            "QueryCharacterContext: [VALIDATION_ERROR] node not found");
}

TEST_F(QueryTest, LocationContext) {
  QueryEngine q = engine();
  // scene_bad is set here too but does not decode, so its characters are not gathered and Anna
  // gets 2, not the 3 seen from her side. Ben is speaking in scene_1 and silent in scene_2, which
  // gives true for the location as a whole.
  base::Result<LocationContext> a = q.QueryLocationContext(ctx, "location_a");
  ASSERT_TRUE(a.ok()) << a.error().message();
  EXPECT_EQ(
      *jsonx::Marshal(*a),
      R"({"location":)" + nodeJSON("location_a", "Location", R"({"name":"A","scene_count":2})") +
          R"(,"scenes":[{"id":"scene_1","slugline":"INT. A - DAY"},{"id":"scene_2","slugline":"INT. A - NIGHT"}],)"
          R"("characters":[{"id":"character_anna","name":"ANNA","frequency":2,"scenes":["scene_1","scene_2"],)"
          R"("is_speaking":true},{"id":"character_ben","name":"BEN","frequency":2,)"
          R"("scenes":["scene_1","scene_2"],"is_speaking":true}]})");

  // A location without scenes is a normal answer with two empty lists, not an error.
  base::Result<LocationContext> c = q.QueryLocationContext(ctx, "location_c");
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(*jsonx::Marshal(*c), R"({"location":)" +
                                     nodeJSON("location_c", "Location", R"({"name":"C","scene_count":0})") +
                                     R"(,"scenes":[],"characters":[]})");

  EXPECT_EQ(q.QueryLocationContext(ctx, "character_ben").error().message(), "node is not a location");
  EXPECT_EQ(q.QueryLocationContext(ctx, "location_z").error().message(),
            "QueryLocationContext: [VALIDATION_ERROR] node not found");
}

TEST_F(QueryTest, EntitiesAndRelationships) {
  QueryEngine q = engine();
  // The fixture gives source inside the data alone, so this match shows that the filter looks
  // there. Anna and Ben have "parser" and drop out.
  base::Result<storage::NodeQuery> llm =
      q.QueryEntities(ctx, std::string("Character"), std::string("llm"), std::nullopt);
  ASSERT_TRUE(llm.ok());
  EXPECT_EQ(*jsonx::Marshal(*llm), R"({"nodes":[)" +
                                       nodeJSON("character_cara", "Character", R"({"name":"CARA","source":"llm"})") +
                                       R"(],"total":1})");

  base::Result<storage::NodeQuery> all = q.QueryEntities(ctx, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(all.ok());
  // One story, five scenes counting scene_bad, three locations, three characters and one analysis
  // make 13.
  EXPECT_EQ(all->total, 13);
  EXPECT_EQ(all->nodes.size(), 13u);
  bool has_analysis = false;
  for (const Node& n : all->nodes) has_analysis = has_analysis || n.type == "SceneAnalysis";
  EXPECT_TRUE(has_analysis);

  // A type with no nodes gives an empty list and total 0 instead of a failure.
  base::Result<storage::NodeQuery> none = q.QueryEntities(ctx, std::string("Beat"), std::nullopt, std::nullopt);
  EXPECT_EQ(*jsonx::Marshal(*none), R"({"nodes":[],"total":0})");

  base::Result<storage::EdgeQuery> from =
      q.QueryRelationships(ctx, std::nullopt, std::string("character_anna"), std::nullopt, std::nullopt);
  ASSERT_TRUE(from.ok());
  std::vector<std::string> ids;
  for (const Edge& e : from->edges) ids.push_back(e.id + " " + e.type);
  // The order is the one in which the edges were stored. e11 and e12 are missing because Anna is
  // their to_id, not their from_id.
  EXPECT_EQ(ids, (std::vector<std::string>{"e01 APPEARS_IN", "e03 APPEARS_IN", "e05 APPEARS_IN", "e10 CO_OCCURS_WITH",
                                           "e14 APPEARS_IN"}));
  // Conditions are combined: of the four SET_IN edges, e07, e08 and e15 lead to location A, so e09
  // alone is left.
  base::Result<storage::EdgeQuery> set_in =
      q.QueryRelationships(ctx, std::string("SET_IN"), std::nullopt, std::string("location_b"), std::string("story_1"));
  ASSERT_TRUE(set_in.ok());
  EXPECT_EQ(*jsonx::Marshal(*set_in),
            R"({"edges":[{"id":"e09","type":"SET_IN","from_id":"scene_3","to_id":"location_b","story_id":"story_1",)"
            R"("metadata":{},)" +
                std::string(kStamp) + R"(}],"total":1})");
  base::Result<storage::EdgeQuery> nothing =
      q.QueryRelationships(ctx, std::string("HAS_BEAT"), std::nullopt, std::nullopt, std::nullopt);
  // As with nodes, no match is written as [] and total 0.
  EXPECT_EQ(*jsonx::Marshal(*nothing), R"({"edges":[],"total":0})");
}

}  // namespace
}  // namespace tools::graph
