/*
 * Runs the node and edge validators over tables of records and compares each outcome in full. A
 * helper builds a valid node or edge, a row alters it, and expectOutcome checks either that no
 * error came back or that code, name, message and context texts match. The texts are compared
 * literally, so rewording a message in the validators means changing it here as well. A last test
 * sets the variants without the size step against the full ones on oversized payloads.
 */
#include "zarnu-tools/code/src/graph/storage/validate.h"

#include <gtest/gtest.h>

#include <string>

#include "zarnu-tools/code/src/common/errors.h"

namespace tools::graph::storage {
namespace {

// 26 characters, the length wanted after a prefix; the rows with 25 and 27 characters drop or add
// one at its end.
constexpr char kULID[] = "01ARYZ6S41TSV4RRFFQ69G5FAV";

// Adds no separator, so the prefix must bring its own underscore; id("sa") relies on this to make
// a 28-character id without one.
std::string id(std::string prefix) { return prefix + kULID; }

// A JSON string value of exactly n bytes.
std::string jsonOfSize(size_t n) { return "\"" + std::string(n - 2, 'a') + "\""; }

// The story id is well formed and the default data is an empty JSON object. Type and id are passed
// separately so that a row can make them disagree.
Node node(std::string type, std::string node_id, std::string data = "{}") {
  Node n;
  n.id = std::move(node_id);
  n.type = std::move(type);
  n.story_id = id("story_");
  n.data.text = std::move(data);
  return n;
}

// Passes ValidateEdge as it stands, with metadata left empty. The times stay unset, since no
// validator reads them.
Edge edge() {
  Edge e;
  e.id = id("edge_");
  e.type = "APPEARS_IN";
  e.from_id = id("character_");
  e.to_id = id("scene_");
  e.story_id = id("story_");
  return e;
}

// What a refusal must say; code 0 means the record passes.
struct Want {
  // Zero is the default, so a row that ends in {} expects the record to be accepted.
  int code = 0;
  std::string message;
  std::string field;
  std::string value;
  std::string expected;
  std::string suggestion;
};

void expectOutcome(const base::Error& err, const Want& want, const std::string& name) {
  // Puts the row's name into the failure output; the table loop would not show it otherwise.
  SCOPED_TRACE(name);
  if (want.code == 0) {
    EXPECT_FALSE(err) << err.message();
    return;
  }
  // ASSERT leaves this function only: a bad row ends its own checks before z is dereferenced, and
  // the loop goes on to the next row.
  ASSERT_TRUE(err);
  const common::ZarnuError* z = base::As<common::ZarnuError>(err);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->code, want.code);
  EXPECT_EQ(z->name, common::ErrorName(want.code));
  EXPECT_EQ(z->message, want.message);
  // The error's own message has the code's name in brackets before the text, while z->message
  // holds the bare text.
  EXPECT_EQ(err.message(), "[" + common::ErrorName(want.code) + "] " + want.message);
  ASSERT_TRUE(z->context.has_value());
  EXPECT_EQ(z->context->field, want.field);
  EXPECT_EQ(z->context->value, want.value);
  EXPECT_EQ(z->context->expected, want.expected);
  EXPECT_EQ(z->context->suggestion, want.suggestion);
}

const char kGenerate[] = "Use common.GenerateEntityID() to generate valid IDs";
// Repeats the list written out in the validator, so a new node type means changing both.
const char kNodeTypes[] = "Story, Scene, Character, Location, Beat, SceneAnalysis, or Object";

TEST(ValidateTest, NodeSteps) {
  Node empty_everything;
  // The codes are plain numbers rather than the named constants, so a changed constant shows up as
  // a failure. The ULID rows cover I, L, O and U, letters its alphabet leaves out, while other
  // lower-case letters are accepted. Where the type has no prefix, as in the SceneAnalysis row
  // with id sa, the expected text begins with a space because nothing stands before it.
  const struct {
    std::string name;
    Node node;
    Want want;
  } cases[] = {
      {"empty id whatever else",
       empty_everything,
       {2005, "node ID is required", "id", "", "", "Provide a valid ULID with appropriate prefix"}},
      {"scene with a story prefix",
       node("Scene", id("story_")),
       {2005, "node ID prefix does not match type", "id", id("story_"), "scene_...",
        "Use appropriate prefix for node type: Scene"}},
      {"lower-case ulid", node("Character", "character_01aryz6s41tsv4rrffq69g5fav"), {}},
      {"ulid with I",
       node("Character", "character_01ARYZ6S41TSV4RRFFQ69G5FAI"),
       {2005, "invalid ULID format", "id", "character_01ARYZ6S41TSV4RRFFQ69G5FAI",
        "character_ followed by 26-character ULID", kGenerate}},
      {"ulid with l",
       node("Character", "character_01ARYZ6S41TSV4RRFFQ69G5FAl"),
       {2005, "invalid ULID format", "id", "character_01ARYZ6S41TSV4RRFFQ69G5FAl",
        "character_ followed by 26-character ULID", kGenerate}},
      {"ulid with O",
       node("Character", "character_01ARYZ6S41TSV4RRFFQ69G5FAO"),
       {2005, "invalid ULID format", "id", "character_01ARYZ6S41TSV4RRFFQ69G5FAO",
        "character_ followed by 26-character ULID", kGenerate}},
      {"ulid with u",
       node("Character", "character_01ARYZ6S41TSV4RRFFQ69G5FAu"),
       {2005, "invalid ULID format", "id", "character_01ARYZ6S41TSV4RRFFQ69G5FAu",
        "character_ followed by 26-character ULID", kGenerate}},
      {"25 characters",
       node("Character", "character_01ARYZ6S41TSV4RRFFQ69G5FA"),
       {2005, "invalid ULID format", "id", "character_01ARYZ6S41TSV4RRFFQ69G5FA",
        "character_ followed by 26-character ULID", kGenerate}},
      {"27 characters",
       node("Character", id("character_") + "A"),
       {2005, "invalid ULID format", "id", id("character_") + "A", "character_ followed by 26-character ULID",
        kGenerate}},
      {"bare ulid scene analysis", node("SceneAnalysis", kULID, R"({"scene_id":"x"})"), {}},
      {"sa scene analysis",
       node("SceneAnalysis", id("sa")),
       {2005, "invalid ULID format", "id", id("sa"), " followed by 26-character ULID", kGenerate}},
      {"unknown type bare ulid",
       node("Plot", kULID),
       {6, "invalid node type", "type", "Plot", kNodeTypes, "Use one of the valid node types"}},
      {"unknown type other id",
       node("Plot", id("plot_")),
       {2005, "invalid ULID format", "id", id("plot_"), " followed by 26-character ULID", kGenerate}},
      {"beat", node("Beat", id("beat_")), {}},
      {"object", node("Object", id("object_")), {}},
      {"story", node("Story", id("story_")), {}},
      {"location", node("Location", id("location_")), {}},
      {"empty story id",
       [] {
         // The lambda is called on the spot, so the row holds a changed copy of a valid node;
         // node() has no parameter for the story id.
         Node n = node("Scene", id("scene_"));
         n.story_id.clear();
         return n;
       }(),
       {6, "story_id is required", "story_id", "", "", "Provide the parent story ID"}},
      {"story id of a scene",
       [] {
         Node n = node("Scene", id("scene_"));
         n.story_id = id("scene_");
         return n;
       }(),
       {6, "invalid story_id format", "story_id", id("scene_"), "story_ followed by 26-character ULID",
        "Use a valid story ID"}},
      {"empty data",
       node("Scene", id("scene_"), ""),
       {6, "data field is required", "data", "", "", "Provide node-specific data as JSON"}},
      {"open brace",
       node("Scene", id("scene_"), "{"),
       {6, "data field is not valid JSON", "data", "{", "", "Ensure data is valid JSON"}},
      {"repeated member",
       node("Scene", id("scene_"), R"({"a":1,"a":2})"),
       {6, "data field is not valid JSON", "data", R"({"a":1,"a":2})", "", "Ensure data is valid JSON"}},
      {"two values",
       node("Scene", id("scene_"), "{} {}"),
       {6, "data field is not valid JSON", "data", "{} {}", "", "Ensure data is valid JSON"}},
      {"invalid utf-8",
       node("Scene", id("scene_"), "\"\xff\""),
       {6, "data field is not valid JSON", "data", "\"\xff\"", "", "Ensure data is valid JSON"}},
      {"10240 bytes", node("Scene", id("scene_"), jsonOfSize(10240)), {}},
      {"10241 bytes",
       node("Scene", id("scene_"), jsonOfSize(10241)),
       {6, "data field exceeds 10KB limit", "data", "10241 bytes", "< 10240 bytes",
        "Reduce the size of the data field"}},
  };
  for (const auto& c : cases) expectOutcome(ValidateNode(c.node), c.want, c.name);
}

TEST(ValidateTest, EdgeSteps) {
  const char kTypes[] =
      "one of: HAS_SCENE, HAS_CHARACTER, HAS_LOCATION, APPEARS_IN, SET_IN, CO_OCCURS_WITH, HAS_BEAT, "
      "ANALYSIS_INFERRED, HAS_OBJECT, OBJECT_APPEARS_IN";
  // Builds a fresh valid edge for each row and lets the row's lambda change it, so no change
  // carries over into another row.
  auto with = [](auto change) {
    Edge e = edge();
    change(e);
    return e;
  };
  // The row with both endpoints empty pins the order of those two steps by expecting the from_id
  // error. The row whose from_id is "nobody" passes because endpoints need not look like ids.
  const struct {
    std::string name;
    Edge edge;
    Want want;
  } cases[] = {
      {"valid without metadata", edge(), {}},
      {"from id naming no node", with([](Edge& e) { e.from_id = "nobody"; }), {}},
      {"empty id",
       with([](Edge& e) { e.id.clear(); }),
       {6, "edge ID is required", "id", "", "", "Provide a valid ULID with edge_ prefix"}},
      {"id of a node",
       with([](Edge& e) { e.id = id("scene_"); }),
       {6, "invalid edge ID format", "id", id("scene_"), "edge_ followed by 26-character ULID",
        "Use common.GenerateEdgeID() to generate valid IDs"}},
      {"analysis writer type",
       with([](Edge& e) { e.type = "ANALYZED_SCENE"; }),
       {2006, "invalid edge type", "type", "ANALYZED_SCENE", kTypes, "Use one of the valid edge types"}},
      {"object appears in", with([](Edge& e) { e.type = "OBJECT_APPEARS_IN"; }), {}},
      {"no endpoints",
       with([](Edge& e) { e.from_id.clear(), e.to_id.clear(); }),
       {6, "from_id is required", "from_id", "", "", "Provide the source node ID"}},
      {"no target",
       with([](Edge& e) { e.to_id.clear(); }),
       {6, "to_id is required", "to_id", "", "", "Provide the target node ID"}},
      {"no story",
       with([](Edge& e) { e.story_id.clear(); }),
       {6, "story_id is required", "story_id", "", "", "Provide the parent story ID"}},
      {"bad story",
       with([](Edge& e) { e.story_id = "story_x"; }),
       {6, "invalid story_id format", "story_id", "story_x", "story_ followed by 26-character ULID",
        "Use a valid story ID"}},
      {"bad metadata",
       with([](Edge& e) { e.metadata.text = "[1,"; }),
       {6, "metadata field is not valid JSON", "metadata", "[1,", "", "Ensure metadata is valid JSON"}},
      {"10240 bytes", with([](Edge& e) { e.metadata.text = jsonOfSize(10240); }), {}},
      {"10241 bytes",
       with([](Edge& e) { e.metadata.text = jsonOfSize(10241); }),
       {6, "metadata field exceeds 10KB limit", "metadata", "10241 bytes", "< 10240 bytes",
        "Reduce the size of the metadata field"}},
  };
  for (const auto& c : cases) expectOutcome(ValidateEdge(c.edge), c.want, c.name);
}

TEST(ValidateTest, ExceptSizeSkipsOnlyTheSizeStep) {
  // Above the 10240-byte limit but otherwise valid, so size is the one step that can tell the two
  // validators apart.
  Node big = node("Scene", id("scene_"), jsonOfSize(20000));
  EXPECT_TRUE(ValidateNode(big));
  EXPECT_FALSE(ValidateNodeExceptSize(big));
  // Both oversized and cut off after the open brace: with the size step gone, the JSON step must
  // still refuse it.
  big.data.text = "{" + std::string(20000, ' ');
  EXPECT_TRUE(ValidateNodeExceptSize(big));

  Edge e = edge();
  e.metadata.text = jsonOfSize(20000);
  EXPECT_TRUE(ValidateEdge(e));
  EXPECT_FALSE(ValidateEdgeExceptSize(e));
  // Now the type is wrong too, so the edge must be refused although the same metadata was accepted
  // just above.
  e.type = "ANALYZED_SCENE";
  EXPECT_TRUE(ValidateEdgeExceptSize(e));
}

}  // namespace
}  // namespace tools::graph::storage
