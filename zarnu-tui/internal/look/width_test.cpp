#include "zarnu-tui/internal/look/width.h"

#include <gtest/gtest.h>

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

TEST(WidthTest, CutStartKeepsTheEnd) {
  struct Case {
    std::string line;
    int width;
    std::string want;
  };
  const Case cases[] = {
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
  for (const Case& c : cases) {
    EXPECT_EQ(CutStart(c.line, c.width), c.want) << c.line << " at " << c.width;
    EXPECT_LE(DisplayWidth(CutStart(c.line, c.width)), c.width) << c.line;
  }
}

}  // namespace
}  // namespace tui::look
