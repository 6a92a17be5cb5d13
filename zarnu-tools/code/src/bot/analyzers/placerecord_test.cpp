// The place record from injected reads: golden texts for a place with a
// part, another place whose name only begins alike, tallies, wordings kept
// to six lines, connecting lines, interiors and lines of scenes set
// elsewhere; and the place names of the registry.
#include "zarnu-tools/code/src/bot/analyzers/placerecord.h"

#include <gtest/gtest.h>

#include "tolqprotocol/story/names.h"
#include "zarnu-tools/code/src/jsonschema/jsonschema.h"

namespace tools::bot::analyzers {
namespace {

tolq::ModelEvent event(const std::string& kind, const std::string& text, const std::string& who = "") {
  tolq::ModelEvent e;
  e.kind = kind;
  e.text = text;
  e.character_id = who;
  return e;
}

tolq::ModelScene scene(const std::string& id, int64_t index, const std::string& place, const std::string& slugline,
                       const std::string& type, const std::string& time, std::vector<tolq::ModelEvent> events = {}) {
  tolq::ModelScene s;
  s.id = id;
  s.index = index;
  s.location_id = place;
  s.slugline = slugline;
  s.type = type;
  s.time_of_day = time;
  s.events = std::move(events);
  return s;
}

// By default the claim is pending and bound to no place, which leaves the bound name of its
// mention line empty.
tolq::LocationAppearance appearance(const std::string& scene, const std::string& phrase, const std::string& line,
                                    const std::string& bound = "", const std::string& status = "pending") {
  tolq::LocationAppearance a;
  a.scene_id = scene;
  a.source_phrase = phrase;
  a.line_text = line;
  a.location_id = bound;
  a.status = status;
  return a;
}

tolq::Reference reference(const std::string& scene, const std::string& line) {
  tolq::Reference r;
  r.scene_id = scene;
  r.line_text = line;
  return r;
}

// One small story that reaches most branches of the build: HOUSE with two parts, one of them
// without scenes, HOUSEBOAT as a near miss, and a separate KITCHEN that must not be taken for the
// part "HOUSE - KITCHEN". The tests count on its exact texts and order, so a change here moves the
// golden strings.
placeSources houseSources() {
  placeSources s;
  tolq::LocationRegistry reg;
  auto add = [&](const std::string& name, const std::string& id, const std::string& origin = "parsed") {
    reg.names[tolq::NormalizeName(name)] = {id, name, origin};
  };
  add("HOUSE", "location_house");
  // Not "parsed", so it cannot take the display name from HOUSE and ends up as its alias.
  add("the old house", "location_house", "authored");
  add("HOUSE - KITCHEN", "location_kitchen");
  add("HOUSE - ATTIC", "location_attic");
  add("HOUSEBOAT", "location_boat");
  add("MAYA'S APARTMENT", "location_maya");
  add("KITCHEN", "location_k2");
  s.names = placeNamesOf(reg);
  tolqpkg::ModelCharacter maya;
  maya.id = "character_maya";
  maya.name = "Maya";
  tolqpkg::ModelCharacter tom;
  tom.id = "character_tom";
  tom.name = "Tom";
  s.model.characters = {maya, tom};
  s.model.scenes = {
      scene("scene_1", 0, "location_house", "INT. HOUSE - NIGHT", "INT", "NIGHT",
            {event("action", "Rain on the roofs."), event("action", "  "), event("action", "The neighbours shout."),
             event("dialogue", "My place is across the hall.", "character_maya"), event("action", "Tom goes.")}),
      scene("scene_2", 1, "location_kitchen", "INT. HOUSE - KITCHEN - NIGHT", "INT", "NIGHT",
            {event("dialogue", "Upstairs, now!", "character_tom")}),
      scene("scene_3", 2, "location_boat", "EXT. HOUSEBOAT", "EXT", "", {event("action", "Water.")}),
      scene("scene_4", 3, "location_house", "EXT. HOUSE", "EXT", ""),
      scene("scene_5", 4, "location_maya", "INT/EXT. MAYA'S APARTMENT", "INT/EXT", "DAY"),
  };
  s.model.scenes[0].characters = {"character_maya"};
  std::vector<tolq::LocationAppearance> apps;
  for (int i = 1; i <= 7; ++i) {
    apps.push_back(appearance("scene_1", " The Kitchen ", "Line " + std::to_string(i) + " of the kitchen."));
  }
  apps.push_back(appearance("scene_1", "the kitchen", "Line 1 of the kitchen."));  // same line
  // The same text under another wording is kept, since repeated lines are dropped per wording. The
  // binding gives the line the name HOUSE.
  apps.push_back(appearance("scene_2", "the roof", "Line 1 of the kitchen.", "location_house"));
  apps.push_back(appearance("scene_1", "the cellar", "Down we go.", "", "refused"));
  apps.push_back(appearance("scene_3", "the deck", "Water."));  // a scene set elsewhere
  s.extraction.location_appearances = apps;
  tolq::EntityAppearance tom_here;
  tom_here.scene_id = "scene_1";
  tom_here.character_id = "character_tom";
  // No model character has this identifier, so the scene's list of people must stay at MAYA and
  // TOM.
  tolq::EntityAppearance ghost;
  ghost.scene_id = "scene_1";
  ghost.character_id = "character_ghost";
  s.extraction.entity_appearances = {tom_here, ghost};
  // Covers the three cases of a reference: scene_1 is in the record and is skipped, scene_3 is set
  // elsewhere and becomes "scene 3", and scene_gone is not in the model and becomes "scene 0".
  s.references = {reference("scene_1", "Here."), reference("scene_3", "Back at the house."),
                  reference("scene_gone", "That house.")};
  // Only scene_1 has an analysis, so the others show the fallback texts. The padding around the
  // summary and role must be gone in the output, and themes must not appear.
  s.analyses = [](const std::string& id) -> std::optional<readAnalysis> {
    if (id != "scene_1") return std::nullopt;
    return readAnalysis{
        jsonschema::Decode(R"({"summary":" Storm night. ","narrative":{"story_role":" opening ","themes":["x"]}})")
            ->object,
        "sha256:one"};
  };
  return s;
}

TEST(PlaceRecordTest, GoldenTexts) {
  base::Result<placeRecord> rec = buildPlaceRecord("location_house", houseSources());
  ASSERT_TRUE(rec.ok()) << rec.error().message();
  // Scenes 1, 2 and 4 count, the second through its part. The empty time of scene 4 gives "no time
  // of day given 1", and the attic is listed with 0 scenes.
  const std::string header =
      "PLACE\nHOUSE (also written: the old house)\n"
      "3 of the story's 5 scenes are set here. INT 2, EXT 1. NIGHT 2, no time of day given 1.\n"
      "That counts the scenes set in its parts, which the script's headings name: HOUSE - ATTIC (0) HOUSE - "
      "KITCHEN (1).\n\n";
  EXPECT_EQ(rec->header(), header);
  const std::string elsewhere = "\nSPOKEN OF IN SCENES SET ELSEWHERE\nscene 3  \"Back at the house.\"\n"
                                "scene 0  \"That house.\"\n";
  EXPECT_EQ(rec->storyRecord(), header +
                                    "SCENES SET HERE, in story order\n\n"
                                    "S1  scene 1 of 5 \u00b7 INT. HOUSE - NIGHT\n"
                                    "    There: MAYA, TOM\n"
                                    "    What happens: Storm night.\n"
                                    "    Role in the story: opening\n"
                                    "S2  scene 2 of 5 \u00b7 INT. HOUSE - KITCHEN - NIGHT\n"
                                    "    There: nobody recorded\n"
                                    "    (this scene has no analysis)\n"
                                    "S3  scene 4 of 5 \u00b7 EXT. HOUSE\n"
                                    "    There: nobody recorded\n"
                                    "    (this scene has no analysis)\n" +
                                    elsewhere);
  // The blank action in scene 1 is passed over, so "The neighbours shout." is the second opening
  // line and "Tom goes." is left out.
  EXPECT_EQ(rec->settingRecord(), header +
                                      "HOW EACH SCENE HERE OPENS\n"
                                      "S1  INT. HOUSE - NIGHT\n    \"Rain on the roofs.\"\n    \"The neighbours shout.\"\n"
                                      "S2  INT. HOUSE - KITCHEN - NIGHT\n"
                                      "S3  EXT. HOUSE\n"
                                      "\nLINES THAT NAME A PLACE, in these scenes\n"
                                      "S1  \"Line 1 of the kitchen.\"\nS1  \"Line 2 of the kitchen.\"\n"
                                      "S1  \"Line 3 of the kitchen.\"\nS1  \"Line 4 of the kitchen.\"\n"
                                      "S1  \"Line 5 of the kitchen.\"\nS1  \"Line 6 of the kitchen.\"\n"
                                      "S2  \"Line 1 of the kitchen.\"\n" +
                                      elsewhere);
  // HOUSEBOAT comes first among the other places and the two parts are missing from that list.
  // This text carries no block of lines from elsewhere.
  EXPECT_EQ(rec->mentionsRecord(),
            header +
                "SCENES SET HERE\n"
                "S1  INT. HOUSE - NIGHT \u00b7 Storm night.\n"
                "S2  INT. HOUSE - KITCHEN - NIGHT \u00b7 (no analysis)\n"
                "S3  EXT. HOUSE \u00b7 (no analysis)\n"
                "\nTHE STORY'S OTHER PLACES\nO1  HOUSEBOAT\nO2  KITCHEN\nO3  MAYA'S APARTMENT\n"
                "\nWORDINGS USED IN SCENES SET AT HOUSE\nEach record is one wording, with every line that uses it.\n"
                "W1  \"the kitchen\"\n"
                "      L1  S1 \u00b7 \"Line 1 of the kitchen.\"\n      L2  S1 \u00b7 \"Line 2 of the kitchen.\"\n"
                "      L3  S1 \u00b7 \"Line 3 of the kitchen.\"\n      L4  S1 \u00b7 \"Line 4 of the kitchen.\"\n"
                "      L5  S1 \u00b7 \"Line 5 of the kitchen.\"\n      L6  S1 \u00b7 \"Line 6 of the kitchen.\"\n"
                "W2  \"the roof\"\n"
                "      L1  S2 \u00b7 \"Line 1 of the kitchen.\"\n");
  EXPECT_EQ(rec->scenes[1].part, "HOUSE - KITCHEN");
  EXPECT_EQ(rec->mentions[1].lines[0].bound, "HOUSE");
  // scene_1 gives "THIS" and the INT/EXT scene gives O3. HOUSEBOAT has only an exterior scene, and
  // the kitchen part has no label to add.
  EXPECT_EQ(rec->interior, (std::set<std::string>{"O3", "THIS"}));
  // Three of the spoken or action lines hold a building word; their order follows the scenes, and
  // each carries its S label and speaker.
  ASSERT_EQ(rec->connecting.size(), 3u);
  EXPECT_EQ(rec->connecting[0].text, "The neighbours shout.");
  EXPECT_EQ(rec->connecting[1].speaker, "MAYA");
  EXPECT_EQ(rec->connecting[2].scene, "S2");
  ASSERT_EQ(rec->read.size(), 1u);
  EXPECT_EQ(rec->read[0].fingerprint, "sha256:one");
}

TEST(PlaceRecordTest, NoScenesAndManyConnectingLines) {
  placeSources s = houseSources();
  base::Result<placeRecord> boat = buildPlaceRecord("location_boat", s);
  ASSERT_TRUE(boat.ok());
  EXPECT_EQ(boat->parts.size(), 0u);
  // Seen from the boat, HOUSE and its parts are all other places, and HOUSE sorts first.
  EXPECT_EQ(boat->others.find("HOUSE"), "O1");

  // References are meant to be those bound to the place asked for, so they are replaced before
  // asking for the attic.
  s.references = {reference("scene_3", "The old house stands empty.")};
  base::Result<placeRecord> attic = buildPlaceRecord("location_attic", s);
  ASSERT_TRUE(attic.ok());
  // With no scene set here the "SCENES SET HERE" heading is absent, and the line from scene 3 is
  // all that the record can offer.
  EXPECT_EQ(attic->storyRecord(),
            "PLACE\nHOUSE - ATTIC\nNo scene is set here. The story speaks of it in 1 line(s).\n\n"
            "\nSPOKEN OF IN SCENES SET ELSEWHERE\nscene 3  \"The old house stands empty.\"\n");
  base::Result<placeRecord> missing = buildPlaceRecord("location_none", s);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "no place location_none in this story");

