/*
 * Renders the shared styles and reads the result back as a grid of cells, so the tests check what
 * each cell shows instead of comparing whole escape strings. The output profile is set through
 * look::SetOutput before rendering, since colours are resolved at that point.
 */
#include "zarnu-tui/internal/styles/styles.h"

#include <gtest/gtest.h>

#include "zarnu-tui/internal/look/cells_testing.h"
#include "zarnu-tui/internal/look/width.h"

namespace tui::styles {
namespace {

using look::Cells;

class StylesTest : public ::testing::Test {
 protected:
  // The output setting outlasts a single test, so it is put back to the default for whichever test
  // runs next.
  void TearDown() override { look::SetOutput({}); }
};

TEST_F(StylesTest, TheEightStylesOnDarkAndLight) {
  struct Case {
    const char* name;
    look::Style style;
    // Expected colours are the palette's hex values as decimal SGR parameters: #5A4FCF, the light
    // variant of the primary colour, is 90, 79, 207.
    const char* dark_fg;
    const char* light_fg;
    bool bold;
    int lines;     // of a one-line text
    int text_row;  // where the text is
    int text_col;
  };
  const Case cases[] = {
      {"TitleStyle", TitleStyle, "38;2;155;143;255", "38;2;90;79;207", true, 2, 0, 0},  // a blank line below
      {"SubtitleStyle", SubtitleStyle, "38;2;156;163;175", "38;2;107;114;128", false, 1, 0, 0},
      {"SelectedStyle", SelectedStyle, "38;2;155;143;255", "38;2;90;79;207", true, 1, 0, 0},
      {"MutedStyle", MutedStyle, "38;2;156;163;175", "38;2;107;114;128", false, 1, 0, 0},
      {"ErrorStyle", ErrorStyle, "38;2;248;113;113", "38;2;220;38;38", false, 1, 0, 0},
      {"SuccessStyle", SuccessStyle, "38;2;74;222;128", "38;2;22;163;74", false, 1, 0, 0},
      {"BoxStyle", BoxStyle, "", "", false, 3, 1, 2},                                    // border and padding
      {"HelpStyle", HelpStyle, "38;2;156;163;175", "38;2;107;114;128", false, 2, 1, 0},  // a blank line above
  };
  for (bool dark : {true, false}) {
    // The styles are constants; changing only the output must switch them between their two
    // colours.
    look::SetOutput({look::Profile::kTrueColor, dark});
    for (const Case& c : cases) {
      std::string block = c.style.Render("Text");
      Cells cells = look::ReadCells(block);
      // Stops the test on a wrong line count, because the next lines index into the rows.
      ASSERT_EQ(static_cast<int>(cells.size()), c.lines) << c.name;
      // One cell stands for the text. In the box it is at row 1, column 2, after the top border,
      // the left border and one column of padding.
      const look::Cell& t = cells[c.text_row][c.text_col];
      EXPECT_EQ(t.text, "T") << c.name;
      EXPECT_EQ(t.fg, dark ? c.dark_fg : c.light_fg) << c.name << " dark " << dark;
      EXPECT_EQ(t.bold, c.bold) << c.name;
    }
    Cells box = look::ReadCells(BoxStyle.Render("Text"));
    // Six dashes: four letters and one column of padding on each side.
    EXPECT_EQ(look::RowText(box[0]), "╭──────╮");
    EXPECT_EQ(box[0][0].fg, dark ? "38;2;55;65;81" : "38;2;209;213;219");
  }
}

TEST_F(StylesTest, SharedLooksTheScreensBuildOn) {
  look::SetOutput({look::Profile::kTrueColor, true});
  // A box of width 20 is 22 columns: it then holds a pane of 20 exactly.
  std::string box = BoxStyle.Width(20).Render("pane");
  // The width of 20 includes the padding but not the border, which adds one column on each side.
  EXPECT_EQ(look::Width(box), 22);
  EXPECT_EQ(look::RowText(look::ReadCells(box)[0]), "╭────────────────────╮");
  EXPECT_EQ(look::RowText(look::ReadCells(box)[2]), "╰────────────────────╯");

  // A badge: bold, terminal colour 0, on a palette colour.
  constexpr look::Style kBadge = look::Style().Bold(true).Padding(0, 1).Foreground(look::Color::Ansi(0));
  look::Cells badge = look::ReadCells(kBadge.Background(ColorSuccess).Render("COMPLETE"));
  auto [row, col] = look::Find(badge, "COMPLETE");
  ASSERT_EQ(row, 0);
  EXPECT_TRUE(badge[row][col].bold);
  // A terminal colour is sent as its short code, not as an RGB triple, even in true colour.
  EXPECT_EQ(badge[row][col].fg, "30");
  EXPECT_EQ(badge[row][col].bg, "48;2;74;222;128");

  look::SetOutput({look::Profile::kNone, true});
  // The margin line is filled with spaces to the width of the text, five columns for "Plain".
  EXPECT_EQ(TitleStyle.Render("Plain"), "\x1b[1mPlain\x1b[0m\n     ");  // no colour, still bold
}

}  // namespace
}  // namespace tui::styles
