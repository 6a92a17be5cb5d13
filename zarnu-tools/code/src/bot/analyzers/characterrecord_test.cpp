// The character record from injected reads: golden story and casting texts
// with presence counts, the three groups of the others block, interaction
// labels, the sampling of lines, a scene known only from a bound reference,
// and the same texts whatever order the registry was written in.
#include "zarnu-tools/code/src/bot/analyzers/characterrecord.h"

#include <gtest/gtest.h>

#include "tolqprotocol/story/names.h"
#include "zarnu-tools/code/src/jsonschema/jsonschema.h"

namespace tools::bot::analyzers {
namespace {

// Parses a JSON literal and returns its fields. The decode result is dereferenced without a check,
// so the literals passed in must be well-formed objects.
tolq::JsonObject body(const std::string& json) { return jsonschema::Decode(json)->object; }

// The index counts from zero while the record prints from one: index 2 comes out as "scene 3 of
// 9".
parser::SceneSummary sceneOf(const std::string& id, int64_t index, const std::string& slugline) {
  parser::SceneSummary s;
  s.id = id;
  s.index = index;
  s.slugline = slugline;
  return s;
}

// A parenthetical reaches the story record in front of the text, as in "(quietly) Two.", but the
// casting record prints the bare line.
parser::DialogueLine said(const std::string& scene, const std::string& text, const std::string& paren = "") {
  parser::DialogueLine d;
  d.scene_id = scene;
  d.text = text;
  d.parenthetical = paren;
  return d;
}

parser::ActionLine action(const std::string& scene, const std::string& text) {
  parser::ActionLine a;
  a.scene_id = scene;
  a.text = text;
  return a;
}

parser::CharacterAppearance appears(const std::string& scene, int64_t index, bool speaking) {
  parser::CharacterAppearance a;
  a.id = scene;
  a.index = index;
  a.is_speaking = speaking;
  return a;
}

// The key is the normalized name while the entry keeps the spelling given. The interactions below
// write the same people as "Anna", "ANNA", "bob" and "BOB", and each person has to land on one
// registry entry.
void addName(tolq::CharacterRegistry* reg, const std::string& name, const std::string& id,
             const std::string& origin = "parsed") {
  reg->names[tolq::NormalizeName(name)] = {id, name, origin};
}

// ANNA speaks in the kitchen (index 2), is on screen in the yard (index 7)
// and is mentioned in the hall (index 4).
characterSources annaSources() {
  characterSources s;
  s.context.character.id = "character_anna";
  s.context.character.name = "ANNA";
  s.context.character.aliases = {"ANNIE"};
  // Listed out of story order, index 7 before index 2. The golden text expects the kitchen as S1
  // and the yard as S3, so the order has to come from the index.
  s.context.scene_appearances = {appears("scene_yard", 7, false),
                                 appears("scene_kitchen", 2, true)};
  // Five lines in one scene are one more than the story record quotes from it: it shows "One.",
  // "Two.", "Three." and the fifth, dropping "Four.", so the last line survives. The quotes inside
  // the fifth check the escaping.
  s.context.dialogues = {said("scene_kitchen", "One."),  said("scene_kitchen", "Two.", "quietly"),
                         said("scene_kitchen", "Three."), said("scene_kitchen", "Four."),
                         said("scene_kitchen", "Five \"5\".")};
  // Four lines name her in the kitchen and the story record quotes three: the first two and the
  // last, leaving out "Anna eats.". The casting record lists them in full.
  s.context.action_mentions = {action("scene_kitchen", "Anna enters."),
                               action("scene_kitchen", "Anna sits."),
                               action("scene_kitchen", "Anna eats."),
                               action("scene_kitchen", "Anna leaves."),
                               action("scene_yard", "Anna waits.")};
  // The total is separate from the list: three scenes are described here, and the "of 9" in the
  // record is taken from this number.
  s.scenes.total = 9;
  s.scenes.scenes = {sceneOf("scene_kitchen", 2, "INT. KITCHEN - DAY"),
                     sceneOf("scene_hall", 4, "INT. HALL - DAY"),
                     sceneOf("scene_yard", 7, "EXT. YARD - NIGHT")};
  addName(&s.registry, "ANNA", "character_anna");
  addName(&s.registry, "Bob", "character_bob");
  addName(&s.registry, "Carol", "character_carol");
  // One default reference that gets nothing but a scene identifier, which is enough to bring the
  // hall in as a mention.
  s.references = {tolq::Reference{}};
  s.references[0].scene_id = "scene_hall";
  s.analyses = [](const std::string& id) -> std::optional<readAnalysis> {
    if (id == "scene_kitchen") {
      // Mixes usable entries with ones that must leave no trace in the output: the blank and
      // numeric themes, the string "skip", the interaction with Zed, who is not in the registry,
      // and Anna's interaction with herself. The summary's outer spaces must go too.
      return readAnalysis{
          body(R"({"summary":" Anna cooks. ","narrative":{"story_role":"setup","themes":["home"," ",4,"hunger"]},)"
               R"("speaking_characters":[{"name":"anna","goal":"eat","emotional_state":"calm"},{"name":"Bob","goal":"x"}],)"
               R"("character_interactions":[{"from":"Anna","to":"Bob","interaction_type":"talk","emotional_valence":"warm",)"
               R"("significance":"minor","description":"They chat."},{"from":"Carol","to":"ANNA","interaction_type":"call",)"
               R"("emotional_valence":"cold","significance":"major","description":"She calls."},)"
               R"({"from":"Anna","to":"Zed","interaction_type":"t"},{"from":"Anna","to":"anna"},"skip",)"
               R"({"from":"bob","to":"anna","interaction_type":"reply","emotional_valence":"warm","significance":"minor","description":"Again."}],)"
               R"("arc_moments":[{"character":"ANNA","arc_type":"growth","milestone_type":"start","emotional_shift":"up","description":"She decides."}]})"),
          "sha256:k"};
    }
    if (id == "scene_yard") {
      return readAnalysis{body(R"({"character_interactions":[{"from":"ANNA","to":"BOB","interaction_type":"wave",)"
                                R"("emotional_valence":"warm","significance":"minor","description":"Bye."}]})"),
                          ""};
    }
    // The hall ends up here, so its block says it has no analysis and it is left out of rec.read.
    return std::nullopt;
  };
  return s;
}

// The C labels in the scene blocks must match the list of other characters at the end: BOB is met
// in S1 and S3 and so recurs, CAROL in S1 alone.
TEST(CharacterRecordTest, GoldenStoryAndCastingRecords) {
  characterRecord rec = buildCharacterRecord("character_anna", annaSources());
  const std::string header =
      "CHARACTER\nANNA (also written: ANNIE)\nSpeaks in 1 scenes, appears without speaking in 1, is mentioned only "
      "in 1.\n\n";
  EXPECT_EQ(rec.header(), header);
  EXPECT_EQ(rec.storyRecord(),
            header +
                "SCENES, in story order\nEach scene the character is in or is mentioned in.\n\n"
                "S1  scene 3 of 9 \u00b7 INT. KITCHEN - DAY \u00b7 present: speaking\n"
                "    What happens: Anna cooks.\n"
                "    Role in the story: setup \u00b7 themes: home, hunger\n"
                "    This character: wants eat; feels calm\n"
                "    With others: \u2192 C1 talk, warm, minor: They chat.\n"
                "    With others: \u2190 C2 call, cold, major: She calls.\n"
                "    With others: \u2190 C1 reply, warm, minor: Again.\n"
                "    Turn: growth \u00b7 start \u00b7 up: She decides.\n"
                "    Line about them: \"Anna enters.\"\n"
                "    Line about them: \"Anna sits.\"\n"
                "    Line about them: \"Anna leaves.\"\n"
                "    They say: \"One.\"\n"
                "    They say: \"(quietly) Two.\"\n"
                "    They say: \"Three.\"\n"
                "    They say: \"Five \\\"5\\\".\"\n"
                "S2  scene 5 of 9 \u00b7 INT. HALL - DAY \u00b7 present: mentioned only\n"
                "    (this scene has no analysis)\n"
                "S3  scene 8 of 9 \u00b7 EXT. YARD - NIGHT \u00b7 present: on screen\n"
                "    With others: \u2192 C1 wave, warm, minor: Bye.\n"
                "    Line about them: \"Anna waits.\"\n"
                "\nOTHER CHARACTERS\nRecurring:\n"
                "C1  BOB \u00b7 recurring \u00b7 S1, S3\n"
                "Met in one scene only:\n"
                "C2  CAROL \u00b7 one scene \u00b7 S1\n");
  EXPECT_EQ(rec.castingRecord(), header +
                                     "HOW THE SCRIPT DESCRIBES THEM (5 action lines naming them)\n"
                                     "S1  \"Anna enters.\"\nS1  \"Anna sits.\"\nS1  \"Anna eats.\"\n"
                                     "S1  \"Anna leaves.\"\nS3  \"Anna waits.\"\n"
                                     "\nTHEIR LINES (5 in all)\n"
                                     "S1  \"One.\"\nS1  \"Two.\"\nS1  \"Three.\"\nS1  \"Four.\"\nS1  \"Five \\\"5\\\".\"\n");
  // The kitchen holds two interactions with Bob, one in each direction, yet S1 is listed once.
  EXPECT_EQ(rec.shared.at("C1"), (std::vector<std::string>{"S1", "S3"}));
  ASSERT_EQ(rec.read.size(), 2u);
  EXPECT_EQ(rec.read[0].scene_id, "scene_kitchen");
  EXPECT_EQ(rec.read[0].fingerprint, "sha256:k");
  EXPECT_EQ(rec.read[1].scene_id, "scene_yard");
}

// The hall counts as a shared scene although Anna is merely mentioned there, which gives BOB S1,
// S2 and S3.
TEST(CharacterRecordTest, RecurringAndNeverMetGroups) {
  characterSources s = annaSources();
  // Every scene's analysis now records one interaction with Bob.
  s.analyses = [](const std::string& id) -> std::optional<readAnalysis> {
    std::string who = id == "scene_kitchen" ? "Bob" : "BOB";
    return readAnalysis{body(R"({"character_interactions":[{"from":"Anna","to":")" + who + R"(","interaction_type":"t",)"
                             R"("emotional_valence":"v","significance":"s","description":"d"}]})"),
                        ""};
  };
  characterRecord rec = buildCharacterRecord("character_anna", s);
  // Asking for a name after the build hands out the next free label, C2, with no scene attached.
  // That puts DAN in the third group, whose heading is missing from the golden text above because
  // nobody belonged to it there; the one-scene heading is printed even with nothing under it.
  rec.others.of("DAN");
  EXPECT_EQ(rec.othersBlock(),
            "\nOTHER CHARACTERS\nRecurring:\nC1  BOB \u00b7 recurring \u00b7 S1, S2, S3\nMet in one scene only:\n"
            "In the story, never in a scene with them:\nC2  DAN\n");
}

// Scenes are sorted by index and then by identifier, and S labels are numbered after the sort:
// indexes 0, 0, 2, 7 become S1 to S4.
TEST(CharacterRecordTest, PresenceAndOrder) {
  characterSources s;
  s.context.character.name = "ZED";
  s.scenes.total = 8;
  s.scenes.scenes = {sceneOf("scene_b", 2, "B"), sceneOf("scene_a", 7, "A")};
  s.context.scene_appearances = {appears("scene_a", 7, false), appears("scene_b", 2, true)};
  s.references.resize(3);
  s.references[0].scene_id = "scene_a";        // an appearance wins over a reference
  s.references[1].scene_id = "scene_zero";     // a scene the query lacks: index 0
  s.references[2].scene_id = "scene_another";  // equal index 0: by identifier
  characterRecord rec = buildCharacterRecord("character_zed", s);
  ASSERT_EQ(rec.scenes.size(), 4u);
  std::vector<std::string> order;
  for (const recordScene& sc : rec.scenes) order.push_back(sc.label + "=" + sc.id + ":" + sc.presence);
  EXPECT_EQ(order, (std::vector<std::string>{"S1=scene_another:mentioned only", "S2=scene_zero:mentioned only",
                                             "S3=scene_b:speaking", "S4=scene_a:on screen"}));
  // scene_zero has no slugline, so the two separators stand with nothing between them, and its
  // index 0 prints as scene 1.
  EXPECT_NE(rec.storyRecord().find("S2  scene 1 of 8 \u00b7  \u00b7 present: mentioned only\n"
                                   "    (this scene has no analysis)\n"),
            std::string::npos);
  EXPECT_EQ(rec.header(),
            "CHARACTER\nZED\nSpeaks in 1 scenes, appears without speaking in 1, is mentioned only in 2.\n\n");

  // A character with no scenes still gets the fixed headings, with zero counts and empty lists.
  characterSources none;
  none.context.character.name = "NOBODY";
  characterRecord empty = buildCharacterRecord("character_n", none);
  EXPECT_EQ(empty.storyRecord(),
            "CHARACTER\nNOBODY\nSpeaks in 0 scenes, appears without speaking in 0, is mentioned only in 0.\n\n"
            "SCENES, in story order\nEach scene the character is in or is mentioned in.\n\n"
            "\nOTHER CHARACTERS\nRecurring:\nMet in one scene only:\n");
}

// Each case puts one list just over its limit and the other exactly on it: 81 action lines show 80
// while 160 spoken lines show in full, then 80 and 161 swap the roles.
TEST(CharacterRecordTest, CastingSampling) {
  struct Case {
    size_t actions, lines;
    std::string about_heading, lines_heading;
    size_t about_shown, lines_shown;
  };
  // The action heading gives the full count even when lines are dropped, while the spoken heading
  // adds how many are shown. The newline in the expected spoken heading is what proves that
  // nothing follows "in all".
  std::vector<Case> cases = {
      {81, 160, "(81 action lines naming them)", "(160 in all)\n", 80, 160},
      {80, 161, "(80 action lines naming them)", "(161 in all; 160 shown, spread across the story)\n", 80, 160},
  };
  for (const Case& c : cases) {
    characterSources s;
    s.context.character.name = "ANNA";
    s.context.scene_appearances = {appears("scene_a", 0, true)};
    s.scenes.scenes = {sceneOf("scene_a", 0, "A")};
    s.scenes.total = 1;
    // The letters a and l in front of the numbers let the loops below count the two kinds of line
    // apart by their first character.
    for (size_t i = 0; i < c.actions; ++i) s.context.action_mentions.push_back(action("scene_a", "a" + std::to_string(i)));
    for (size_t i = 0; i < c.lines; ++i) s.context.dialogues.push_back(said("scene_a", "l" + std::to_string(i)));
    characterRecord rec = buildCharacterRecord("character_a", s);
    std::string casting = rec.castingRecord();
    EXPECT_NE(casting.find("HOW THE SCRIPT DESCRIBES THEM " + c.about_heading), std::string::npos);
    EXPECT_NE(casting.find("\nTHEIR LINES " + c.lines_heading), std::string::npos) << casting.substr(0, 300);
    size_t about = 0, lines = 0;
    for (size_t pos = casting.find("S1  \"a"); pos != std::string::npos; pos = casting.find("S1  \"a", pos + 1)) ++about;
    for (size_t pos = casting.find("S1  \"l"); pos != std::string::npos; pos = casting.find("S1  \"l", pos + 1)) ++lines;
    EXPECT_EQ(about, c.about_shown);
    EXPECT_EQ(lines, c.lines_shown);
    // The first and the last are always kept.
    EXPECT_NE(casting.find("\"a" + std::to_string(c.actions - 1) + "\""), std::string::npos);
    EXPECT_NE(casting.find("\"l" + std::to_string(c.lines - 1) + "\""), std::string::npos);
  }
}

TEST(CharacterRecordTest, SameTextsWhateverTheRegistryOrder) {
  characterSources first = annaSources();
  characterSources second = annaSources();
  // Clearing first makes the names go in again from scratch, in reverse; labels and texts must
  // depend on the story's scenes and not on this order.
  second.registry.names.clear();
  addName(&second.registry, "Carol", "character_carol");
  addName(&second.registry, "Bob", "character_bob");
  addName(&second.registry, "ANNA", "character_anna");
  characterRecord a = buildCharacterRecord("character_anna", first);
  characterRecord b = buildCharacterRecord("character_anna", second);
  EXPECT_EQ(a.storyRecord(), b.storyRecord());
  EXPECT_EQ(a.castingRecord(), b.castingRecord());
}

}  // namespace
}  // namespace tools::bot::analyzers
