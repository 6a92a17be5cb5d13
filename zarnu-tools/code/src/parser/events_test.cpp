/*
 * Checks the scanner through ExtractEvents and the line tests directly. Brief leaves identifiers
 * out, so the scanning table stays short and a separate test covers identifiers and JSON.
 */
#include "zarnu-tools/code/src/parser/events.h"

#include <gtest/gtest.h>

#include "tolqprotocol/jsonx/jsonx.h"

namespace tools::parser {
namespace {

// Renders an event as type@line[character]: text, with the brackets only when a character is set,
// so the order, line and speaker are compared in one string.
std::vector<std::string> Brief(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events) {
    std::string s = e.type + "@" + std::to_string(e.line_num);
    if (!e.character.empty()) s += "[" + e.character + "]";
    out.push_back(s + ": " + e.text);
  }
  return out;
}

TEST(EventsTest, Scanning) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"dialogue is emitted when flushed, after its parentheticals",
       "JOHN\nHello.\n(beat)\nBye.\n\n",
       {"parenthetical@3: (beat)", "dialogue@1[JOHN]: Hello. Bye."}},
      {"inline wrylies",
       "BOB (V.O.)\nI told you (beat) never.\n",
       {"parenthetical@2: (beat)", "dialogue@1[BOB (V.O.)]: I told you never."}},
      {"a speaker line survives a blank line", "JOHN\n\nHi there.\n", {"dialogue@1[JOHN]: Hi there."}},
      {"an upper-case line is a speaker when nothing is buffered", "SFX: DOOR SLAMS\n", {}},
      {"the same line after buffered speech is a sound",
       "JOHN\nHi.\nSFX: DOOR SLAMS\n",
       {"sound@3: SFX: DOOR SLAMS", "dialogue@1[JOHN]: Hi."}},
      {"transitions flush", "JOHN\nHi.\nCUT TO:\n", {"dialogue@1[JOHN]: Hi.", "transition@3: CUT TO:"}},
      {"centered keeps its space and closer", "> The End <\n", {"centered@1:  The End <"}},
      {"upper-case centered text is a speaker line", "> THE END <\n", {}},
      {"action", "He walks.\n(aside)\n", {"action@1: He walks.", "parenthetical@2: (aside)"}},
      {"empty text", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Brief(ExtractEvents(c.text, "scene_X")), c.want) << c.name;
}

TEST(EventsTest, IdentifiersAndJSON) {
  std::string text;
  // 10001 events take the counter past 9999, which shows that four digits are a minimum and not a
  // limit.
  for (int i = 0; i < 10001; ++i) text += "Step.\n\n";
  std::vector<Event> events = ExtractEvents(text, "scene_01HXYZABCD");
  ASSERT_EQ(events.size(), 10001u);
  EXPECT_EQ(events[0].id, "event_HXYZABCD_0000");
  EXPECT_EQ(events[1].id, "event_HXYZABCD_0001");
  EXPECT_EQ(events[10000].id, "event_HXYZABCD_10000");
  // An identifier of up to 8 bytes is used whole.
  EXPECT_EQ(ExtractEvents("x\n", "s_1")[0].id, "event_s_1_0000");
  auto json = jsonx::Marshal(events[0]);
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(*json, "{\"id\":\"event_HXYZABCD_0000\",\"type\":\"action\",\"text\":\"Step.\",\"lineNum\":1}");
  // The reverse of the case above: a character is set and the line is 0, so only "lineNum" is left
  // out.
  Event d{"event_a_0000", "dialogue", "BOB", "Hi.", 0};
  EXPECT_EQ(*jsonx::Marshal(d),
            "{\"id\":\"event_a_0000\",\"type\":\"dialogue\",\"character\":\"BOB\",\"text\":\"Hi.\"}");
}

TEST(EventsTest, LineKinds) {
  EXPECT_TRUE(IsTransitionLine("  SMASH CUT TO:  "));
  EXPECT_TRUE(IsTransitionLine("BACK TO:"));
  EXPECT_FALSE(IsTransitionLine("Cut to:"));
  EXPECT_TRUE(IsCharacterNameForEvent("BOB (V.O.)"));
  // One byte remains once the extension is stripped, below the minimum of two.
  EXPECT_FALSE(IsCharacterNameForEvent("B (V.O.)"));
  // One byte over the limit of 40.
  EXPECT_FALSE(IsCharacterNameForEvent(std::string(41, 'A')));
  EXPECT_TRUE(IsSoundEffect("GUNSHOT!"));
  EXPECT_TRUE(IsCenteredLine(" \t> x"));
  EXPECT_FALSE(IsCenteredLine("x >"));
}

}  // namespace
}  // namespace tools::parser
