/*
 * Exercises the composition rules, the JSON form and the two outline queries. The validation table
 * starts each row from the same valid composition, applies one change and compares the full
 * message, so it also fixes which rule wins when several are broken. The outline tests use short
 * names such as S1 and A instead of real identifiers, which works because the queries compare
 * strings and do not validate them.
 */
#include "tolqprotocol/story/composition.h"

#include <gtest/gtest.h>

#include <functional>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/docstore_testing.h"

namespace tolq {
namespace {

using storetest::TestID;
using Ids = std::vector<std::string>;

// Turns the no-error case into an empty string, so that a table row can mark a valid composition
// with an empty want.
std::string Msg(const base::Error& err) { return err ? err.message() : ""; }

// The braces fill Segment in member order: scene_id, section_id, events. Reordering those members
// would silently swap scenes and sections in these tests.
Segment SceneSeg(const std::string& id, std::vector<PlacedEvent> events = {}) { return {id, "", std::move(events)}; }
Segment SectionSeg(const std::string& id) { return {"", id, {}}; }

// The rows below rely on this layout: segments[0] is a section without events, and segments[1] is
// a scene with two events at indexes 0 and 1. Both events start at 0 and the first lasts 0 ms, so
// the valid row also covers overlap and the lower bound of both times.
Composition ValidComposition() {
  Composition c;
  c.id = TestID("composition_", 1);
  c.story_id = TestID("story_", 1);
  c.name = "Director's cut";
  c.segments = {SectionSeg(TestID("section_", 1)),
                SceneSeg(TestID("scene_", 1), {{TestID("action_", 1), 0, 0}, {TestID("dialogue_", 2), 0, 1200}})};
  return c;
}

TEST(CompositionTest, ValidateReportsTheFirstBrokenRule) {
  // The text that precedes each rule's own sentence in the message of a nonconformity error.
  const std::string nc = "tolq: document does not conform: ";
  const std::string scene = TestID("scene_", 1);
  const std::string section = TestID("section_", 1);
  struct Case {
    std::string name;
    // Gets the row's own copy to edit. The lambdas that capture by reference use scene and section
    // above, which outlive the loop that calls them.
    std::function<void(Composition&)> change;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"valid", [](Composition&) {}, ""},
      {"no segments", [](Composition& c) { c.segments.clear(); }, ""},
      {"id", [](Composition& c) { c.id = TestID("story_", 1); },
       nc + "composition id \"" + TestID("story_", 1) + "\" is not a composition_ ULID"},
      {"name before story id",
       [](Composition& c) {
         // Both the name and the story id are now broken; the expected message names the missing
         // name, which is checked first.
         c.name.clear();
         c.story_id = "x";
       },
       nc + "composition " + TestID("composition_", 1) +
           " carries no name; a cut is something a person made and named"},
      {"story id", [](Composition& c) { c.story_id = ""; }, nc + "composition storyId \"\" is not a story_ ULID"},
      {"both elements even when valid", [&](Composition& c) { c.segments[1].section_id = TestID("section_", 2); },
       nc + "composition segments[1] names both a scene and a section; a segment sequences one element"},
      {"neither element", [](Composition& c) { c.segments[0].section_id.clear(); },
       nc + "composition segments[0] names neither a scene nor a section"},
      {"scene id", [&](Composition& c) { c.segments[1].scene_id = section; },
       nc + "composition segments[1] sceneId \"" + section + "\" is not a scene_ ULID"},
      {"section id", [&](Composition& c) { c.segments[0].section_id = scene; },
       nc + "composition segments[0] sectionId \"" + scene + "\" is not a section_ ULID"},
      {"scene twice, at the second",
       [&](Composition& c) {
         // The new segment repeats the scene at segments[1], and its event breaks the id, start
         // and duration rules. The expected message speaks of the repeat, so the duplicate check
         // has to run before the events are walked.
         c.segments.push_back(SceneSeg(scene, {{"not-an-event", -1, -1}}));  // its events are not examined
       },
       nc + "composition sequences " + scene + " twice; an element has one place in the order"},
      {"section twice", [&](Composition& c) { c.segments.push_back(SectionSeg(section)); },
       nc + "composition sequences " + section + " twice; an element has one place in the order"},
      {"event placed twice in one segment and in another",
       [&](Composition& c) {
         // Passing push_back an element of the same vector is allowed: the standard library must
         // cope even when the vector reallocates.
         c.segments[1].events.push_back(c.segments[1].events[0]);
         // This also puts an event into a section segment, which Validate() accepts; events are
         // not reserved for scenes.
         c.segments[0].events.push_back(c.segments[1].events[0]);
       },
       ""},
      {"event prefix", [&](Composition& c) { c.segments[1].events[1].id = TestID("scene_", 9); },
       nc + "composition segments[1].events[1] \"" + TestID("scene_", 9) +
           "\" carries none of the five event prefixes"},
      {"start", [](Composition& c) { c.segments[1].events[0].start_ms = -5; },
       nc + "composition segments[1].events[0] startMs -5 is negative"},
      {"start before duration",
       [](Composition& c) {
         // Both times are negative, and the start is the one reported.
         c.segments[1].events[0].start_ms = -5;
         c.segments[1].events[0].duration_ms = -1;
       },
       nc + "composition segments[1].events[0] startMs -5 is negative"},
      {"duration", [](Composition& c) { c.segments[1].events[1].duration_ms = -1; },
       nc + "composition segments[1].events[1] durationMs -1 is negative"},
  };
  for (const Case& c : cases) {
    // Built anew for each row, so that one row's change cannot leak into the next.
    Composition comp = ValidComposition();
    c.change(comp);
    base::Error err = comp.Validate();
    EXPECT_EQ(Msg(err), c.want) << c.name;
    // A row that yields an error must also match ErrNotConform() as a category, whatever its text;
    // a valid row passes through the first half of the test.
    EXPECT_TRUE(!err || base::Is(err, ErrNotConform())) << c.name;
  }
}

TEST(CompositionTest, JsonForm) {
  Composition comp = ValidComposition();
  // Adds a scene without events, which has to come out with "events":[] and not lose the member.
  comp.segments.push_back(SceneSeg(TestID("scene_", 2)));
  base::Result<std::string> bytes = jsonx::Marshal(comp);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, "{\"id\":\"" + comp.id + "\",\"storyId\":\"" + comp.story_id +
                        "\",\"name\":\"Director's cut\",\"segments\":[{\"sectionId\":\"" + TestID("section_", 1) +
                        "\",\"events\":[]},{\"sceneId\":\"" + TestID("scene_", 1) + "\",\"events\":[{\"id\":\"" +
                        TestID("action_", 1) + "\",\"startMs\":0,\"durationMs\":0},{\"id\":\"" +
                        TestID("dialogue_", 2) + "\",\"startMs\":0,\"durationMs\":1200}]},{\"sceneId\":\"" +
                        TestID("scene_", 2) + "\",\"events\":[]}]}");
  // An absent or null events list reads as empty.
  Composition read;
  // Decoding does not apply the composition rules: identifiers like s and t and the absent id,
  // storyId and name are read without an error. Callers who need a conforming document run
  // Validate() themselves.
  ASSERT_FALSE(jsonx::Unmarshal(R"({"segments":[{"sceneId":"s"},{"sceneId":"t","events":null}]})", &read));
  // Stops the test here if the count is off, because the lines below index both segments.
  ASSERT_EQ(read.segments.size(), 2u);
  EXPECT_TRUE(read.segments[0].events.empty());
  EXPECT_TRUE(read.segments[1].events.empty());
  EXPECT_FALSE(read.segments[0].IsSection());
}

