/*
 * Tests two things: the validation and JSON forms of the profile documents, and FindDangling,
 * which lists identifiers that documents use but the story index lacks. The profile cases start
 * from a small valid value, change it and compare the whole sentence. The dangling tests share a
 * fixture whose index knows one identifier of each sort, and check both which identifiers are
 * reported and in what order.
 */
#include "tolqprotocol/entity/profiles.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tolqprotocol/core/errors_testing.h"
#include "tolqprotocol/entity/dangling.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/docstore_testing.h"

namespace tolq {
namespace {

using storetest::TestID;

TEST(ProfilesTest, ValidationTexts) {
  const std::string scene = TestID("scene_", 1);
  struct Case {
    const char* name;
    std::function<base::Error()> validate;
    std::string want;  // the sentence, "" for none
  };
  auto character = [&](std::function<void(CharacterProfile&)> edit) {
    // Captures by copy because edit is a parameter of the outer lambda and is gone by the time the
    // loop at the end calls this closure.
    return [=] {
      CharacterProfile p;
      p.id = TestID("character_", 1);
      // One valid appearance is there from the start, so a case can spoil entry 0 or add a repeat
      // that is reported as entry 1.
      p.appearances = {{scene, "described"}};
      edit(p);
      return p.Validate();
    };
  };
  auto object = [&](std::function<void(ObjectProfile&)> edit) {
    return [=] {
      ObjectProfile p;
      p.schema_version = std::string(kObjectProfileVersion);
      p.identity_kind = "individual";
      p.id = TestID("object_", 1);
      edit(p);
      return p.Validate();
    };
  };
  // The calls to character and object only build closures here; the edits and Validate run later,
  // in the loop.
  const std::vector<Case> cases = {
      {"character valid", character([](CharacterProfile&) {}), ""},
      {"character empty id", character([](CharacterProfile& p) { p.id.clear(); }), ""},
      {"character bad id", character([](CharacterProfile& p) { p.id = "location_x"; }),
       "character document id \"location_x\" is not a character_ ULID"},
      {"character parser origin", character([](CharacterProfile& p) { p.appearances[0].origin = "parser"; }),
       "character document appearances[0] is \"parser\", which is DERIVED from the events and the composition; a "
       "stored copy is a second answer that goes stale when a scene moves (RFC 0065 §4.4)"},
      {"character repeated scene", character([&](CharacterProfile& p) {
         // The same scene with the same origin as entry 0 makes the repeat.
         p.appearances.push_back({scene, "described"});
       }),
       "character document appearances[1] repeats " + scene + "/described — one assertion, written twice"},
      {"location valid",
       [] {
         return LocationProfile{TestID("location_", 1), "Kitchen", {"galley"}}.Validate();
       },
       ""},
      {"location empty id",
       [] {
         return LocationProfile{"", "Kitchen", {}}.Validate();
       },
       ""},
      {"location bad id",
       [] {
         return LocationProfile{"location_1", "", {}}.Validate();
       },
       "location document id \"location_1\" is not a location_ ULID"},
      {"object valid", object([](ObjectProfile&) {}), ""},
      {"object group without id", object([](ObjectProfile& p) {
         p.identity_kind = "group";
         p.id.clear();
       }),
       ""},
      {"object version before kind", object([](ObjectProfile& p) {
         // Breaks two rules at once; the expected sentence names the version, which fixes the
         // order of the checks.
         p.schema_version = "tolq.object-profile.v1";
         p.identity_kind = "crowd";
       }),
       "unknown object profile version \"tolq.object-profile.v1\""},
      {"object absent version", object([](ObjectProfile& p) { p.schema_version.clear(); }),
       "unknown object profile version \"\""},
      {"object kind", object([](ObjectProfile& p) { p.identity_kind = "crowd"; }),
       "v2 object profile requires individual or group identityKind"},
      {"object bad id", object([](ObjectProfile& p) { p.id = "object_"; }),
       "object document id \"object_\" is not a object_ ULID"},
      {"object bad scene", object([](ObjectProfile& p) {
         p.appearances = {{"scene_1", "observed"}};
       }),
       "object document appearances[0].sceneId \"scene_1\" is not a scene_ ULID"},
      {"object unknown origin", object([&](ObjectProfile& p) {
         p.appearances = {{scene, "guessed"}};
       }),
       "object document appearances[0].origin \"guessed\" is not a stored origin"},
  };
  for (const Case& c : cases) coretest::ExpectNonconformSentence(c.validate(), c.want, c.name);
}

TEST(ProfilesTest, JSONFormsLeaveOutEmptyMembers) {
  ObjectProfile o;
  o.schema_version = std::string(kObjectProfileVersion);
  o.identity_kind = "group";
  // Only the two members without an omit flag appear, while the other two profile types shrink to
  // "{}".
  EXPECT_EQ(*jsonx::Marshal(o), R"({"schemaVersion":"tolq.object-profile.v2","identityKind":"group"})");
  EXPECT_EQ(*jsonx::Marshal(CharacterProfile{}), "{}");
  EXPECT_EQ(*jsonx::Marshal(LocationProfile{}), "{}");

  CharacterProfile c;
  c.id = TestID("character_", 1);
  // The gender is empty, so the nested object is expected to hold ageRange alone: leaving out
  // empty members also works one level down.
  c.demographics = Demographics{"", "30s"};
  c.traits = {{"temper", "short"}};
  c.voice_and_speech = "clipped";
  const std::string text = *jsonx::Marshal(c);
  EXPECT_EQ(text,
            R"({"id":")" + c.id +
                R"(","demographics":{"ageRange":"30s"},"traits":{"temper":"short"},"voice_and_speech":"clipped"})");
  CharacterProfile back;
  ASSERT_FALSE(jsonx::Unmarshal(text, &back));
  // Writing the decoded copy must give the same text byte for byte, key order included.
  EXPECT_EQ(*jsonx::Marshal(back), text);
}

