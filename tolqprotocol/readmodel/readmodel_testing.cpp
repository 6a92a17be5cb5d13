/*
 * Supplies the story packages the read model tests work on, held as a map from relative path to
 * encoded document. MakeStory fills a small story with sections, dialogue, profiles and
 * references, and MakeLargeStory generates one of a given size. Both keep the index and the
 * composition as structs beside the map, and Story::Store encodes those two into it, so a changed
 * story needs Store again before WriteFiles puts the map down as plain files or CommitFiles sends
 * it through a transaction. Equal arguments have to give equal stories, since the tests compare
 * bytes.
 */
#include "tolqprotocol/readmodel/readmodel_testing.h"

#include <filesystem>
#include <fstream>

#include "base/context.h"
#include "base/format.h"
#include "base/syserror.h"
#include "tolqprotocol/claims/reference.h"
#include "tolqprotocol/entity/entity_testing.h"
#include "tolqprotocol/entity/object_registry.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/story/info.h"
#include "tolqprotocol/story/name_registry.h"
#include "tolqprotocol/story/scene_document.h"
#include "tolqprotocol/story/section_document.h"
#include "tolqprotocol/transaction/commit.h"
#include "tolqprotocol/transaction/first_import.h"
#include "tolqprotocol/transaction/transaction_testing.h"

