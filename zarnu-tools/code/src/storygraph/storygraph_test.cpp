/*
 * Checks how a story graph is put together from a relationship graph, a character list and a
 * synthesis loader, and how it is written as JSON. The first test gives Assemble hand-made inputs
 * and compares the whole text that Document returns. The second imports a small screenplay into a
 * temporary package and loads it through LoadFromTOLQ, first without synthesis files and then with
 * them. Its steps depend on their order, because the edges of the first load supply the names of
 * the files written for the later ones.
 */
#include "zarnu-tools/code/src/storygraph/storygraph.h"

#include <algorithm>

#include "base/tempdir_testing.h"
#include "gtest/gtest.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/graph/fixture_testing.h"

namespace tools::storygraph {
namespace {

// Anna and Ben speak in both scenes, Cara only in the second. The pairs are therefore Anna-Ben,
// Anna-Cara and Ben-Cara, which gives the three edges and two scenes expected of the import.
constexpr char kScript[] =
    "Title: Kitchen Story\n\n"
    "INT. KITCHEN - DAY\n\nANNA\nTea?\n\nBEN\nPlease.\n\n"
    "EXT. GARDEN - NIGHT\n\nANNA\nStars.\n\nCARA\nSo many.\n\nBEN\nYes.\n\n";

TEST(StoryGraphTest, AssembledDocumentGolden) {
  relationships::Graph g;
  g.story_id = "story_1";
  g.total_scenes = 3;
  // The two numbers come out as scene_count and dialogue_lines, 2 and 3 for char_a. The scene ids
  // of a node do not appear in the golden text.
  g.nodes = {{"char_a", {"s1", "s2"}, 2, 3}, {"char_b", {"s2"}, 1, 1}, {"char_c", {"s2"}, 1, 0}};
  relationships::Edge ab;
  ab.a = "char_a";
  ab.b = "char_b";
  ab.shared_scene_ids = {"s2"};
  ab.weight = 1;
  ab.first_shared_scene_id = ab.last_shared_scene_id = "s2";
  // Copied from ab after all its fields are set, so both edges share scene s2 and weight 1 and
  // differ only in b.
  relationships::Edge ac = ab;
  ac.b = "char_c";
  g.edges = {ab, ac};
  // char_c gets no entry at all and must still be shown by its id, just like char_b, whose entry
  // has an empty name.
  std::vector<tolqpkg::ModelCharacter> chars(3);
  chars[0].id = "char_a";
  chars[0].name = "Old";
  chars[1].id = "char_a";
  chars[1].name = "Anna";  // the later entry wins
  chars[2].id = "char_b";  // no name: shown by id
  std::vector<std::string> asked;
  SynthesisLoader loader = [&](const std::string& id) -> base::Result<std::optional<Synthesis>> {
    asked.push_back(id);
    if (id == "char_a__char_b") {
      // The capitalised key must still fill relationship_type, while min_weight and characters
      // must not reach the golden text.
      return DecodeSynthesis(R"({"Relationship_Type":"rivals","trajectory":"t","confidence":"high",)"
                             R"("evidence_scene_ids":["s2"],"skipped":false,"min_weight":0,"characters":["x"]})");
    }
    // Answers for char_a__char_c: a loader error must not fail the assembly or drop the edge,
    // which merely comes out without a synthesis member.
    return base::Error::New("unreadable");
  };
  base::Result<std::string> doc = Document(Assemble("", chars, loader, g));
  ASSERT_TRUE(doc.ok());
  // One call for each edge, in edge order, with the two ids joined by a double underscore.
  EXPECT_EQ(asked, (std::vector<std::string>{"char_a__char_b", "char_a__char_c"}));
  EXPECT_EQ(*doc, R"({
  "schema_version": "1.0.0",
  "story_id": "story_1",
  "total_scenes": 3,
  "nodes": [
    {
      "character_id": "char_a",
      "name": "Anna",
      "scene_count": 2,
      "dialogue_lines": 3
    },
    {
      "character_id": "char_b",
      "name": "char_b",
      "scene_count": 1,
      "dialogue_lines": 1
    },
    {
      "character_id": "char_c",
      "name": "char_c",
      "scene_count": 1,
      "dialogue_lines": 0
    }
  ],
  "edges": [
    {
      "a": "char_a",
      "b": "char_b",
      "a_name": "Anna",
      "b_name": "char_b",
      "weight": 1,
      "shared_scene_ids": [
        "s2"
      ],
      "first_shared_scene_id": "s2",
      "last_shared_scene_id": "s2",
      "synthesis": {
        "relationship_type": "rivals",
        "trajectory": "t",
        "confidence": "high",
        "evidence_scene_ids": [
          "s2"
        ],
        "skipped": false
      }
    },
    {
      "a": "char_a",
      "b": "char_c",
      "a_name": "Anna",
      "b_name": "char_c",
      "weight": 1,
      "shared_scene_ids": [
        "s2"
      ],
      "first_shared_scene_id": "s2",
      "last_shared_scene_id": "s2"
    }
  ]
}
)");
  // Nothing to show must give empty arrays, not null or absent members. With no edges, a null
  // loader is accepted.
  StoryGraph empty = Assemble("", {}, nullptr, relationships::Graph{});
  EXPECT_EQ(*Document(empty),
            "{\n  \"schema_version\": \"1.0.0\",\n  \"story_id\": \"\",\n  \"total_scenes\": 0,\n"
            "  \"nodes\": [],\n  \"edges\": []\n}\n");
}

TEST(StoryGraphTest, LoadsAnImportedPackageWithSynthesisFiles) {
  base::ScopedTempDir dir;
  std::string pkg = graph::ImportFountain(dir.path(), "kitchen", kScript);
  std::vector<std::string> hooked;
  base::Result<StoryGraph> bare = LoadFromTOLQ(pkg, [&](const std::string& id) { hooked.push_back(id); });
  ASSERT_TRUE(bare.ok()) << bare.error().message();
  ASSERT_EQ(bare->edges.size(), 3u);
  EXPECT_EQ(bare->total_scenes, 2);
  EXPECT_EQ(hooked.size(), 3u);
  for (const Edge& e : bare->edges) EXPECT_FALSE(e.synthesis.has_value());

  const std::string syn = pkg + "/analysis/relationships/synthesis/";
  // Refers into bare, which has to stay alive while the names are built. The checks by index
  // further down also rely on every load giving the edges in the same order.
  const std::vector<Edge>& edges = bare->edges;
  graph::WriteTestFile(syn + edges[0].a + "__" + edges[0].b + ".json",
                       R"({"relationship_type":"allies","trajectory":"t","confidence":"low","skipped":false})");
  // A skipped synthesis: the file's "reason" comes back as skip_reason, and the empty type and
  // empty evidence list are left out when it is marshalled again.
  graph::WriteTestFile(
      syn + edges[1].a + "__" + edges[1].b + ".json",
      R"({"relationship_type":"","evidence_scene_ids":[],"skipped":true,"reason":"co-appearance weight 1 is below the minimum of 2"})");
  // An empty file counts as no synthesis and does not fail the load.
  graph::WriteTestFile(syn + edges[2].a + "__" + edges[2].b + ".json", "");
  base::Result<StoryGraph> full = LoadFromTOLQ(pkg);
  ASSERT_TRUE(full.ok());
  ASSERT_TRUE(full->edges[0].synthesis.has_value());
  EXPECT_EQ(full->edges[0].synthesis->relationship_type, "allies");
  ASSERT_TRUE(full->edges[1].synthesis.has_value());
  EXPECT_EQ(*jsonx::Marshal(*full->edges[1].synthesis),
            R"({"skipped":true,"skip_reason":"co-appearance weight 1 is below the minimum of 2"})");
  EXPECT_FALSE(full->edges[2].synthesis.has_value());
  // Overwrites the empty file with text that does not parse; the outcome is the same, an edge
  // without synthesis.
  graph::WriteTestFile(syn + edges[2].a + "__" + edges[2].b + ".json", "not json");
  EXPECT_FALSE(LoadFromTOLQ(pkg)->edges[2].synthesis.has_value());
  // rfind from position 0 can match only at the start, so a result of 0 means that the message
  // begins with the prefix.
  EXPECT_EQ(LoadFromTOLQ(dir.path() + "/missing").error().message().rfind("storygraph: ", 0), 0u);
}

}  // namespace
}  // namespace tools::storygraph
