/*
 * Checks the co-appearance graph through its serialized text, so field order, number formatting
 * and sorting are tested along with the counts. The graph tests feed hand-made scenes from one
 * helper into the builder. The last test instead imports a small screenplay into a temporary
 * directory and compares what the scene reader returns with the package model, field by field.
 */
#include "zarnu-tools/code/src/relationships/coappearance.h"

#include <gtest/gtest.h>

#include "base/tempdir_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/graph/fixture_testing.h"

namespace tools::relationships {
namespace {

// Leaves events unset, since the tests that use it look only at membership, order and dialogue
// counts.
SceneFacts facts(std::string id, int64_t index, std::vector<std::string> characters,
                 std::map<std::string, int64_t> dialogue = {}) {
  SceneFacts f;
  f.id = std::move(id);
  f.index = index;
  f.characters = std::move(characters);
  f.dialogue = std::move(dialogue);
  return f;
}

TEST(CoAppearanceTest, EmptyStoryDocument) {
  std::vector<SceneFacts> none;
  Graph g = BuildCoAppearanceGraph("story_1", none);
  EXPECT_EQ(*GraphDocument(g),
            "{\n  \"schema_version\": \"1.0.0\",\n  \"story_id\": \"story_1\",\n  \"total_scenes\": 0,\n"
            "  \"nodes\": [],\n  \"edges\": []\n}\n");
}

// The input is unsorted, repeats a and adds an empty id in s3, has a scene without characters, and
// gives c dialogue in a scene that does not list c.
TEST(CoAppearanceTest, NodesEdgesAndSceneOrder) {
  // Given out of order: s3 and s2b share index 2 and sort by id.
  std::vector<SceneFacts> scenes = {
      facts("s3", 2, {"b", "a", "a", ""}, {{"a", 2}, {"b", 1}, {"c", 9}}),
      facts("s1", 0, {"a"}, {{"a", 4}}),
      facts("s0", -1, {}),
      facts("s2b", 2, {"a", "b"}, {{"b", 3}}),
      facts("s9", 9, {"c", "a"}),
  };
  // The builder sorts the vector it is given, which is why scenes is not const and its order is
  // read back afterwards.
  Graph g = BuildCoAppearanceGraph("story_1", scenes);
  std::vector<std::string> order;
  for (const SceneFacts& s : scenes) order.push_back(s.id);
  EXPECT_EQ(order, (std::vector<std::string>{"s0", "s1", "s2b", "s3", "s9"})) << "the caller's list is sorted";

  // a speaks 4 lines in s1 and 2 in s3, so its node shows 6, but its edge with b shows 2 because
  // s1 is not shared. The 9 lines of c in s3 count nowhere, as c is not listed there. Density is
  // shared scenes over the character's own scenes: a shares 2 of 4 with b, giving 0.5, while b
  // shares 2 of 2, giving 1.
  EXPECT_EQ(*jsonx::Marshal(g),
            R"({"schema_version":"1.0.0","story_id":"story_1","total_scenes":5,"nodes":[)"
            R"({"character_id":"a","scene_ids":["s1","s2b","s3","s9"],"scene_count":4,"dialogue_lines":6},)"
            R"({"character_id":"b","scene_ids":["s2b","s3"],"scene_count":2,"dialogue_lines":4},)"
            R"({"character_id":"c","scene_ids":["s9"],"scene_count":1,"dialogue_lines":0}],"edges":[)"
            R"({"a":"a","b":"b","shared_scene_ids":["s2b","s3"],"weight":2,"first_shared_scene_id":"s2b",)"
            R"("last_shared_scene_id":"s3","dialogue_lines":{"a":2,"b":4},"interaction_density":{"a":0.5,"b":1}},)"
            R"({"a":"a","b":"c","shared_scene_ids":["s9"],"weight":1,"first_shared_scene_id":"s9",)"
            R"("last_shared_scene_id":"s9","dialogue_lines":{"a":0,"b":0},"interaction_density":{"a":0.25,"b":1}}]})");
  EXPECT_EQ(EdgeID(g.edges[0].a, g.edges[0].b), "a__b");
}

// Densities are printed rounded to three decimals: 1/16 is 0.0625 and appears as 0.063, while 5/5
// appears as a bare 1.
TEST(CoAppearanceTest, Densities) {
  const struct {
    int shared;
    int a_scenes;
    std::string density;
  } cases[] = {{1, 3, "0.333"}, {2, 3, "0.667"}, {1, 16, "0.063"}, {5, 5, "1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.density);
    std::vector<SceneFacts> scenes;
    // b appears only in the first c.shared scenes, so its own density is 1 in every case. Starting
    // the ids at 100 keeps them equally wide, so text order agrees with index order.
    for (int i = 0; i < c.a_scenes; ++i) {
      scenes.push_back(facts("s" + std::to_string(100 + i), i,
                             i < c.shared ? std::vector<std::string>{"a", "b"} : std::vector<std::string>{"a"}));
    }
    Graph g = BuildCoAppearanceGraph("story_1", scenes);
    ASSERT_EQ(g.edges.size(), 1u);
    std::string doc = *GraphDocument(g);
    EXPECT_NE(doc.find("\"interaction_density\": {\n        \"a\": " + c.density + ",\n        \"b\": 1\n"),
              std::string::npos)
        << doc;
  }
}

TEST(CoAppearanceTest, ReadScenesOfAPackage) {
  base::ScopedTempDir dir;
  std::string pkg = graph::ImportFountain(dir.path(), "two",
                                          "INT. KITCHEN - DAY\n\nANNA\nTea?\n\nBEN\nPlease.\n\n"
                                          "EXT. GARDEN - NIGHT\n\nAnna looks at Ben.\n\nANNA\nStars.\n");
  base::Result<StoryScenes> read = ReadScenes(pkg);
  ASSERT_TRUE(read.ok()) << read.error().message();
  base::Result<tolqpkg::Model> model = tolqpkg::ReadModel(pkg);
  ASSERT_TRUE(model.ok());
  EXPECT_EQ(read->story_id, model->story_id);
  ASSERT_EQ(read->scenes.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const SceneFacts& f = read->scenes[i];
    const tolq::ModelScene& s = model->scenes[i];
    EXPECT_EQ(f.id, s.id);
    EXPECT_EQ(f.index, s.index);
    EXPECT_EQ(f.characters, s.characters);
    EXPECT_EQ(f.dialogue, s.dialogue);
    ASSERT_EQ(f.events.size(), s.events.size());
    for (size_t j = 0; j < f.events.size(); ++j) {
      EXPECT_EQ(f.events[j].id, s.events[j].id);
      EXPECT_EQ(f.events[j].kind, s.events[j].kind);
      EXPECT_EQ(f.events[j].text, s.events[j].text);
      EXPECT_EQ(f.events[j].character_id, s.events[j].character_id);
    }
  }
  EXPECT_EQ(read->scenes[0].characters.size(), 2u);

  base::Result<StoryScenes> missing = ReadScenes(dir.path() + "/none.tolq");
  ASSERT_FALSE(missing.ok());
  // The message must begin with the quoted path; the cause that follows it is left open.
  EXPECT_TRUE(missing.error().message().starts_with("read model \"" + dir.path() + "/none.tolq\": "))
      << missing.error().message();
}

}  // namespace
}  // namespace tools::relationships