// Shares one outline between the two query tests. It mixes nested sections, two sections on the
// same level, one without a level and a second top-level section, so each branch of the walks has
// a segment that reaches it.
class OutlineTest : public ::testing::Test {
 protected:
  // [S1 level 1, A, S2 level 2, B, S3 level 2, C, X (no level), D, S4 level 3, E, S5 level 1, F]
  void SetUp() override {
    comp_.segments = {SectionSeg("S1"), SceneSeg("A"), SectionSeg("S2"), SceneSeg("B"),
                      SectionSeg("S3"), SceneSeg("C"), SectionSeg("X"),  SceneSeg("D"),
                      SectionSeg("S4"), SceneSeg("E"), SectionSeg("S5"), SceneSeg("F")};
    // X is left out, so looking it up fails and both walks have to step over it.
    levels_ = {{"S1", 1}, {"S2", 2}, {"S3", 2}, {"S4", 3}, {"S5", 1}};
  }
  Composition comp_;
  SectionLevels levels_;
};

TEST_F(OutlineTest, ScenesUnder) {
  struct Case {
    std::string section;
    Ids want;
  };
  const std::vector<Case> cases = {
      {"S1", {"A", "B", "C", "D", "E"}},  // deeper sections and one without a level are passed over
      {"S2", {"B"}},
      {"S3", {"C", "D", "E"}},  // X has no level, S4 is deeper
      {"S4", {"E"}},
      {"S5", {"F"}},  // the last section collects every scene after it
      {"X", {}},      // no level in the map
      {"S9", {}},     // no segment sequences it
      {"A", {}},      // a scene is no section
      {"", {}},
  };
  // For S3 at level 2 the scan takes C, steps over X, takes D, steps over S4 as 3 > 2, takes E and
  // stops at S5 as 1 <= 2.
  for (const Case& c : cases) EXPECT_EQ(comp_.ScenesUnder(c.section, levels_), c.want) << c.section;
}

