/*
 * Checks three things about a story index: which broken rule its validation reports first and in
 * what words, how lists missing from the JSON are written back, and which events and sections a
 * composition leaves unplaced. The validation and orphan tests start from the well-formed index of
 * ValidIndex and change it. The writing test decodes a short JSON text, stores it in a temporary
 * package and compares the stored file byte for byte.
 */
#include "tolqprotocol/story/story_index.h"

#include <gtest/gtest.h>

#include <functional>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/docops.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/story/composition.h"
#include "tolqprotocol/story/story_types.h"

namespace tolq {
namespace {

using storetest::TestID;

// An error that is not set becomes the empty string, so one equality check serves both the passing
// and the failing cases.
std::string Msg(const base::Error& err) { return err ? err.message() : ""; }

// Each list gets at least one valid identifier, so a failure comes from a case's own change. The
// three events carry different prefixes, since the event list accepts several; an identifier
// appended there lands at position 3.
StoryIndex ValidIndex() {
  StoryIndex index;
  index.story_id = TestID("story_", 1);
  index.scenes = {TestID("scene_", 1), TestID("scene_", 2)};
  index.events = {TestID("action_", 1), TestID("dialogue_", 2), TestID("synopsis_", 3)};
  index.characters = {TestID("character_", 1)};
  index.locations = {TestID("location_", 1)};
  index.objects = {TestID("object_", 1)};
  index.sections = {TestID("section_", 1)};
  index.compositions = {TestID("composition_", 1)};
  return index;
}

TEST(StoryIndexTest, ValidateReportsTheFirstBrokenRule) {
  const std::string nc = "tolq: document does not conform: ";
  struct Case {
    std::string name;
    std::function<void(StoryIndex&)> change;
    std::string want;
  };
  const std::string scene = TestID("scene_", 7);
  const std::vector<Case> cases = {
      {"valid", [](StoryIndex&) {}, ""},
      {"story id", [](StoryIndex& x) { x.story_id = "story_1"; },
       nc + "index storyId \"story_1\" is not a story_ ULID"},
      {"story id before the lists",
       [](StoryIndex& x) {
         // Both the story id and the scene list are broken here; the expected text names only the
         // story id, which is checked first.
         x.story_id = "";
         x.scenes = {"bad"};
       },
       nc + "index storyId \"\" is not a story_ ULID"},
      {"scene under events", [&](StoryIndex& x) { x.events.push_back(scene); },
       nc + "index events[3] \"" + scene + "\" is not a valid ID for that list"},
      {"character twice", [](StoryIndex& x) { x.characters.push_back(x.characters[0]); },
       nc + "index characters lists " + TestID("character_", 1) + " twice"},
      // The validity check of the second occurrence comes before the repeat.
      {"bad repeat",
       [](StoryIndex& x) {
         x.objects = {"obj", "obj"};
       },
       nc + "index objects[0] \"obj\" is not a valid ID for that list"},
      // Lists in table order: scenes before compositions.
      {"list order",
       [](StoryIndex& x) {
         x.compositions = {"c"};
         x.scenes.push_back(x.scenes[0]);
       },
       nc + "index scenes lists " + TestID("scene_", 1) + " twice"},
      // Uniqueness is per list: the same text in two lists is not a repeat.
      {"per list", [](StoryIndex& x) { x.locations = {TestID("location_", 2)}; }, ""},
      {"section prefix",
       [](StoryIndex& x) {
         x.sections = {TestID("section_", 1), TestID("sectio_", 1)};
       },
       nc + "index sections[1] \"" + TestID("sectio_", 1) + "\" is not a valid ID for that list"},
      {"lower-case ULID", [](StoryIndex& x) { x.scenes = {"scene_01aryz6s41tsv4rrffq69g5fav"}; }, ""},
  };
  for (const Case& c : cases) {
    StoryIndex index = ValidIndex();
    // The change is applied to a fresh index, so no case sees the damage done by an earlier one.
    c.change(index);
    base::Error err = index.Validate();
    EXPECT_EQ(Msg(err), c.want) << c.name;
    EXPECT_TRUE(!err || base::Is(err, ErrNotConform())) << c.name;
  }
}

TEST(StoryIndexTest, AbsentListsAreWrittenAsEmptyArrays) {
  storetest::BindTestDocumentTypes(BindStoryDocumentTypes);
  storetest::TestPackage pkg;
  const std::string id = TestID("story_", 1);
  StoryIndex index;
  // A set error converts to true, so ASSERT_FALSE demands success. One list is null and the other
  // six are absent; both forms must decode to empty lists.
  ASSERT_FALSE(jsonx::Unmarshal("{\"storyId\":\"" + id + "\",\"scenes\":null}", &index));
  EXPECT_FALSE(index.Validate());
  ASSERT_FALSE(Create(base::Background(), pkg.root(), "", &index));
  EXPECT_EQ(pkg.Read("story/story.json"),
            "{\n  \"storyId\": \"" + id +
                "\",\n  \"scenes\": [],\n  \"events\": [],\n  \"characters\": [],\n  \"locations\": [],\n"
                "  \"objects\": [],\n  \"sections\": [],\n  \"compositions\": []\n}\n");
}

TEST(StoryIndexTest, Orphans) {
  StoryIndex index = ValidIndex();
  index.events = {TestID("action_", 1), TestID("dialogue_", 2), TestID("lyric_", 3), TestID("action_", 4)};
  index.sections = {TestID("section_", 1), TestID("section_", 2), TestID("section_", 3)};
  Composition comp;
  comp.segments = {
      {"", TestID("section_", 2), {{TestID("action_", 4), 0, 0}}},  // a section segment may place events
      {TestID("scene_", 1), "", {{TestID("dialogue_", 2), 0, 10}, {TestID("dialogue_", 2), 10, 10}}},
      // A scene segment that happens to carry a section's identifier as its
      // scene counts for nothing.
      {TestID("section_", 3), "", {{TestID("action_", 9), 0, 0}}},
  };
  // The segments place action 4, dialogue 2 (twice) and action 9. Taking those from the index
  // leaves action 1 and lyric 3; action 9 is not in the index and so does not appear.
  EXPECT_EQ(index.OrphanedEvents(comp), (std::vector<std::string>{TestID("action_", 1), TestID("lyric_", 3)}));
  EXPECT_EQ(index.OrphanedSections(comp), (std::vector<std::string>{TestID("section_", 1), TestID("section_", 3)}));

  comp.segments[1].events.push_back({TestID("action_", 1), 0, 0});
  comp.segments[1].events.push_back({TestID("lyric_", 3), 0, 0});
  EXPECT_TRUE(index.OrphanedEvents(comp).empty());
  // A composition without segments places nothing, so the whole event list comes back in index
  // order.
  EXPECT_EQ(index.OrphanedEvents(Composition()), index.events);
}

}  // namespace
}  // namespace tolq
