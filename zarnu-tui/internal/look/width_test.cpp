#include "zarnu-tui/internal/look/width.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tui::look {
namespace {

TEST(WidthTest, DisplayColumns) {
  struct Case {
    std::string text;
    int width;
  };
  const Case cases[] = {
      {"", 0},
      {"plain", 5},
      {"漢字題", 6},                         // wide characters count two
      {"e\xcc\x81", 1},                      // "e" and a combining acute accent
      {"\x1b[1;38;2;1;2;3mbold\x1b[0m", 4},  // SGR takes no column
      {"a\tb", 6},                           // a tab is four
      {"\x1b]2;t\x07", 6},                   // ESC and BEL are drawn as U+FFFD
      {"\xff\xfe", 2},                       // each ill-formed byte too
      {"\xc2\x9b", 1},                       // a C1 control
      {"☃ 😀", 4},
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayWidth(c.text), c.width) << c.text;
  EXPECT_EQ(Width("ab\nabcd\n"), 4);
  EXPECT_EQ(Height("ab\nabcd\n"), 3);
}

TEST(WidthTest, CleanLineKeepsPrintableTextAndSgrOnly) {
  struct Case {
    std::string line;
    int width;
    std::string want;
  };
  const std::string fffd = "\xef\xbf\xbd";
  const Case cases[] = {
      {"plain", -1, "plain"},
      {"\x1b]2;pwned\x07 \x1b[2J\a", -1, fffd + "]2;pwned" + fffd + " " + fffd + "[2J" + fffd},
      {"\x1b[31mred\x1b[0m", -1, "\x1b[31mred\x1b[0m"},
      {"\x1b[31mred", -1, "\x1b[31mred\x1b[0m"},           // left open: closed
      {"\x1b[31mabcdef\x1b[0m", 3, "\x1b[31mabc\x1b[0m"},  // cut inside the colour
      {"ab漢字", 3, "ab"},                                 // a wide character never crosses the cut
      {"a\tb", 3, "a  "},
      {"abc\x7f", 3, "abc"},
      {"ab\x01", 3, "ab" + fffd},
      {"a\x9b", -1, "a" + fffd},  // an ill-formed byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CleanLine(c.line, c.width), c.want) << c.line;
    if (c.width >= 0) {
      EXPECT_LE(DisplayWidth(CleanLine(c.line, c.width)), c.width);
    }
  }
}

TEST(WidthTest, TruncateRunesCountsCodePoints) {
  struct Case {
    std::string text;
    int limit;
    std::string want;
  };
  const Case cases[] = {
      {"Kitchen Stories", 15, "Kitchen Stories"},
      {"Kitchen Stories", 10, "Kitchen..."},
      {"ééééééééééé", 10, "ééééééé..."},  // code points, not bytes
      {"漢字漢字漢字漢字漢字漢字", 10, "漢字漢字漢字漢..."},
      {"abcdef", 2, ".."},
  };
  for (const Case& c : cases) EXPECT_EQ(TruncateRunes(c.text, c.limit), c.want) << c.text;
}

// A line, the columns it is cut to, and the cut wanted.
struct CutCase {
  std::string line;
  int width;
  std::string want;
};

// Each case's line as cut gives it is the cut wanted, in at most its
// columns.
void expectCuts(std::string (*cut)(std::string_view, int), const std::vector<CutCase>& cases) {
  for (const CutCase& c : cases) {
    const std::string got = cut(c.line, c.width);
    EXPECT_EQ(got, c.want) << c.line << " at " << c.width;
    EXPECT_LE(DisplayWidth(got), c.width) << c.line;
  }
}

TEST(WidthTest, CutStartKeepsTheEnd) {
  const std::vector<CutCase> cases = {
      {"open: no such file", 18, "open: no such file"},  // fits: whole
      {"open: no such file", 10, "...ch file"},
      {"\x1b[31mred: gone\x1b[0m", 7, "...gone"},  // styles dropped
      {"a\tb: c", 20, "a    b: c"},
      {"ab\x01"
       "cd",
       20,
       "ab\xef\xbf\xbd"
       "cd"},
      {"x: 漢字漢字", 8, "...漢字"},  // no wide character cut in two
      {"x: 漢字漢字", 7, "...漢字"},
      {"abcde\xcc\x81"
       "fg",
       5, "...fg"},  // the cut character's accent goes with it
      {"abcdef", 3, "..."},
      {"abcdef", 0, ""},
  };
  expectCuts(CutStart, cases);
}

TEST(WidthTest, CutMiddleKeepsTheStartAndTheEnd) {
  const std::string refusal =
      "\u2717 scene 3 cannot be analysed yet: 2 earlier scene(s) have no analysis (scene 1, scene 2). Scenes are "
      "analysed in order so each is grounded in what precedes it";
  const std::vector<CutCase> cases = {
      {"open: no such file", 18, "open: no such file"},  // fits: whole
      {"open: no such file", 40, "open: no such file"},
      {"open: no such file", 10, "open:...le"},
      {"open: no such file", 11, "open: ...le"},  // half, rounded up, to the start
      {refusal, 55, "\u2717 scene 3 cannot be analysed...nded in what precedes it"},
      {"\x1b[31mred: it is gone\x1b[0m", 11, "red: i...ne"},  // styles dropped
      {"a\tb: c and so on", 12, "a    b... on"},              // a tab as four spaces
      {"ab\x01"
       "cdefgh",
       8,
       "ab\xef\xbf\xbd"
       "c...h"},
      {"漢字漢字漢字", 9, "漢字漢..."},  // no wide character cut in two: the start takes it
      {"ab漢字cdefgh", 10, "ab漢字...h"},
      {"ab漢字cdefgh", 6, "ab...h"},  // no room for it and "...": its column goes to the end
      {"abcde\xcc\x81"
       "fghij",
       9,
       "abcde\xcc\x81"
       "...j"},  // an accent stays with its letter
      {"abcdefgh", 4, "a..."},
      {"abcdef", 3, "..."},
      {"abcdef", 0, ""},
  };
  expectCuts(CutMiddle, cases);
  // At any width with room for more than "...", a line too long for it
  // keeps at least half of it for its start, then "...", then its own end.
  for (int width = 6; width < DisplayWidth(refusal); ++width) {
    const std::string cut = CutMiddle(refusal, width);
    const size_t dots = cut.find("...");
    ASSERT_NE(dots, std::string::npos) << width;
    EXPECT_EQ(refusal.rfind(cut.substr(0, dots), 0), 0u) << width << ": " << cut;
    EXPECT_GE(2 * DisplayWidth(cut.substr(0, dots)), width) << width << ": " << cut;
    EXPECT_TRUE(refusal.ends_with(cut.substr(dots + 3))) << width << ": " << cut;
    EXPECT_EQ(DisplayWidth(cut), width) << cut;
  }
}

}  // namespace
}  // namespace tui::look
