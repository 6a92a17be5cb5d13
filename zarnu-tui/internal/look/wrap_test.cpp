/*
 * Checks wrapping through the public functions alone, comparing whole results with expected lines.
 * Tables of cases cover widths just at and just below what fits, and a second check on the same
 * output tests a general rule: no line exceeds its width, or no item is lost or split. Styled text
 * is compared byte for byte, escape sequences included, since these must be in the output yet take
 * no columns.
 */
#include "zarnu-tui/internal/look/wrap.h"

#include <gtest/gtest.h>

#include "zarnu-tui/internal/look/width.h"

namespace tui::look {
namespace {

using Lines = std::vector<std::string>;

TEST(WrapTest, WordsAtTheWidth) {
  struct Case {
    std::string text;
    int width;
    Lines want;
  };
  // In the third case the two leading blanks count: 2 + 8 columns fit in 12, but a blank and
  // "text" would make 15. In the CJK case each character takes two columns, so a line of 5 holds
  // two of them and leaves one column unused.
  const Case cases[] = {
      {"the kestrel frequency", 10, {"the", "kestrel", "frequency"}},
      {"a bc def", 4, {"a bc", "def"}},
      {"  indented text", 12, {"  indented", "text"}},
      {"a  b", 10, {"a  b"}},                         // inner spaces kept
      {"abcdefghijkl", 5, {"abcde", "fghij", "kl"}},  // a long word is cut
      {"ab cdefghijk", 5, {"ab", "cdefg", "hijk"}},
      {"漢字漢字漢字", 5, {"漢字", "漢字", "漢字"}},  // by columns
      {"one\n\ntwo", 10, {"one", "", "two"}},
      {"x", 0, {"x"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WrapLines(c.text, c.width), c.want) << c.text;
    for (const std::string& line : WrapLines(c.text, c.width)) {
      // Width 0 turns wrapping off, so "x" comes back one column wide and the bound can't apply.
      if (c.width > 0) {
        EXPECT_LE(DisplayWidth(line), c.width);
      }
    }
  }
}

TEST(WrapTest, StylesCarryOverBreaks) {
  // The break falls inside the bold run, so the first line gains a reset and the second a new
  // opening. The second already ends in its own reset and gets no other.
  EXPECT_EQ(WrapLines("\x1b[1mbold words\x1b[0m", 5), (Lines{"\x1b[1mbold\x1b[0m", "\x1b[1mwords\x1b[0m"}));
  EXPECT_EQ(SplitLines("\x1b[3mone\ntwo"), (Lines{"\x1b[3mone\x1b[0m", "\x1b[3mtwo\x1b[0m"}));
}

TEST(WrapTest, ItemsBreakOnlyBetweenItems) {
  struct Case {
    std::string text, separator;
    int width;
    std::string want;
  };
  const std::string help = "enter open detail  |  r refresh  |  q quit";
  // The items of help take 17, 9 and 6 columns and each separator 5, so the whole is 42. At 20 the
  // first two would need 31 and break, while the last two make exactly 20.
  const Case cases[] = {
      {help, "  |  ", 80, help},                                       // fits: unchanged
      {help, "  |  ", 42, help},                                       // exactly the width
      {help, "  |  ", 41, "enter open detail  |  r refresh\nq quit"},  // the last item moves down
      {help, "  |  ", 20, "enter open detail\nr refresh  |  q quit"},
      {help, "  |  ", 10, "enter open detail\nr refresh\nq quit"},  // a wide item stays whole
      {"\u2191/k up \u2022 \u2193/j down \u2022 ? more", " \u2022 ", 17, "\u2191/k up \u2022 \u2193/j down\n? more"},
      {"one item", "  |  ", 3, "one item"},
      {help, "  |  ", 0, help},
  };
  for (const Case& c : cases) {
    const std::string got = WrapItems(c.text, c.separator, c.width);
    EXPECT_EQ(got, c.want) << c.text << " at " << c.width;
    // Every item of the text is whole on one line.
    std::string rejoined = got;
    // Puts the separator back at each break. The loop ends because no separator here holds a line
    // feed.
    for (size_t nl; (nl = rejoined.find('\n')) != std::string::npos;) rejoined.replace(nl, 1, c.separator);
    EXPECT_EQ(rejoined, c.text);
  }
}

TEST(WrapTest, GivenItemsStayWholeWhateverTheyHold) {
  // Labelled badges hold the separator's two blanks and styles between
  // them; each moves down whole.
  const std::vector<std::string> badges = {"Stage  NONE ", "Parsed \x1b[1m PENDING \x1b[0m", "Analyzed  BLOCKED "};
  EXPECT_EQ(JoinWrapped(badges, "  ", 80), "Stage  NONE   Parsed \x1b[1m PENDING \x1b[0m  Analyzed  BLOCKED ");
  // The badges show 12, 16 and 18 columns, styles not counted: the first two with the separator
  // take 30, and the third would bring the line to 50.
  EXPECT_EQ(JoinWrapped(badges, "  ", 32), "Stage  NONE   Parsed \x1b[1m PENDING \x1b[0m\nAnalyzed  BLOCKED ");
  EXPECT_EQ(JoinWrapped(badges, "  ", 10), "Stage  NONE \nParsed \x1b[1m PENDING \x1b[0m\nAnalyzed  BLOCKED ");
  EXPECT_EQ(JoinWrapped(badges, "  ", 0), "Stage  NONE   Parsed \x1b[1m PENDING \x1b[0m  Analyzed  BLOCKED ");
  EXPECT_EQ(JoinWrapped({}, "  ", 10), "");
}

}  // namespace
}  // namespace tui::look
