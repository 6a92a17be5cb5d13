// The console layouts: golden outputs, cuts and wraps, and model text that
// tries to drive the terminal.
#include "zarnu-tools/code/src/bot/printers.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tools::bot {
namespace {

// Built without the printers' own helpers, so a change of glyph or length in printers.cpp makes
// the golden comparisons fail.
const std::string kHeavy = [] {
  std::string s;
  for (int i = 0; i < 63; ++i) s += "\u2550";
  return s + "\n";
}();
const std::string kLight = [] {
  std::string s;
  for (int i = 0; i < 63; ++i) s += "\u2500";
  return s + "\n";
}();

Timestamp at() {
  Timestamp t;
  t.time = base::WithOffset(base::FromUnixMillis(1709967900000), 0);  // 2024-03-09 07:05:00 UTC
  return t;
}

// Expected table line for columns of 20 and 50. It pads by bytes, so both arguments must be ASCII,
// and a must be at most 20 bytes or the subtraction wraps around. A longer b simply gets no
// padding.
std::string row(const std::string& a, const std::string& b) {
  std::string first = a + std::string(20 - a.size(), ' ');
  return first + "  " + b + std::string(b.size() < 50 ? 50 - b.size() : 0, ' ') + "  \n";
}

const std::string kHeader = row("Attribute", "Value") + std::string(20, '-') + "  " + std::string(50, '-') + "  \n";

TEST(PrintersTest, SceneGolden) {
  SceneAnalysis a;
  a.scene_id = "scene_1";
  a.mood = "tense";
  a.pacing = "fast";
  a.theme = "trust";
  a.turning_point = true;
  // The line feed inside the summary must come out unchanged, which pins that scene summaries are
  // not wrapped.
  a.summary = "Line one.\nLine two.";
  a.key_moments = {"door opens", "rain"};
  a.created_at = at();
  std::ostringstream out;
  WriteSceneAnalysis(out, a);
  EXPECT_EQ(out.str(), "\n" + kHeavy + "SCENE ANALYSIS: scene_1\n" + kHeavy + "\n" + kHeader + row("Mood", "tense") +
                           row("Pacing", "fast") + row("Theme", "trust") + row("Turning Point", "Yes") + "\n" +
                           "SUMMARY:\n" + kLight + "Line one.\nLine two.\n\n" + "KEY MOMENTS:\n" + kLight +
                           "  1. door opens\n  2. rain\n\n" + "Analysis timestamp: 2024-03-09 07:05:00\n" + kHeavy +
                           "\n");
  // With no key moments the heading and its rule must vanish too, so the footer directly follows
  // the blank line after the summary.
  a.key_moments.clear();
  a.turning_point = false;
  std::ostringstream bare;
  WriteSceneAnalysis(bare, a);
  EXPECT_NE(bare.str().find("Line two.\n\nAnalysis timestamp: "), std::string::npos);
  EXPECT_NE(bare.str().find(row("Turning Point", "No")), std::string::npos);
}

TEST(PrintersTest, CharacterGolden) {
  CharacterAnalysis a;
  a.name = "ANNA";
  a.traits = {"brave", "curt"};
  a.goals = {"escape"};
  // Positional initialisers: the first value prints as the name, the fifth as the relationship
  // type, the sixth as evolution and the eighth as impact. Reordering the struct's fields would
  // break this. The second entry leaves evolution and impact empty to show that their lines are
  // dropped.
  a.relationships = {{"Ben", "", "", {}, "brother", "grows", "", "steadies her"},
                     {"Cy", "", "", {}, "rival", "", "", ""}};
  a.summary = "Short.";
  // The same instant as at(), but with an offset of 7200 seconds, so 07:05 UTC must print as
  // 09:05. The footer shows the stamp's own local time, without naming the offset.
  a.created_at.time = base::WithOffset(base::FromUnixMillis(1709967900000), 7200);
  std::ostringstream out;
  WriteCharacterAnalysis(out, a);
  // arc is left unset, yet its heading, rule and two line feeds are expected; conflicts is also
  // unset, and its whole section is absent.
  EXPECT_EQ(out.str(), "\n" + kHeavy + "CHARACTER ANALYSIS: ANNA\n" + kHeavy + "\n" + "TRAITS:\n" + kLight +
                           "brave, curt\n\n" + "CHARACTER ARC:\n" + kLight + "\n\n" + "GOALS:\n" + kLight +
                           "  1. escape\n\n" + "RELATIONSHIPS:\n" + kLight + "  \u2022 Ben: brother\n" +
                           "      evolution: grows\n" + "      impact:    steadies her\n" + "  \u2022 Cy: rival\n\n" +
                           "SUMMARY:\n" + kLight + "Short.\n\n" + "Analysis timestamp: 2024-03-09 09:05:00\n" + kHeavy +
                           "\n");
}

TEST(PrintersTest, LocationGolden) {
  LocationAnalysis a;
  a.name = "HALL";
  a.mood = "cold";
  a.significance = "refuge";
  a.changes = {"empties"};
  a.summary = "A hall.";
  a.created_at = at();
  std::ostringstream out;
  WriteLocationAnalysis(out, a);
  std::string header = row("Attribute", "Description") + std::string(20, '-') + "  " + std::string(50, '-') + "  \n";
  EXPECT_EQ(out.str(), "\n" + kHeavy + "LOCATION ANALYSIS: HALL\n" + kHeavy + "\n" + header + row("Role", "refuge") +
                           row("Atmosphere", "cold") + "\n" + "CHANGES THROUGHOUT STORY:\n" + kLight +
                           "  1. empties\n\n" + "SUMMARY:\n" + kLight + "A hall.\n\n" +
                           "Analysis timestamp: 2024-03-09 07:05:00\n" + kHeavy + "\n");
}

TEST(PrintersTest, CutsAndWraps) {
  struct CutCase {
    std::string cell, want;
  };
  std::string e_acute = "\xC3\xA9";
  // Each want is the second cell plus the two-space gap and line feed. In the third case the cell
  // is 51 bytes, so the cut starts at 47, lands on the second byte of "é" and backs off to 46.
  // That leaves 46 + 3 = 49 characters, hence one padding space.
  std::vector<CutCase> cuts = {
      {std::string(51, 'm'), std::string(47, 'm') + "...  \n"},
      {std::string(50, 'm'), std::string(50, 'm') + "  \n"},
      // 46 ASCII bytes then "é": cutting at 47 bytes would split it.
      {std::string(46, 'a') + e_acute + "zzz", std::string(46, 'a') + "..." + " " + "  \n"},
      // Multi-byte cells are cut by bytes and padded by characters.
      {e_acute + e_acute, e_acute + e_acute + std::string(48, ' ') + "  \n"},
  };
  for (const CutCase& c : cuts) {
    std::ostringstream out;
    printTableRow(out, {"Mood", c.cell}, {20, 50});
    EXPECT_EQ(out.str(), "Mood" + std::string(16, ' ') + "  " + c.want) << c.cell;
  }
  std::string ten = "abcdefghij";
  std::string words;
  // Twelve ten-byte words at width 70 must split six and six: six take 60 bytes plus 5 spaces, and
  // a seventh would reach 76.
  for (int i = 0; i < 12; ++i) words += (i ? " " : "") + ten;
  std::string line = ten + " " + ten + " " + ten + " " + ten + " " + ten + " " + ten;
  EXPECT_EQ(wordWrap(words, 70), line + "\n" + line);
  // A word longer than the width is neither split nor preceded by an empty line.
  EXPECT_EQ(wordWrap(std::string(80, 'w'), 70), std::string(80, 'w'));
  EXPECT_EQ(wordWrap("", 70), "");
  EXPECT_EQ(wordWrap("  a\n\tb  ", 70), "a b");
}

TEST(PrintersTest, ControlCharactersOfModelTextAreNeutralised) {
  const std::string fffd = "\uFFFD";
  // The literal is split after \x9B because a hex escape takes every hex digit that follows, and
  // the "2" would be read as part of it. The bytes C2 9B encode U+009B, a C1 control, and must
  // become a single U+FFFD, while C3 A9 ("é") passes through.
  EXPECT_EQ(TerminalSafe("red \x1b[31mX\x07 tab\tline\n\xC2\x9B"
                         "2J \xC3\xA9"),
            "red " + fffd + "[31mX" + fffd + " tab\tline\n" + fffd + "2J \xC3\xA9");
  SceneAnalysis a;
  a.scene_id = "scene_1";
  a.summary = "calm\x1b]0;owned\x07";
  a.mood = "\x1b[2J";
  std::ostringstream out;
  WriteSceneAnalysis(out, a);
  // Searches the whole output, so it covers the mood table cell as well as the summary. Only the
  // control characters are replaced; the printable rest of each sequence stays visible.
  EXPECT_EQ(out.str().find('\x1b'), std::string::npos);
  EXPECT_NE(out.str().find("calm" + fffd + "]0;owned" + fffd), std::string::npos);
}

}  // namespace
}  // namespace tools::bot