// Holds the index that every dangling test looks identifiers up in. Each set has just number 1 of
// its sort, so a TestID with another number, such as 7 or 9, counts as missing.
class DanglingTest : public ::testing::Test {
 protected:
  DanglingTest() {
    index.characters = {TestID("character_", 1)};
    index.locations = {TestID("location_", 1)};
    index.objects = {TestID("object_", 1)};
    index.scenes = {TestID("scene_", 1)};
    index.events = {TestID("action_", 1)};
  }
  StoryIndex index;
};

TEST_F(DanglingTest, ReportsEachMissingIdentifierOnce) {
  const std::string gone_place = TestID("location_", 9);
  CharacterRegistry chars;
  chars.names["ann"] = {TestID("character_", 1), "Ann", "parsed"};
  chars.names["bob"] = {TestID("character_", 9), "Bob", "parsed"};
  LocationRegistry places;
  places.names["yard"] = {gone_place, "Yard", "parsed"};
  ObjectRegistry objects;
  // One key with two claims, of which only the second is unknown: each claim is looked up by
  // itself, and a known one does not cover for its neighbour.
  objects.names["knife"] = {{TestID("object_", 1), "knife", "observed"}, {TestID("object_", 9), "Knife", "observed"}};
  SceneDocument scene;
  scene.id = TestID("scene_", 1);
  scene.location_id = gone_place;  // already reported through the registry
  SceneDocument other;
  // This id is not in the index either, yet it is absent from the expected scenes: a scene
  // document's own id is not treated as a reference.
  other.id = TestID("scene_", 2);
  other.location_id = TestID("location_", 8);
  Composition comp;
  Segment seg;
  seg.scene_id = TestID("scene_", 7);
  // The first event is known and stays out of the report; the second is missing. The empty id is
  // looked up like the others and reported as "".
  seg.events = {{TestID("action_", 1), 0, 0}, {TestID("action_", 7), 0, 0}, {"", 0, 0}};
  // Has no scene_id, and none is reported for it, so an empty scene id is skipped where an empty
  // event id is not.
  Segment section;
  section.section_id = TestID("section_", 1);
  section.events = {{TestID("dialogue_", 7), 0, 0}};
  comp.segments = {seg, section};

  DanglingReferences d = FindDangling(index, &comp, &chars, &places, &objects, {scene, other});
  EXPECT_EQ(d.characters, std::vector<std::string>{TestID("character_", 9)});
  // The registry's missing place comes before the scene's, though 9 sorts after 8: the list keeps
  // the order of finding and is not sorted.
  EXPECT_EQ(d.locations, (std::vector<std::string>{gone_place, TestID("location_", 8)}));
  EXPECT_EQ(d.objects, std::vector<std::string>{TestID("object_", 9)});
  EXPECT_EQ(d.scenes, std::vector<std::string>{TestID("scene_", 7)});
  // Follows the events through both segments in turn; sorted, the empty id would have come first.
  EXPECT_EQ(d.events, (std::vector<std::string>{TestID("action_", 7), "", TestID("dialogue_", 7)}));
  EXPECT_TRUE(d.Any());
}

TEST_F(DanglingTest, AbsentSourcesAreNotConsulted) {
  // All four pointers may be null, and a source that is not given adds nothing to the report.
  EXPECT_FALSE(FindDangling(index, nullptr, nullptr, nullptr, nullptr, {}).Any());
  Composition comp;
  Segment seg;  // no scene id: only the events are tested
  seg.events = {{TestID("action_", 2), 0, 0}};
  comp.segments = {seg};
  DanglingReferences d = FindDangling(index, &comp, nullptr, nullptr, nullptr, {});
  EXPECT_TRUE(d.scenes.empty());
  EXPECT_EQ(d.events, std::vector<std::string>{TestID("action_", 2)});
  EXPECT_FALSE(DanglingReferences{}.Any());
}

}  // namespace
}  // namespace tolq
