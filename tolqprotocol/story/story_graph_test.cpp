// Reading the story file in either layout: nested, flat, by case, the flat
// fallback that is not taken, and text that is not JSON.
#include "tolqprotocol/story/story_graph.h"

#include <gtest/gtest.h>

#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {
namespace {

// Each case gives the title and list sizes expected after the choice between layouts. Inner and
// outer titles differ where both are present, so the title shows which reading was kept.
TEST(ParseStoryJSONTest, Layouts) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string schema;
    std::string title;
    size_t scenes, characters, locations;
  };
  // The two cases with Inner and Outer titles mark the boundary: an empty outer "scenes" keeps
  // Inner, while one outer location brings in Outer. In the last case one nested scene is enough
  // to keep In, and the outer character is not merged, so the character count stays 0.
  const Case cases[] = {
      {"nested",
       R"({"schemaVersion":"v2","story":{"id":"s","title":"Nested","scenes":[{"index":0,"slugline":"INT. A"}]}})", "v2",
       "Nested", 1, 0, 0},
      {"flat layout at the top level", R"({"id":"s","title":"Flat","characters":[{"name":"ANA"},{"name":"BO"}]})", "",
       "Flat", 0, 2, 0},
      {"names without regard to case", R"({"STORY":{"Title":"Case","Locations":[{"name":"HOUSE"}]}})", "", "Case", 0, 0,
       1},
      {"unknown members ignored", R"({"story":{"title":"T","scenes":[],"extra":1},"other":[true]})", "", "T", 0, 0, 0},
      {"empty story and empty top level", R"({"story":{},"title":"Top"})", "", "", 0, 0, 0},
      {"empty lists are no content", R"({"story":{"title":"Inner"},"title":"Outer","scenes":[]})", "", "Inner", 0, 0,
       0},
      {"flat content replaces an empty story",
       R"({"story":{"title":"Inner"},"title":"Outer","locations":[{"name":"X"}]})", "", "Outer", 0, 0, 1},
      {"a failing flat reading keeps the first", R"({"story":{"title":"Kept"},"scenes":"not a list"})", "", "Kept", 0,
       0, 0},
      {"nested content is not replaced",
       R"({"story":{"title":"In","scenes":[{"slugline":"A"}]},"characters":[{"name":"Z"}]})", "", "In", 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<StoryGraph> g = ParseStoryJSON(c.bytes);
    ASSERT_TRUE(g.ok()) << g.error().message();
    EXPECT_EQ(g->schema_version, c.schema);
    EXPECT_EQ(g->story.title, c.title);
    // An absent list counts as size 0, so these checks do not tell it from an empty one.
    EXPECT_EQ(g->story.scenes.value_or(std::vector<Scene>{}).size(), c.scenes);
    EXPECT_EQ(g->story.characters.value_or(std::vector<Character>{}).size(), c.characters);
    EXPECT_EQ(g->story.locations.value_or(std::vector<Location>{}).size(), c.locations);
  }
}

TEST(ParseStoryJSONTest, TextThatIsNotJsonFails) {
  // "[1,2]" is well-formed JSON but not an object, so it must fail like the malformed texts.
  for (const std::string bytes : {"not json", "", "{\"story\":", "[1,2]"}) {
    SCOPED_TRACE(bytes);
    base::Result<StoryGraph> g = ParseStoryJSON(bytes);
    ASSERT_FALSE(g.ok());
    StoryGraph probe;
    // Decoding the same bytes directly yields the underlying error, so the test checks the prefix
    // without fixing the decoder's own wording.
    const base::Error cause = jsonx::Unmarshal(bytes, &probe, jsonx::Lenient());
    ASSERT_TRUE(cause);
    EXPECT_EQ(g.error().message(), "failed to parse story.json: " + cause.message());
  }
}

}  // namespace
}  // namespace tolq
