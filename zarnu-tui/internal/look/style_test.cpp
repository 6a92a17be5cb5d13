/*
 * Checks rendered blocks in three ways: by measured size, by exact text with styles stripped where
 * needed, and by reading the output back into cells to inspect attributes and colours. The fixture
 * sets the Output before each test because Render reads the current one, so expected colours hold
 * only under that setting.
 */
#include "zarnu-tui/internal/look/style.h"

#include <gtest/gtest.h>

#include "zarnu-tui/internal/look/cells_testing.h"
#include "zarnu-tui/internal/look/layout.h"
#include "zarnu-tui/internal/look/width.h"
#include "zarnu-tui/internal/look/wrap.h"

namespace tui::look {
namespace {

class StyleTest : public ::testing::Test {
 protected:
  // Under this setting Color::Adaptive resolves to its second colour, which the colour
  // expectations below rely on.
  void SetUp() override { SetOutput({Profile::kTrueColor, true}); }
  void TearDown() override { SetOutput({}); }
};

// Without a width, this box adds four columns to its text: two of border and two of padding, so
// "ab" takes 6.
constexpr Style kBox = Style().Border(BorderKind::kRounded).Padding(0, 1);

TEST_F(StyleTest, MeasuredBlocks) {
  struct Case {
    const char* name;
    std::string block;
    int width, height;
  };
  // The wrap case leaves 8 columns for text: "one two" fits in 7, but "three four" needs 10, hence
  // three lines.
  const Case cases[] = {
      {"box of width 20 draws 22 columns", kBox.Width(20).Render("x"), 22, 3},
      {"box of width 20 and height 5", kBox.Width(20).Height(5).Render("x"), 22, 7},
      {"CJK title", Style().Bold(true).Render("漢字題"), 6, 1},
      {"combining mark", Style().Render("e\xcc\x81"), 1, 1},
      {"wrap at 10 with padding 1", Style().Width(10).Padding(0, 1).Render("one two three four"), 10, 3},
      {"margin below", Style().MarginBottom(1).Render("title"), 5, 2},
      {"margin above, border", kBox.MarginTop(1).Render("ab"), 6, 4},
      {"join 3-line and 1-line", JoinHorizontal({"a\nb\nc", "wide"}), 5, 3},
      {"place 4 x 3", Place(4, 3, "ab"), 4, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Width(c.block), c.width) << c.name;
    EXPECT_EQ(Height(c.block), c.height) << c.name;
    // Width reports only the widest line, so each line is measured too; a ragged block would pass
    // the first check.
    for (const std::string& line : SplitLines(c.block)) EXPECT_EQ(DisplayWidth(line), c.width) << c.name;
  }
}

TEST_F(StyleTest, BoxShapeAndWrappedText) {
  // Width 8 less the padding leaves 6 columns. "one two" needs 7, so each word gets its own line.
  EXPECT_EQ(StripStyles(kBox.Width(8).Render("one two three")),
            "╭────────╮\n"
            "│ one    │\n"
            "│ two    │\n"
            "│ three  │\n"
            "╰────────╯");
  EXPECT_EQ(StripStyles(Style().Border(BorderKind::kNormal).Render("a\nbcd")),
            "┌───┐\n"
            "│a  │\n"
            "│bcd│\n"
            "└───┘");
  EXPECT_EQ(Style().Width(7).Alignment(Align::kRight).Render("ab"), "     ab");
  EXPECT_EQ(Style().Width(7).Alignment(Align::kCenter).Render("ab"), "  ab   ");
  EXPECT_EQ(StripStyles(JoinHorizontal({"a\nb\nc", "  ", "wide"})), "a  wide\nb      \nc      ");
  EXPECT_EQ(JoinVertical({"ab", "abcd"}), "ab  \nabcd");
  EXPECT_EQ(Place(3, 2, "a"), "a  \n   ");
  EXPECT_EQ(Place(1, 1, "abc\nd"), "abc\nd  ");  // larger than the area: kept whole
}

TEST_F(StyleTest, AttributesAndColoursReadBackAsCells) {
  constexpr Color kGreen = Color::Adaptive("#16A34A", "#4ADE80");
  constexpr Style kBadge = Style().Bold(true).Padding(0, 1).Foreground(Color::Ansi(0)).Background(kGreen);
  Cells cells = ReadCells(kBadge.Render("DONE"));
  ASSERT_EQ(RowText(cells[0]), " DONE ");
  // Column 0 is the left padding, so the "D" is at index 1.
  const Cell& d = cells[0][1];
  EXPECT_TRUE(d.bold);
  EXPECT_EQ(d.fg, "30");
  EXPECT_EQ(d.bg, "48;2;74;222;128");
  EXPECT_EQ(cells[0][0].bg, "48;2;74;222;128");  // the padding shows the background
  EXPECT_FALSE(cells[0][0].bold);

  // Styled text inside a styled line keeps the outer style after its reset.
  std::string inner = Style().Underline(true).Render("in");
  // The cells are "a" at 0, "in" at 1 and 2, and "b" at 3. Cell 3 comes after the inner reset, so
  // it shows whether the italic was opened again.
  Cells nested = ReadCells(Style().Italic(true).Render("a" + inner + "b"));
  EXPECT_TRUE(nested[0][1].underline);
  EXPECT_TRUE(nested[0][3].italic);
  EXPECT_FALSE(nested[0][3].underline);

  Cells box = ReadCells(kBox.BorderForeground(Color::Adaptive("#D1D5DB", "#374151")).Render("x"));
  EXPECT_EQ(box[0][0].text, "╭");
  EXPECT_EQ(box[0][0].fg, "38;2;55;65;81");
  // Row 1 holds the side bar, one padding column, then "x" at index 2. Its empty foreground shows
  // that the border colour stopped at the bar.
  EXPECT_EQ(box[1][2].fg, "");
}

TEST_F(StyleTest, EmptyTextAndTabs) {
  EXPECT_EQ(Style().Bold(true).Render(""), "");
  // The first line becomes 6 columns once the tab is expanded, so "c" is padded with five spaces
  // to match.
  EXPECT_EQ(Style().Render("a\tb\r\nc"), "a    b\nc     ");
}

}  // namespace
}  // namespace tui::look
