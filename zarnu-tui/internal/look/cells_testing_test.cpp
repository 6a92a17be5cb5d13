/*
 * Checks ShowsWrapped in two ways: on boxes that Style renders at several widths, and on small
 * hand-written screens that each isolate one rule of joining rows. Only the rendering test depends
 * on the process-wide output, which it sets first and puts back to the default at its end.
 */
#include "zarnu-tui/internal/look/cells_testing.h"

#include <gtest/gtest.h>

#include "zarnu-tui/internal/look/color.h"
#include "zarnu-tui/internal/look/style.h"

namespace tui::look {
namespace {

// The border and padding put a side and spaces at both ends of each text row, which ShowsWrapped
// has to see past.
constexpr Style kBox = Style().Border(BorderKind::kRounded).Padding(0, 2);

// A path and a question about it wrapped in a box, as a wizard draws them,
// at widths that break the path inside a word and the question at a space.
TEST(ShowsWrappedTest, ReadsTextOnAcrossTheRowsOfABox) {
  SetOutput({Profile::kTrueColor, true});
  const std::string path = "/deep/checkout folder/samples/the-kestrel-frequency.fountain";
  const std::string question = "Import to /a/temporary folder/projects/Kestrel_Frequency.tolq?";
  // The narrow widths force breaks at different places; at 200 the texts fit on one row and take
  // the plain search within a row.
  for (int width : {16, 23, 40, 200}) {
    SCOPED_TRACE(width);
    const std::string field = StripStyles(kBox.Width(width).Render("Enter a path:\n\n> " + path + " "));
    EXPECT_TRUE(ShowsWrapped(field, "> " + path)) << field;
    EXPECT_TRUE(ShowsWrapped(field, path)) << field;
    // The path is on screen but nothing follows it, so a match of the first part alone must not be
    // enough.
    EXPECT_FALSE(ShowsWrapped(field, "> " + path + ".txt")) << field;
    EXPECT_FALSE(ShowsWrapped(field, "Enter a path: > ")) << "a blank row ends the text\n" << field;
    const std::string asked = StripStyles(kBox.Width(width).Render(Style().Bold(true).Render(question) + "\n" + "Yes"));
    EXPECT_TRUE(ShowsWrapped(asked, question)) << asked;
    // The row after the question holds "Yes", so the search gets as far as that row and must fail
    // on its content.
    EXPECT_FALSE(ShowsWrapped(asked, "Kestrel_Frequency.tolq? No")) << asked;
  }
  SetOutput({});
}

TEST(ShowsWrappedTest, RunsOnOnlyFromARowsEndToTheNextRowsStart) {
  struct Case {
    const char* name;
    std::string screen;
    std::string text;
    bool want;
  };
  // In the three-row case the head "> /a/b" ends row one, "/c/d" is used up whole, and ".e" only
  // has to start row three. Side-by-side boxes keep their inner sides, so "one" does not end its
  // row.
  const Case cases[] = {
      {"within one row", "  one two three  \n", "two three", true},
      {"cut inside a word", "a/long/pa\nth/here", "a/long/path/here", true},
      {"broken at a dropped space", "Import to\n/deep", "Import to /deep", true},
      {"across three rows", "\u2502 > /a/b \u2502\n\u2502 /c/d \u2502\n\u2502 .e x \u2502", "> /a/b/c/d.e", true},
      {"on rows of two boxes side by side", "\u2502 one \u2502  \u2502 two \u2502\n", "one two", false},
      {"the head not at the row's end", "one two x\nthree", "two three", false},
      {"the rest not at the next row's start", "one two\nx three", "two three", false},
      {"the rest two rows down", "one two\n\nthree", "two three", false},
      {"the rest on the row above", "three\none two", "two three", false},
      {"not shown", "one two\nthree", "four", false},
      {"the last row is short of the rest", "one two\nthr", "two three", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ShowsWrapped(c.screen, c.text), c.want) << c.name;
}

}  // namespace
}  // namespace tui::look