namespace readmodeltest {

using namespace tolq;

void BindTypes() { entitytest::BindTypes(); }

// Tests build an id in one place and ask for it again in another, so equal arguments have to give
// equal ids.
std::string ID(std::string_view prefix, uint64_t n) { return storetest::TestID(prefix, n); }

std::string IndexPath() { return "story/story.json"; }
// Compositions and references are single files named by id; the other documents below have a
// directory named by id with a fixed file name inside. Either way the id is in the path, which
// lets a test pick out a document by searching paths for it.
std::string CompositionPath(std::string_view id) { return base::Sprintf("story/composition/%s.json", id); }
std::string ScenePath(std::string_view id) { return base::Sprintf("story/scene/%s/scene.json", id); }
std::string SectionPath(std::string_view id) { return base::Sprintf("story/section/%s/section.json", id); }
std::string EventPath(std::string_view id) { return base::Sprintf("story/event/%s/event.json", id); }
std::string ReferencePath(std::string_view id) { return base::Sprintf("story/reference/%s.json", id); }
std::string CharacterProfilePath(std::string_view id) { return base::Sprintf("story/character/%s/character.json", id); }
std::string LocationProfilePath(std::string_view id) { return base::Sprintf("story/location/%s/location.json", id); }
std::string ObjectProfilePath(std::string_view id) { return base::Sprintf("story/object/%s/object.json", id); }

std::string ReferenceJSON(std::string_view id, std::string_view scene_id, std::string_view event_id,
                          std::string_view referent_id, std::string_view status) {
  Reference r;
  r.id = std::string(id);
  r.scene_id = std::string(scene_id);
  r.event_id = std::string(event_id);
  r.source_hash = "sha256:" + std::string(64, 'a');
  r.line_number = 1;
  r.line_text = "He lifts it.";
  // Bytes 0 to 2, end excluded, cut "He" out of the line "He lifts it.", so the range,
  // source_phrase and name agree.
  r.start_byte = 0;
  r.end_byte = 2;
  r.source_phrase = "He";
  r.name = "He";
  // The kind follows from the id's prefix. A prefix that is neither character_ nor object_ falls
  // through to location.
  if (referent_id.starts_with("character_")) {
    r.referent_kind = "entity";
    r.entity_kind = "individual";
  } else if (referent_id.starts_with("object_")) {
    r.referent_kind = "object";
  } else {
    r.referent_kind = "location";
  }
  r.candidate_ids = std::vector<std::string>{std::string(referent_id)};
  r.status = std::string(status);
  // The referent is a candidate whatever the status, but becomes referent_id only when bound,
  // while decision_seq is set for every status but pending. A status that is neither gives a
  // decision without a referent.
  if (status == "bound") r.referent_id = std::string(referent_id);
  if (status != "pending") r.decision_seq = 1;
  return Encode(r);
}

namespace {

// The default speaker is empty, which leaves action and synopsis events without a character_id.
Event MakeEvent(std::string id, std::string text, std::string speaker = "") {
  Event e;
  e.id = std::move(id);
  e.text = std::move(text);
  e.character_id = std::move(speaker);
  return e;
}

PlacedEvent Place(const std::string& id, int64_t start, int64_t duration) {
  PlacedEvent p;
  p.id = id;
  p.start_ms = start;
  p.duration_ms = duration;
  return p;
}

SceneDocument MakeScene(const std::string& id, std::string slugline, std::string type, std::string location) {
  SceneDocument s;
  s.id = id;
  s.slugline = std::move(slugline);
  s.type = std::move(type);
  s.location_id = std::move(location);
  return s;
}

Info MakeInfo(const std::string& story, std::string title) {
  Info info;
  info.id = story;
  info.title = std::move(title);
  // Fixed times keep the encoded document the same from run to run.
  info.created_at = "2026-01-01T00:00:00Z";
  info.updated_at = "2026-01-01T00:00:00Z";
  return info;
}

}  // namespace

// Needed after each change to index or composition, since the map holds encoded copies that do not
// follow the structs. The path is made from comp, so that has to be set first. Other documents are
// changed in the map directly.
void Story::Store() {
  files[IndexPath()] = Encode(index);
  files[CompositionPath(comp)] = Encode(composition);
}

// Golden files and edge cases depend on the exact values here, down to the segment positions: 0
// and 1 are sections, 2 is scene1 and 3 is scene2.
Story MakeStory() {
  Story s;
  s.story = ID("story_", 1);
  s.comp = ID("composition_", 1);
  s.act = ID("section_", 1);
  s.dock_section = ID("section_", 2);
  s.scene1 = ID("scene_", 1);
  s.scene2 = ID("scene_", 2);
  s.synopsis = ID("synopsis_", 1);
  s.action1 = ID("action_", 1);
  s.dialogue1 = ID("dialogue_", 1);
  s.dialogue2 = ID("dialogue_", 2);
  s.dialogue3 = ID("dialogue_", 3);
  s.action2 = ID("action_", 2);
  s.mara = ID("character_", 1);
  s.owen = ID("character_", 2);
  s.dock = ID("location_", 1);
  s.cabin = ID("location_", 2);
  s.lantern = ID("object_", 1);

  s.files["text.fountain"] = "EXT. DOCK - NIGHT\n\nFog rolls over the pier.\n";
  s.files["info.json"] = Encode(MakeInfo(s.story, "Night Ferry"));
  SectionDocument act{s.act, 1, "ACT ONE"};
  SectionDocument dock{s.dock_section, 2, "AT THE DOCK"};
  s.files[SectionPath(s.act)] = Encode(act);
  s.files[SectionPath(s.dock_section)] = Encode(dock);

  SceneDocument scene1 = MakeScene(s.scene1, "EXT. DOCK - NIGHT", "EXT.", s.dock);
  scene1.time_of_day = "NIGHT";
  scene1.scene_number = "1";
  s.files[ScenePath(s.scene1)] = Encode(scene1);
  s.files[ScenePath(s.scene2)] = Encode(MakeScene(s.scene2, "INT. FERRY CABIN - LATER", "INT.", s.cabin));

  Event synopsis = MakeEvent(s.synopsis, "Mara waits for the last ferry.");
  // The double space and the tab are one gap each, so this is 5 words.
  Event action1 = MakeEvent(s.action1, "Fog rolls  over the\tpier.");
  Event dialogue1 = MakeEvent(s.dialogue1, "It's late.", s.mara);
  // U+00A0 separates words too, so this line has 4, and with the 2 of dialogue1 mara speaks 6 in
  // the scene.
  Event dialogue2 = MakeEvent(s.dialogue2, "Too late for\u00a0you.", s.mara);
  dialogue2.parenthetical = "quietly";
  dialogue2.simultaneous = true;
  dialogue2.source_lines = EventSourceLines{"sha256:" + std::string(64, 'b'), 6, 6, 4, {5}};
  Event dialogue3 = MakeEvent(s.dialogue3, "Never.", s.owen);
  Event action2 = MakeEvent(s.action2, "Owen lifts the lantern.");
  action2.centered = true;
  // Counted from 0, the 7 characters from 15 on are "lantern".
  action2.emphasis = {EmphasisSpan{15, 7, "italic"}};
  for (const Event* e : {&synopsis, &action1, &dialogue1, &dialogue2, &dialogue3, &action2}) {
    s.files[EventPath(e->id)] = Encode(*e);
  }

  s.index.story_id = s.story;
  s.index.scenes = {s.scene1, s.scene2};
  s.index.events = {s.synopsis, s.action1, s.dialogue1, s.dialogue2, s.dialogue3, s.action2};
  s.index.characters = {s.mara, s.owen};
  s.index.locations = {s.dock, s.cabin};
  s.index.sections = {s.act, s.dock_section};
  s.index.compositions = {s.comp};

  s.composition.id = s.comp;
  s.composition.story_id = s.story;
  s.composition.name = "Draft";
  Segment seg_act;
  seg_act.section_id = s.act;
  Segment seg_dock;
  seg_dock.section_id = s.dock_section;
  seg_dock.events = {Place(s.synopsis, 0, 1500)};
  Segment seg1;
  seg1.scene_id = s.scene1;
  // Each event starts where the one before it ends, across segments too: 1500 + 2000 = 3500, + 800
  // = 4300, + 900 = 5200, + 500 = 5700, where scene2's event starts.
  seg1.events = {Place(s.action1, 1500, 2000), Place(s.dialogue1, 3500, 800), Place(s.dialogue2, 4300, 900),
                 Place(s.dialogue3, 5200, 500)};
  Segment seg2;
  seg2.scene_id = s.scene2;
  seg2.events = {Place(s.action2, 5700, 1200)};
  s.composition.segments = {seg_act, seg_dock, seg1, seg2};

  CharacterRegistry characters;
  characters.names["mara"] = {s.mara, "MARA", std::string(kOriginParsed)};
  characters.names["owen"] = {s.owen, "OWEN", std::string(kOriginParsed)};
  // A second name for owen, so two registry keys lead to one character. Its origin is authored
  // where the other two are parsed.
  characters.names["the ferryman"] = {s.owen, "The Ferryman", std::string(kOriginAuthored)};
  s.files["story/character/registry.json"] = Encode(characters);
  LocationRegistry locations;
  locations.names["dock"] = {s.dock, "DOCK", std::string(kOriginParsed)};
  locations.names["ferry cabin"] = {s.cabin, "FERRY CABIN", std::string(kOriginParsed)};
  s.files["story/location/registry.json"] = Encode(locations);

  CharacterProfile mara;
  mara.id = s.mara;
  mara.short_name = "Mara";
  // The second alias is the short name in another case with spaces around it, so the golden bytes
  // record how a near-duplicate comes out.
  mara.authored_aliases = {"the widow", "  mara  "};
  mara.appearances = {SceneAppearance{s.scene2, "observed"}, SceneAppearance{s.scene2, "described"}};
  s.files[CharacterProfilePath(s.mara)] = Encode(mara);
  CharacterProfile owen;
  owen.id = s.owen;
  // The profiles fill different fields: mara has a short_name, owen and the cabin a name, and the
  // dock an alias alone.
  owen.name = "Owen Hale";
  s.files[CharacterProfilePath(s.owen)] = Encode(owen);
  LocationProfile dock_profile;
  dock_profile.id = s.dock;
  dock_profile.authored_aliases = {"the pier"};
  s.files[LocationProfilePath(s.dock)] = Encode(dock_profile);
  LocationProfile cabin;
  cabin.id = s.cabin;
  cabin.name = "Cabin 3";
  s.files[LocationProfilePath(s.cabin)] = Encode(cabin);
  ObjectProfile lantern;
  lantern.schema_version = std::string(kObjectProfileVersion);
  lantern.identity_kind = "individual";
  lantern.id = s.lantern;
  lantern.authored_aliases = {"The Lamp", "lamp"};
  // The scenes are out of story order and scene2 is listed twice, so the golden bytes also record
  // what becomes of order and repeats.
  lantern.appearances = {SceneAppearance{s.scene2, "described"}, SceneAppearance{s.scene1, "observed"},
                         SceneAppearance{s.scene2, "observed"}};
  s.files[ObjectProfilePath(s.lantern)] = Encode(lantern);
  ObjectRegistry objects;
  objects.names["lantern"] = {ObjectNameEntry{s.lantern, "Lantern", std::string(kOriginObserved)}};
  s.files["story/object/registry.json"] = Encode(objects);
  // Set apart from the other index lists but still before Store, which carries it into the files.
  s.index.objects = {s.lantern};

  s.files[ReferencePath(ID("ref_", 1))] = ReferenceJSON(ID("ref_", 1), s.scene2, s.action2, s.owen);
  // Left pending, this reference has mara as its candidate but no referent_id, unlike a bound one.
  s.files[ReferencePath(ID("ref_", 2))] = ReferenceJSON(ID("ref_", 2), s.scene2, s.action2, s.mara, "pending");
  s.Store();
  return s;
}

// characters must be at least 1 when there are scenes, because speakers are picked by a remainder
// of it. Each segment is a scene, and the Story's section, location and object ids stay empty.
Story MakeLargeStory(int scenes, int characters) {
  Story s;
  s.story = ID("story_", 1);
  s.comp = ID("composition_", 1);
  s.files["text.fountain"] = "INT. ROOM 1 - NIGHT\n\nThe room is quiet.\n";
  s.files["info.json"] = Encode(MakeInfo(s.story, "Long Night"));
  s.index.story_id = s.story;
  s.index.compositions = {s.comp};
  s.composition.id = s.comp;
  s.composition.story_id = s.story;
  s.composition.name = "Draft";
  CharacterRegistry registry;
  for (int c = 1; c <= characters; ++c) {
    const std::string id = ID("character_", static_cast<uint64_t>(c));
    s.index.characters.push_back(id);
    const std::string name = base::Sprintf("PERSON %d", c);
    registry.names[base::Sprintf("person %d", c)] = {id, name, std::string(kOriginParsed)};
  }
  s.files["story/character/registry.json"] = Encode(registry);
  // One counter numbers both kinds of event: scene 1 holds action number 1 and dialogue numbers 2
  // to 5, and scene 2 begins with action number 6.
  uint64_t next_event = 1;
  int speaker = 0;
  int64_t clock = 0;
  for (int i = 1; i <= scenes; ++i) {
    const std::string scene = ID("scene_", static_cast<uint64_t>(i));
    s.index.scenes.push_back(scene);
    s.files[ScenePath(scene)] = Encode(MakeScene(scene, base::Sprintf("INT. ROOM %d - NIGHT", i), "INT.", ""));
    Segment seg;
    seg.scene_id = scene;
    for (int k = 0; k < 5; ++k) {
      const uint64_t n = next_event++;
      // speaker moves on only when the dialogue arm is taken, so the turn passes from scene to
      // scene: with 7 characters, scene 1 has persons 1 to 4 and scene 2 has 5, 6, 7 and 1.
      Event e = k == 0 ? MakeEvent(ID("action_", n), "The room is quiet and the clock ticks over the door.")
                       : MakeEvent(ID("dialogue_", n), "We should go before the rain comes back, she says.",
                                   s.index.characters[static_cast<size_t>(speaker++ % characters)]);
      s.index.events.push_back(e.id);
      s.files[EventPath(e.id)] = Encode(e);
      // Every event lasts 1000 ms and follows the last without a gap, so scene i starts at (i - 1)
      // * 5000.
      seg.events.push_back(Place(e.id, clock, 1000));
      clock += 1000;
    }
    s.composition.segments.push_back(seg);
  }
  s.Store();
  return s;
}

// Adds and overwrites but does not delete: a file dropped from the map since an earlier call stays
// on disk. No transaction runs, so there is no ledger unless the map or the directory already has
// one.
void WriteFiles(const std::string& root, const Files& files) {
  for (const auto& [rel, bytes] : files) {
    const std::filesystem::path path = std::filesystem::path(root) / rel;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
}

base::Error CommitFiles(const std::string& root, const Files& files, uint64_t n) {
  const base::Context ctx = base::Background();
  // The ledger file tells whether the package was committed before. The first call on a root
  // imports the files, and later ones commit them as an authored edit, so a test can call this
  // repeatedly with new versions.
  if (!std::filesystem::exists(std::filesystem::path(root) / "story/ledger.json")) {
    base::Result<LedgerChange> c = commitInitialStoryData(ctx, root, files, {}, txntest::Template(n, "import"));
    // The LedgerChange is dropped; callers learn only whether the commit went through, and with
    // which error if not.
    return c.ok() ? base::Error() : c.error();
  }
  base::Result<LedgerChange> c = commitExistingStoryDataWithPreparedActionAtBase(
      ctx, root, files, {}, std::nullopt, 0, {}, txntest::Template(n, "authoredEdit"), nullptr);
  return c.ok() ? base::Error() : c.error();
}

}  // namespace readmodeltest
