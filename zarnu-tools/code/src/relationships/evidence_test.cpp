/*
 * Checks pair and placement evidence on small hand-built story models, without reading a package.
 * The helpers below build events, scene facts, characters and edges; each test feeds them to a
 * builder and compares either a compact description, a count or the full JSON. Dialogue is
 * attributed by character id, so the dialogue tests can pass no characters, while the action tests
 * need names or fall back on ids. The exact JSON strings fix field order and the leaving out of
 * empty fields, so a change to a record's fields shows up here.
 */
#include "zarnu-tools/code/src/relationships/evidence.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "tolqprotocol/jsonx/jsonx.h"

namespace tools::relationships {
namespace {

// An empty speaker stands for a dialogue line without a cue. The default text is for tests that
// look only at who speaks.
SceneEvent line(std::string id, std::string speaker, std::string text = "words") {
  return {std::move(id), "dialogue", std::move(text), std::move(speaker)};
}

// The speaker is empty because an action line belongs to nobody; a co-mention can come only from
// its text.
SceneEvent action(std::string id, std::string text) { return {std::move(id), "action", std::move(text), ""}; }

// The index is given apart from the position in the list, so that a test can hand over scenes out
// of story order.
SceneFacts scene(std::string id, int64_t index, std::vector<SceneEvent> events) {
  SceneFacts f;
  f.id = std::move(id);
  f.index = index;
  f.events = std::move(events);
  return f;
}

// Short name and aliases are optional; left out, the name is the only token that can match besides
// whatever the builder itself adds.
tolqpkg::ModelCharacter person(std::string id, std::string name, std::string short_name = "",
                               std::vector<std::string> aliases = {}) {
  tolqpkg::ModelCharacter c;
  c.id = std::move(id);
  c.name = std::move(name);
  c.short_name = std::move(short_name);
  c.aliases = std::move(aliases);
  return c;
}

// The ends are fixed as character_a and character_b, the same ids as A and B below; a test that
// needs another pair overwrites them.
Edge pair(std::vector<std::string> shared) {
  Edge e;
  e.a = "character_a";
  e.b = "character_b";
  e.shared_scene_ids = std::move(shared);
  return e;
}

// Each interaction as "order type speaker>addressee".
std::vector<std::string> describe(const SceneEvidence& s) {
  std::vector<std::string> out;
  for (const Interaction& in : s.interactions) {
    // Drops the ten bytes of "character_", so character_b answering character_a at position 1
    // reads "1 dialogue_exchange b>a". A speaker shorter than ten bytes makes substr throw, so
    // this is for dialogue interactions only: a co-mention has no speaker. An empty addressee is
    // allowed and leaves nothing after ">".
    out.push_back(std::to_string(in.order) + " " + in.type + " " + in.speaker.substr(10) + ">" +
                  in.addressee.substr(in.addressee.empty() ? 0 : 10));
  }
  return out;
}

// The ids carry the prefix that describe cuts off; they must keep it for its output to be a single
// letter.
const std::string A = "character_a", B = "character_b", C = "character_c";

// A line is an exchange when the last line of the pair before it in the scene came from the other
// one. In "a, c, b" the line of c does not break the link, so b still answers a, but it keeps its
// place in the count: b has order 2, not 1. In "a, a, b" the second line of a answers nobody,
// which leaves one exchange.
TEST(EvidenceTest, DialogueOrders) {
  const struct {
    std::string name;
    std::vector<SceneEvent> events;
    std::vector<std::string> want;
    int64_t exchanges;
  } cases[] = {
      {"a, b, a",
       {line("e0", A), line("e1", B), line("e2", A)},
       {"0 dialogue a>", "1 dialogue_exchange b>a", "2 dialogue_exchange a>b"},
       2},
      {"a, c, b", {line("e0", A), line("e1", C), line("e2", B)}, {"0 dialogue a>", "2 dialogue_exchange b>a"}, 1},
      {"a, a, b",
       {line("e0", A), line("e1", A), line("e2", B)},
       {"0 dialogue a>", "1 dialogue a>", "2 dialogue_exchange b>a"},
       1},
      {"an action and a cue-less line change nothing",
       {line("e0", A), action("e1", "Rain."), line("e2", ""), line("e3", B)},
       {"0 dialogue a>", "3 dialogue_exchange b>a"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SceneFacts> scenes = {scene("s1", 1, c.events)};
    // No characters are passed: speakers are compared with the ids of the edge, so names play no
    // part here.
    EdgeEvidence ev = BuildEdgeEvidence("story_1", scenes, {}, pair({"s1"}));
    ASSERT_EQ(ev.scenes.size(), 1u);
    EXPECT_EQ(describe(ev.scenes[0]), c.want);
    EXPECT_EQ(ev.summary_stats.exchange_count, c.exchanges);
  }
}

// Covers what a single scene cannot show: sorting by index, an id without facts, a scene with no
// interactions and the totals over all scenes.
TEST(EvidenceTest, ScenesStatsAndJSON) {
  // Listed with indexes 5, 3, 7, while the edge names its scenes in yet another order, so neither
  // input order can pass for the expected 3, 5, 7.
  std::vector<SceneFacts> scenes = {
      scene("s2", 5, {line("e0", B, "Later."), action("e1", "Mara waves at Tom.")}),
      scene("s1", 3, {line("e0", A, "Hi."), line("e1", B, "Hello."), line("e2", A)}),
      scene("s3", 7, {action("e0", "Nobody here.")}),
  };
  std::vector<tolqpkg::ModelCharacter> people = {person(A, "Mara"), person(B, "Tom")};
  // s4 has no facts; the list is sorted by index whatever its order.
  EdgeEvidence ev = BuildEdgeEvidence("story_1", scenes, people, pair({"s2", "s4", "s3", "s1"}));
  // The totals follow from the scenes: a speaks twice in s1 and b once there and once in s2,
  // giving 2 and 2. Both exchanges lie in s1. In s2 the line of b is no answer to the last line of
  // a in s1, because the search for a previous speaker starts afresh in each scene. s3 is listed
  // with empty interactions and still counts among the 3 shared scenes, while s4 does not.
  EXPECT_EQ(*jsonx::Marshal(ev),
            R"({"schema_version":"1.0.0","story_id":"story_1","a":"character_a","b":"character_b","scenes":[)"
            R"({"scene_id":"s1","scene_index":3,"dialogue_count":{"a":2,"b":1},"interactions":[)"
            R"({"order":0,"type":"dialogue","speaker":"character_a","element_id":"e0","excerpt":"Hi."},)"
            R"({"order":1,"type":"dialogue_exchange","speaker":"character_b","addressee":"character_a",)"
            R"("element_id":"e1","excerpt":"Hello."},)"
            R"({"order":2,"type":"dialogue_exchange","speaker":"character_a","addressee":"character_b",)"
            R"("element_id":"e2","excerpt":"words"}]},)"
            R"({"scene_id":"s2","scene_index":5,"dialogue_count":{"a":0,"b":1},"interactions":[)"
            R"({"order":0,"type":"dialogue","speaker":"character_b","element_id":"e0","excerpt":"Later."},)"
            R"({"order":1,"type":"action_co_mention","element_id":"e1","excerpt":"Mara waves at Tom."}]},)"
            R"({"scene_id":"s3","scene_index":7,"dialogue_count":{"a":0,"b":0},"interactions":[]}],)"
            R"("summary_stats":{"shared_scene_count":3,"total_dialogue_a":2,"total_dialogue_b":2,)"
            R"("exchange_count":2,"action_co_mention_count":1}})")
      << "the first line of the pair in each scene is a plain dialogue";

  Graph g;
  g.edges = {pair({"s1"}), pair({"s3"})};
  // The second edge gets another end and another scene, so a result that mixed up edges or their
  // order would be noticed.
  g.edges[1].b = C;
  std::vector<EdgeEvidence> all = BuildAllEdgeEvidence("story_1", scenes, people, g);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].b, C);
  EXPECT_EQ(all[1].scenes.at(0).scene_id, "s3");
}

// Both characters must be named in the same action line. The dot and parenthesis cases come in
// pairs: one text that matches only if the name were read as a pattern, and one with the name as
// written. With no characters given, the ids themselves serve as the tokens.
TEST(EvidenceTest, ActionCoMentions) {
  const struct {
    std::string name;
    std::vector<tolqpkg::ModelCharacter> people;
    std::string text;
    bool co_mention;
  } cases[] = {
      {"capitals", {person(A, "Mara"), person(B, "Tom")}, "MARA hands Tom the key.", true},
      {"a name inside a longer word", {person(A, "Mara"), person(B, "Tom")}, "Mara calls Tomas.", false},
      {"only one of them", {person(A, "Mara"), person(B, "Tom")}, "Mara waits alone.", false},
      {"short name and alias",
       {person(A, "Margaret Ash", "Mags"), person(B, "Thomas", "", {"the captain"})},
       "Mags salutes THE CAPTAIN.",
       true},
      {"dot matched literally", {person(A, "A.J"), person(B, "Tom")}, "AxJ and Tom.", false},
      {"dot as written", {person(A, "A.J"), person(B, "Tom")}, "Tom nods to A.J today.", true},
      {"parenthesis matched literally", {person(A, "Ann(e"), person(B, "Tom")}, "Ann(e and Tom.", true},
      {"parenthesis is no group", {person(A, "Ann(e"), person(B, "Tom")}, "Anne and Tom.", false},
      {"unknown characters by id only", {}, "character_a sees character_b.", true},
      {"unknown characters by name", {}, "Mara sees Tom.", false},
      {"names ending in a non-ASCII letter are no words", {person(A, "Zoë"), person(B, "Tom")}, "Zoë and Tom.", false},
      {"blank tokens give no pattern", {person(A, " "), person(B, "Tom")}, "  and Tom.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SceneFacts> scenes = {scene("s1", 1, {action("e0", c.text)})};
    EdgeEvidence ev = BuildEdgeEvidence("story_1", scenes, c.people, pair({"s1"}));
    EXPECT_EQ(ev.summary_stats.action_co_mention_count, c.co_mention ? 1 : 0);
  }
  // Tokens that are blank after trimming must not reach the pattern: an empty alternative would
  // match at every word boundary.
  EXPECT_EQ(compileTokenRegex({"", "  "}), nullptr);
  std::unique_ptr<re2::RE2> p = compileTokenRegex({" Ann ", "Ann", "a+b"});
  ASSERT_NE(p, nullptr);
  // Shows that tokens are trimmed and quoted but neither sorted nor freed of duplicates: " Ann "
  // and "Ann" both stay, in the order given.
  EXPECT_EQ(p->pattern(), "(?i)\\b(?:Ann|Ann|a\\+b)\\b");
}

// The limit counts bytes, not characters, and the ellipsis comes on top of it. With 239 bytes
// before a two-byte character, that character would end at byte 241, so it is dropped whole and
// 239 bytes remain. With 238 before it, it ends exactly at 240 and is kept.
TEST(EvidenceTest, Excerpts) {
  const struct {
    std::string name;
    std::string text;
    std::string want;
  } cases[] = {
      {"300 bytes", std::string(300, 'x'), std::string(240, 'x') + "\u2026"},
      {"exactly 240 bytes", std::string(240, 'y'), std::string(240, 'y')},
      {"two-byte character across byte 240", std::string(239, 'z') + "\xC3\xA9" + std::string(20, 'z'),
       std::string(239, 'z') + "\u2026"},
      {"two-byte character ending at byte 240", std::string(238, 'w') + "\xC3\xA9" + "w",
       std::string(238, 'w') + "\xC3\xA9\u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(excerpt(c.text), c.want);
    // The same text goes through a whole edge too, which shows that the builder shortens the
    // excerpt it stores.
    std::vector<SceneFacts> scenes = {scene("s1", 1, {line("e0", A, c.text)})};
    EdgeEvidence ev = BuildEdgeEvidence("story_1", scenes, {}, pair({"s1"}));
    EXPECT_EQ(ev.scenes.at(0).interactions.at(0).excerpt, c.want);
    EXPECT_TRUE(jsonx::Marshal(ev).ok()) << "the excerpt is valid UTF-8";
  }
}

// The model holds the cases that matter: a location shared by both characters, scene types other
// than exact "INT" and "EXT", a scene without a location, and a second location.
TEST(EvidenceTest, Placement) {
  auto modelScene = [](std::string id, int64_t index, std::string type, std::string location,
                       std::vector<std::string> characters, std::map<std::string, int64_t> dialogue = {}) {
    tolq::ModelScene s;
    s.id = std::move(id);
    s.index = index;
    s.type = std::move(type);
    // Odd indexes get "NIGHT" and even ones nothing, so the expected JSON holds scenes both with
    // and without "time_of_day".
    s.time_of_day = index % 2 ? "NIGHT" : "";
    s.location_id = std::move(location);
    s.characters = std::move(characters);
    s.dialogue = std::move(dialogue);
    return s;
  };
  tolqpkg::Model m;
  m.story_id = "story_1";
  // s1 lists B before A, and location_l comes up before location_k, so the sorted keys below
  // cannot come from the model's own order.
  m.scenes = {
      modelScene("s1", 1, "INT", "location_l", {B, A}, {{A, 2}}),
      modelScene("s2", 2, "EXT", "location_l", {A}, {{A, 1}}),
      modelScene("s3", 3, "INT./EXT.", "location_l", {A}),
      modelScene("s4", 4, "int", "location_l", {A}),
      modelScene("s5", 5, "INT", "", {A, B}),
      modelScene("s6", 6, "EXT", "location_k", {B}),
  };
  std::vector<PlacementEvidence> all = BuildAllPlacementEvidence(&m);
  std::vector<std::string> keys;
  for (const PlacementEvidence& p : all) keys.push_back(p.character_id + " " + p.location_id);
  EXPECT_EQ(keys, (std::vector<std::string>{A + " location_l", B + " location_k", B + " location_l"}));
  // Four scenes are shared but only s1 counts as interior and s2 as exterior: "INT./EXT." and the
  // lower-case "int" are neither. The dialogue adds up to 2 + 1, as a character missing from a
  // scene's dialogue map counts as 0.
  EXPECT_EQ(*jsonx::Marshal(all[0]),
            R"({"schema_version":"1.0.0","story_id":"story_1","character_id":"character_a","location_id":"location_l",)"
            R"("scenes":[{"scene_id":"s1","scene_index":1,"type":"INT","time_of_day":"NIGHT","dialogue_count":2},)"
            R"({"scene_id":"s2","scene_index":2,"type":"EXT","dialogue_count":1},)"
            R"({"scene_id":"s3","scene_index":3,"type":"INT./EXT.","time_of_day":"NIGHT","dialogue_count":0},)"
            R"({"scene_id":"s4","scene_index":4,"type":"int","dialogue_count":0}],)"
            R"("summary":{"shared_scene_count":4,"int_count":1,"ext_count":1,"first_scene_index":1,)"
            R"("last_scene_index":4,"total_dialogue":3}})");
  EXPECT_EQ(all[2].scenes.size(), 1u) << "the scene without a location gives no placement";
  EXPECT_TRUE(BuildAllPlacementEvidence(nullptr).empty());
}

}  // namespace
}  // namespace tools::relationships
