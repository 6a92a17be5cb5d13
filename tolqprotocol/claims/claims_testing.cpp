/*
 * Builds a small, consistent two-scene package in memory: a Fountain text, the story documents
 * that describe it, and one claim each for an entity, a location and a reference. MakeTwoScene
 * fills s.files, a map from package path to contents, and keeps the claims as values that tests
 * can alter. Line numbers, byte offsets and the source hash in the documents are all taken from
 * kFountain, so an edit to that text must be carried through to them.
 */
#include "tolqprotocol/claims/claims_testing.h"

#include "tolqprotocol/claims/source_evidence.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/story/composition.h"
#include "tolqprotocol/story/event.h"
#include "tolqprotocol/story/scene_document.h"
#include "tolqprotocol/story/screenplay_view.h"
#include "tolqprotocol/story/story_index.h"

namespace claimstest {

using tolq::storetest::TestID;
using namespace tolq;

const char kFountain[] =
    "INT. KITCHEN - NIGHT\r\n"           // 1
    "\n"                                 // 2
    "Anna opens the old cellar door.\n"  // 3
    "\n"                                 // 4
    "BOB\n"                              // 5
    "(quietly)\n"                        // 6
    "She went to the garden.\n"          // 7
    "\n"                                 // 8
    "EXT. GARDEN - DAY\n"                // 9
    "\n"                                 // 10
    "Rain falls on the garden wall\t\n"  // 11
    "\tand the gate.\n";                 // 12

// Encodes the claims as they are now, replacing earlier entries at the same paths. A test that
// alters a claim has to call this again for s.files to follow.
void StoreClaims(TwoScene& s) {
  s.files["story/entity/appearance/" + s.anna.id + ".json"] = Encode(s.anna);
  s.files["story/location/appearance/" + s.wall.id + ".json"] = Encode(s.wall);
  s.files["story/reference/" + s.she.id + ".json"] = Encode(s.she);
}

TwoScene MakeTwoScene() {
  TwoScene s;
  s.story_id = TestID("story_", 1);
  s.scene1 = TestID("scene_", 1);
  s.scene2 = TestID("scene_", 2);
  s.action1 = TestID("action_", 1);
  s.dialogue1 = TestID("dialogue_", 1);
  s.action2 = TestID("action_", 2);
  s.composition = TestID("composition_", 1);
  s.bob = TestID("character_", 1);
  const std::string text = kFountain;
  // One digest of the whole text, shared by the scene map, the events and the claims.
  const std::string hash = SourceDigest(text);
  s.files["text.fountain"] = text;

  SceneSourceMap map;
  map.schema_version = std::string(kSceneSourceSchema);
  map.source_hash = hash;
  map.scenes = std::vector<SceneSourceEntry>{
      {s.scene1, 1, 7, "INT. KITCHEN - NIGHT", {{1, 1}, {3, 3}, {5, 7}}},
      {s.scene2, 9, 12, "EXT. GARDEN - DAY", {{9, 9}, {11, 12}}},
  };
  s.files["story/scene-source.json"] = Encode(map);

  StoryIndex index;
  index.story_id = s.story_id;
  index.scenes = {s.scene1, s.scene2};
  // Listed in the order in which they occur in the text.
  index.events = {s.action1, s.dialogue1, s.action2};
  index.characters = {s.bob};
  index.compositions = {s.composition};
  s.files["story/story.json"] = Encode(index);

  Story view;
  view.id = s.story_id;
  view.title = "Two Rooms";
  Scene first;
  first.index = 0;
  first.slugline = "INT. KITCHEN - NIGHT";
  first.text = "INT. KITCHEN - NIGHT\n\nAnna opens the old cellar door.";
  Scene second;
  second.index = 1;
  second.slugline = "EXT. GARDEN - DAY";
  second.text = "EXT. GARDEN - DAY\n\nRain falls on the garden wall and the gate.";
  view.scenes = std::vector<Scene>{first, second};
  view.characters = std::vector<Character>{};
  view.locations = std::vector<Location>{};
  s.files["story/screenplay.json"] = Encode(view);

  for (const auto& [id, slug] : {std::pair{s.scene1, first.slugline}, std::pair{s.scene2, second.slugline}}) {
    SceneDocument doc;
    doc.id = id;
    doc.slugline = slug;
    s.files["story/scene/" + id + "/scene.json"] = Encode(doc);
  }

  Event a1;
  a1.id = s.action1;
  a1.text = "Anna opens the old cellar door.";
  a1.source_lines = EventSourceLines{hash, 3, 3, 0, {}};
  Event d1;
  d1.id = s.dialogue1;
  d1.text = "She went to the garden.";
  d1.character_id = s.bob;
  d1.parenthetical = "quietly";
  d1.source_lines = EventSourceLines{hash, 6, 7, 5, {6}};
  Event a2;
  a2.id = s.action2;
  a2.text = "Rain falls on the garden wall and the gate.";
  a2.source_lines = EventSourceLines{hash, 11, 12, 0, {}};
  for (const Event* e : {&a1, &d1, &a2}) s.files["story/event/" + e->id + "/event.json"] = Encode(*e);

  Composition comp;
  comp.id = s.composition;
  comp.story_id = s.story_id;
  comp.name = "Reading order";
  // The segments place both events of scene one before the event of scene two, the same order as
  // in the index.
  comp.segments = {Segment{s.scene1, "", {{s.action1, 0, 0}, {s.dialogue1, 0, 0}}},
                   Segment{s.scene2, "", {{s.action2, 0, 0}}}};
  s.files["story/composition/" + s.composition + ".json"] = Encode(comp);

  s.anna.id = TestID("appear_", 1);
  s.anna.scene_id = s.scene1;
  s.anna.event_id = s.action1;
  s.anna.source_hash = hash;
  s.anna.line_number = 3;
  s.anna.line_text = "Anna opens the old cellar door.";
  s.anna.start_byte = 0;
  // Byte offsets count from the start of the line and the end is exclusive: 0 to 4 is "Anna".
  s.anna.end_byte = 4;
  s.anna.source_phrase = "Anna";
  s.anna.name = "Anna";
  s.anna.entity_kind = "individual";
  s.anna.status = "pending";

  s.wall.id = TestID("appear_", 2);
  s.wall.scene_id = s.scene2;
  s.wall.event_id = s.action2;
  s.wall.source_hash = hash;
  s.wall.line_number = 11;
  // The line text keeps its trailing tab, since it has to equal the source line byte for byte,
  // without the line feed.
  s.wall.line_text = "Rain falls on the garden wall\t";
  // "Rain falls on the " takes bytes 0 to 17, so "garden wall" runs from 18 up to 29, where the
  // tab stands.
  s.wall.start_byte = 18;
  s.wall.end_byte = 29;
  s.wall.source_phrase = "garden wall";
  s.wall.continuation_spans = {SourceSpan{12, "\tand the gate.", 1, 14, "and the gate."}};
  s.wall.candidate_location_ids = std::vector<std::string>{TestID("location_", 1)};
  s.wall.status = "pending";

  s.she.id = TestID("ref_", 1);
  s.she.scene_id = s.scene1;
  s.she.event_id = s.dialogue1;
  s.she.source_hash = hash;
  // The line of the speech itself, not the cue or the parenthetical above it.
  s.she.line_number = 7;
  s.she.line_text = "She went to the garden.";
  s.she.start_byte = 0;
  s.she.end_byte = 3;
  s.she.source_phrase = "She";
  s.she.speaker_character_id = s.bob;
  s.she.referent_kind = "entity";
  s.she.name = "Anna";
  s.she.entity_kind = "individual";
  // The candidate is a second character, not the speaker; the story index lists only the speaker.
  s.she.candidate_ids = std::vector<std::string>{TestID("character_", 2)};
  s.she.status = "pending";
  // Must come last, because it encodes the claims filled in above.
  StoreClaims(s);
  return s;
}

}  // namespace claimstest
