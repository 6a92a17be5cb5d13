// Every note of the character guards, from small answers against one
// request and record.
#include "zarnu-tools/code/src/bot/analyzers/characterguards.h"

#include <gtest/gtest.h>

namespace tools::bot::analyzers {
namespace {

// BOB shares two scenes with ANNA, CAROL one and DAN none, so the relationship cases have a person
// of each kind to refer to. The labels S1, S2, S5, C1 to C3 and P1 are the ones the request gives;
// S7 or C9 in an answer must be noted.
const char kRequest[] =
    "CHARACTER\nANNA\n\nS1  scene 1 of 9 \u00b7 INT. ROOM\nS2  scene 2 of 9 \u00b7 EXT. YARD\n"
    "S5  scene 5 of 9 \u00b7 INT. HALL\n"
    "\nOTHER CHARACTERS\nRecurring:\nC1  BOB \u00b7 recurring \u00b7 S2, S5\nMet in one scene only:\n"
    "C2  CAROL \u00b7 one scene \u00b7 S1\nIn the story, never in a scene with them:\nC3  DAN\n"
    "P1  ANNA's mother\n";

// The shared scenes have to agree with the C lines of kRequest. The labeller of other characters
// stays empty, so a name such as "bob" is resolved through the request text, not through the
// record.
characterRecord record() {
  characterRecord rec;
  rec.name = "ANNA";
  rec.shared = {{"C1", {"S5", "S2"}}, {"C2", {"S1"}}};
  rec.lines = {{"S1", "I never said that, Bob."}, {"S2", "Go home."}};
  return rec;
}

std::vector<std::string> storyNotes(const std::string& answer) {
  return characterGuards("story", kRequest, answer, record(), {});
}

TEST(CharacterGuardsTest, StoryNotes) {
  struct Case {
    std::string answer;
    std::vector<std::string> notes;
  };
  // The first case repeats S7 and expects one note, sorted after C9; S8 inside a longer sentence
  // and the L labels give none. Three turns of one kind are noted where two are not. "C1", "C1
  // (Bob)" and "bob" all reach the same person. "brother" counts as a tie only as a whole word, so
  // "brotherly" passes. In the last case a wrongly typed field becomes a single note instead of a
  // failure.
  std::vector<Case> cases = {
      {R"j({"summary":"S1","x":["S7","S7","C9"],"why":"see S8 and \"L2\"","l":"L4"})j",
       {"a label the request never gave: C9", "a label the request never gave: S7"}},
      {R"j({"arc":{"turns":[{"kind":"loss"},{"kind":"gain"},{"kind":"decision"},{"kind":"reversal"},)j"
       R"j({"kind":"realisation"},{"kind":"other"}]}})j",
       {"6 turns; at most five were asked for"}},
      {R"j({"arc":{"turns":[{"kind":"loss"},{"kind":"loss"},{"kind":"loss"}]}})j", {"every turn has the same kind"}},
      {R"j({"arc":{"turns":[{"kind":"loss"},{"kind":"loss"}]}})j", {}},
      {R"j({"relationships":[{"with":"bob","basis":"recurring","nature":"warm","scenes":["S2","S5"]}]})j", {}},
      {R"j({"relationships":[{"with":"C1","basis":"recurring","nature":"warm","scenes":["S2"]}]})j", {}},
      {R"j({"relationships":[{"with":"C1 (Bob)","basis":"recurring","nature":"warm","scenes":["S1"]}]})j",
       {"C1: cites S1, which the two never share"}},
      {R"j({"relationships":[{"with":"Carol","basis":"recurring","nature":"warm","scenes":["S1"]}]})j",
       {"C2: met in one scene only and not argued as pivotal"}},
      {R"j({"relationships":[{"with":"Carol","basis":"pivotal","nature":"warm","scenes":["S1"]}]})j", {}},
      {R"j({"relationships":[{"with":"DAN","basis":"recurring","nature":"warm","scenes":[]}]})j",
       {"C3: met in one scene only and not argued as pivotal", "C3: cites , which the two never share"}},
      {R"j({"relationships":[{"with":"Zed","basis":"pivotal","nature":"like a brother to him","scenes":["S1"]}]})j",
       {"with \"Zed\" is not a character the request gave",
        ": nature names a tie (\"brother\"); what people are to each other is the ties call's"}},
      {R"j({"relationships":[{"with":"C1","basis":"recurring","nature":"brotherly","scenes":["S5"]}]})j", {}},
      {R"j({"arc":{"turns":"none"}})j", {"the answer is not the expected JSON: arc.turns is not a list"}},
  };
  for (const Case& c : cases) EXPECT_EQ(storyNotes(c.answer), c.notes) << c.answer;
}

// An audition line may be a fragment: "never said that" lies within the S1 line. "Go home." fails
// for S1 because it is spoken in S2, blank text fails anywhere, and "go home." fails because case
// counts.
TEST(CharacterGuardsTest, CastingAndTiesNotes) {
  characterRecord rec = record();
  EXPECT_TRUE(characterGuards("casting", kRequest, R"j({"voice_profile":null})j", rec, {}).empty());
  EXPECT_EQ(characterGuards("casting", kRequest,
                            R"j({"voice_profile":{"audition_lines":[{"line":"never said that","scene":"S1"},)j"
                            R"j({"line":"Go home.","scene":"S1"},{"line":"  ","scene":"S2"},{"line":"go home.","scene":"S2"}]}})j",
                            rec, {}),
            (std::vector<std::string>{"an audition line is not one of their lines in scene S1: Go home.",
                                      "an audition line is not one of their lines in scene S2:   ",
                                      "an audition line is not one of their lines in scene S2: go home."}));

  // The three added entries differ in one field and stand as L1 to L3 of P1. Both people claim L2,
  // which makes 2 assignments, and L3 gets 0, because its use under P7 does not count towards P1.
  // L9 is no line of the slot and gives no note, and "carol" matches the listed CAROL despite its
  // case.
  tieSlot slot{"mother", {}};
  for (const char* t : {"a", "b", "c"}) slot.add({"", "S1", "", "my mother", t, ""});
  std::vector<tieSlot> slots = {slot};
  EXPECT_EQ(characterGuards("ties", kRequest,
                            R"j({"pending":[{"record":"P1","people":[{"lines":["L1","L2"],"reading":"character","who":"Zed"},)j"
                            R"j({"lines":["L2","L9"],"reading":"character","who":"carol"}]},)j"
                            R"j({"record":"P7","people":[{"lines":["L3"],"reading":"character","who":"Zed"}]}]})j",
                            rec, slots),
            (std::vector<std::string>{
                "P1: read as a character but names \"Zed\", whom the request did not list",
                "P1 L2: assigned 2 times",
                "P1 L3: assigned 0 times",
            }));
  EXPECT_TRUE(characterGuards("ties", kRequest, R"j({"pending":[]})j", rec, {}).empty());
  EXPECT_TRUE(isOwnLineInScene(rec.lines, "Bob.", "S1"));
  EXPECT_FALSE(isOwnLineInScene(rec.lines, "Bob.", "S2"));
  // Only the reading "character" is checked against the request, and there a C label serves as
  // well as a name.
  EXPECT_EQ(readingProblem(kRequest, "P1", "offscreen", "Zed"), "");
  EXPECT_EQ(readingProblem(kRequest, "P1", "character", "C3"), "");
}

}  // namespace
}  // namespace tools::bot::analyzers
