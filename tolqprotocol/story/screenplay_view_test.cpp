/*
 * Pins down the screenplay view from both sides: which documents Validate() refuses and with what
 * message, and the exact bytes that a store write produces. The first test decodes JSON literals
 * and validates them without touching a package. The second builds a Story in memory, writes it
 * with Replace, compares the file, reads it back with Get, and then shows that a refused write
 * leaves the earlier file readable.
 */
#include "tolqprotocol/story/screenplay_view.h"

#include <gtest/gtest.h>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/docops.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/story/story_types.h"

namespace tolq {
namespace {

using storetest::TestID;

std::string Msg(const base::Error& err) { return err ? err.message() : ""; }

// Cases with several faults fix the order of the rules: "story_x" with no arrays reports the id,
// and a valid id alone reports the title. A null "sections" passes, while a null "scenes" does
// not.
TEST(ScreenplayTest, ValidateNeedsTheThreeArraysGiven) {
  const std::string nc = "tolq: document does not conform: ";
  const std::string id = TestID("story_", 1);
  struct Case {
    std::string json;
    std::string want;
  };
  const std::vector<Case> cases = {
      {R"({"id":")" + id + R"(","title":"T","scenes":[],"characters":[],"locations":[]})", ""},
      {R"({"id":")" + id + R"(","title":"T","scenes":[],"characters":[],"locations":[],"sections":null})", ""},
      {R"({"id":")" + id + R"(","title":"T","scenes":[]})", nc + "screenplay declares no characters array"},
      {R"({"id":")" + id + R"(","title":"T","scenes":null,"characters":[],"locations":[]})",
       nc + "screenplay declares no scenes array"},
      {R"({"id":")" + id + R"(","title":"T","scenes":[],"characters":[]})",
       nc + "screenplay declares no locations array"},
      {R"({"id":")" + id + R"(","title":"","scenes":[],"characters":[],"locations":[]})",
       nc + "screenplay has no title"},
      {R"({"id":")" + id + R"("})", nc + "screenplay has no title"},
      {R"({"schemaVersion":"anything","id":"story_x","title":"T"})",
       nc + "screenplay id \"story_x\" is not a story_ ULID"},
  };
  for (const Case& c : cases) {
    Story story;
    // Decoding must succeed even for the documents refused below, since absent and null arrays are
    // left for Validate() to report.
    ASSERT_FALSE(jsonx::Unmarshal(c.json, &story)) << c.json;
    base::Error err = story.Validate();
    EXPECT_EQ(Msg(err), c.want) << c.json;
    EXPECT_TRUE(!err || base::Is(err, ErrNotConform()));
  }
}

TEST(ScreenplayTest, TheViewIsWrittenAsModelledAndReadBack) {
  storetest::BindTestDocumentTypes(BindStoryDocumentTypes);
  storetest::TestPackage pkg;
  const base::Context ctx = base::Background();

  Story story;
  story.id = TestID("story_", 1);
  story.title = "Rain";
  Scene scene;
  scene.index = 0;
  scene.slugline = "INT. KITCHEN - NIGHT";
  scene.page_count = 0.25;
  // Positional values follow the declaration order: text, parenthetical, simultaneous, emphasis,
  // centered, order. Between them the two elements set and clear each omittable member.
  scene.elements = {{"Rain.", "", false, {}, true, 0}, {"Hi.", "beat", true, {{0, 2, "bold"}}, false, 1}};
  story.scenes = std::vector<Scene>{scene};
  Character john;
  john.name = "JOHN";
  john.voice_and_speech = "low";
  // Given as b, a but expected in the file as a, b, because std::map iterates in key order.
  john.traits = {{"b", "2"}, {"a", "1"}};
  john.is_main = true;
  // The default Character shows the least a record writes: its name, even though empty.
  story.characters = std::vector<Character>{john, Character{}};
  // The last value is the page count; being 0, it leaves no "pageCount" key in the file.
  story.locations = std::vector<Location>{{"KITCHEN", {}, "INT", 1, 0}};
  story.sections = {{1, "Act One"}};
  ASSERT_FALSE(Replace(ctx, pkg.root(), "", &story));
  // The raw string is closed and reopened around the generated id. The expected text ends with a
  // line feed after the closing brace.
  EXPECT_EQ(pkg.Read("story/screenplay.json"), R"({
  "id": ")" + story.id + R"(",
  "title": "Rain",
  "scenes": [
    {
      "index": 0,
      "slugline": "INT. KITCHEN - NIGHT",
      "pageCount": 0.25,
      "elements": [
        {
          "text": "Rain.",
          "centered": true,
          "order": 0
        },
        {
          "text": "Hi.",
          "parenthetical": "beat",
          "simultaneous": true,
          "emphasis": [
            {
              "offset": 0,
              "length": 2,
              "style": "bold"
            }
          ],
          "order": 1
        }
      ]
    }
  ],
  "characters": [
    {
      "name": "JOHN",
      "isMain": true,
      "traits": {
        "a": "1",
        "b": "2"
      },
      "voice_and_speech": "low"
    },
    {
      "name": ""
    }
  ],
  "locations": [
    {
      "name": "KITCHEN",
      "kind": "INT",
      "sceneCount": 1
    }
  ],
  "sections": [
    {
      "level": 1,
      "title": "Act One"
    }
  ]
}
)");
  base::Result<Story> read = Get<Story>(ctx, pkg.root(), "");
  ASSERT_TRUE(read.ok()) << read.error().message();
  ASSERT_TRUE(read->characters.has_value());
  EXPECT_EQ((*read->characters)[0].voice_and_speech, "low");

  // The write refuses a view without its arrays and keeps the file.
  story.locations.reset();
  // The message is that of Validate(), passed on without a prefix.
  EXPECT_EQ(Msg(Replace(ctx, pkg.root(), "", &story)),
            "tolq: document does not conform: screenplay declares no locations array");
  // The file still holds the first write, which has its locations, so it reads back without error.
  EXPECT_TRUE(Get<Story>(ctx, pkg.root(), "").ok());
}

}  // namespace
}  // namespace tolq