TEST_F(OutlineTest, SectionsContaining) {
  struct Case {
    std::string scene;
    Ids want;
  };
  const std::vector<Case> cases = {
      {"A", {"S1"}},
      {"B", {"S1", "S2"}},
      {"C", {"S1", "S3"}},  // S2 is passed over: its level is not below S3's
      {"D", {"S1", "S3"}},  // X has no level
      {"E", {"S1", "S3", "S4"}},
      {"F", {"S5"}},  // a level-1 section ends the walk
      {"Z", {}},
      {"S1", {}},  // a section is no scene
      {"", {}},
  };
  // For E the walk back takes S4 (3), skips X, takes S3 (2), skips S2 as 2 is not below 2, then
  // takes S1 (1) and stops. Reversed, that reads S1, S3, S4.
  for (const Case& c : cases) EXPECT_EQ(comp_.SectionsContaining(c.scene, levels_), c.want) << c.scene;

  Composition first;
  // S1 stands after A, so it does not enclose it: the backward walk from index 0 has nothing to
  // visit.
  first.segments = {SceneSeg("A"), SectionSeg("S1"), SceneSeg("B")};
  EXPECT_TRUE(first.SectionsContaining("A", levels_).empty());
}

TEST(CompositionOutlineTest, TheWorkedExample) {
  Composition comp;
  comp.segments = {SectionSeg("S1"), SceneSeg("A"), SectionSeg("S2"), SceneSeg("B"), SectionSeg("S3"), SceneSeg("C")};
  const SectionLevels levels = {{"S1", 1}, {"S2", 2}, {"S3", 2}};
  // The parentheses around Ids{...} are needed, because the macro would otherwise split its
  // argument at the comma in the braces.
  EXPECT_EQ(comp.SectionsContaining("C", levels), (Ids{"S1", "S3"}));
  EXPECT_EQ(comp.ScenesUnder("S1", levels), (Ids{"A", "B", "C"}));
  EXPECT_EQ(comp.ScenesUnder("S2", levels), (Ids{"B"}));
  EXPECT_EQ(comp.ScenesUnder("S3", levels), (Ids{"C"}));
  // A level-1 section ends the walk: nothing before it is taken, even a
  // level that would otherwise count as shallower.
  Composition odd;
  // S0 has level 0, which is below 1, so the level comparison alone would take it. Stopping as
  // soon as S1 is taken keeps it out.
  odd.segments = {SectionSeg("S0"), SectionSeg("S1"), SceneSeg("A")};
  EXPECT_EQ(odd.SectionsContaining("A", {{"S0", 0}, {"S1", 1}}), (Ids{"S1"}));
  // Without levels nothing is known of the outline.
  EXPECT_TRUE(comp.ScenesUnder("S1", {}).empty());
  // The scene is found here, but no section before it has a known level, so the walk takes none.
  EXPECT_TRUE(comp.SectionsContaining("C", {}).empty());
}

}  // namespace
}  // namespace tolq