  std::vector<tolq::ModelEvent> events;
  // 41 matching lines are one more than the limit of 40, the smallest case in which thinning has
  // to drop something.
  for (int i = 0; i < 41; ++i) events.push_back(event("action", "Noise upstairs " + std::to_string(i)));
  s.model.scenes[0].events = events;
  // "Upstairs, now!" would otherwise match as well and make 42 candidates.
  s.model.scenes[1].events.clear();
  base::Result<placeRecord> rec = buildPlaceRecord("location_house", s);
  ASSERT_TRUE(rec.ok());
  ASSERT_EQ(rec->connecting.size(), 40u);
  EXPECT_EQ(rec->connecting.front().text, "Noise upstairs 0");
  // The last line survives, which a plain cut after 40 would have lost; the one dropped lies
  // somewhere between.
  EXPECT_EQ(rec->connecting.back().text, "Noise upstairs 40");
  EXPECT_EQ(rec->connecting[1].text, "Noise upstairs 1");
}

TEST(PlaceRecordTest, NamesAndParts) {
  // The candidate is trimmed and compared without regard to case; the refusals below cover a
  // longer word, the place itself and an empty name.
  EXPECT_TRUE(isPartOf(" house - kitchen", "HOUSE"));
  EXPECT_FALSE(isPartOf("HOUSEBOAT", "HOUSE"));
  EXPECT_FALSE(isPartOf("HOUSE", "HOUSE"));
  EXPECT_FALSE(isPartOf("HOUSE X", ""));
  tolq::LocationRegistry reg;
  // The keys are visited in order: "Bar" is taken first, the parsed "THE BAR" replaces it, and the
  // later "bar" changes nothing.
  reg.names["a"] = {"location_1", "Bar", "authored"};
  reg.names["b"] = {"location_1", "THE BAR", "parsed"};
  reg.names["c"] = {"location_1", "bar", "authored"};
  reg.names["d"] = {"location_2", "Cafe", "authored"};
  reg.names["e"] = {"location_2", "Caff", "introduced"};
  placeNameTable t = placeNamesOf(reg);
  EXPECT_EQ(t.display["location_1"], "THE BAR");
  // Both spellings stay, because aliases are compared with the display name and not with each
  // other; capitals sort first.
  EXPECT_EQ(t.aliases["location_1"], (std::vector<std::string>{"Bar", "bar"}));
  // Neither entry is parsed, so the first key, "d", names the place and "Caff" becomes the alias.
  EXPECT_EQ(t.display["location_2"], "Cafe");
  EXPECT_EQ(t.aliases["location_2"], (std::vector<std::string>{"Caff"}));
}

}  // namespace
}  // namespace tools::bot::analyzers
