/*
 * Checks rendered Markdown in two ways: as text with the styles stripped, and as a grid of cells
 * that gives the position, colour and emphasis of each character. The output profile is shared by
 * the whole process, so the fixture sets true colour on a dark background before each test and
 * resets it afterwards. A writer keeps the output it was built with, so a test that changes the
 * output makes a new renderer.
 */
#include "zarnu-tui/internal/render/markdown.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "zarnu-tui/internal/look/cells_testing.h"
#include "zarnu-tui/internal/look/width.h"
#include "zarnu-tui/internal/look/wrap.h"

namespace tui::render {
namespace {

using look::Cells;
using look::StripStyles;

class MarkdownTest : public ::testing::Test {
 protected:
  void SetUp() override { look::SetOutput({look::Profile::kTrueColor, true}); }
  void TearDown() override { look::SetOutput({}); }
};

// A scene document as the detail pane builds it.
constexpr std::string_view kScene =
    "### Scene Analysis\n\n"
    "- **Heading:** INT. KESTREL STATION - NIGHT\n"
    "- **Scene Number:** 3\n"
    "\n#### Summary\n\nMara hears the *frequency* again and **will not** let it go.\n"
    "\n#### Evaluation\n\n**Strengths**\n- taut dialogue that keeps the pressure on every exchange\n";

// A character document as the detail pane builds it.
constexpr std::string_view kCharacter =
    "## MARA\n\n### Character Analysis\n\n"
    "- **Dialogue Lines:** 42\n- **Words:** 610\n- **Scene Count:** 9\n"
    "\n#### Dialogue Analysis\n\n"
    "- **Voice:** clipped\n"
    "- **Repeated Patterns:**\n"
    "  - answers a question with a question whenever she feels cornered\n"
    "  - counts under her breath\n";

TEST_F(MarkdownTest, BlankWidthAndLineEnd) {
  MarkdownRenderer r;
  EXPECT_EQ(r.Render(" \n\t \n", 80), "");
  // Blank text returns before a writer is needed.
  EXPECT_EQ(r.InstancesBuilt(), 0);
  std::string narrow = r.Render("one two three four five six seven eight nine ten eleven", 10);
  for (const std::string& line : look::SplitLines(narrow)) EXPECT_LE(look::DisplayWidth(line), 24);
  // "one two three four five" takes 23 columns and " six" would make 27, so the line breaks there
  // at width 24.
  EXPECT_EQ(StripStyles(narrow), "one two three four five\nsix seven eight nine ten\neleven\n");  // at 24, not 10
  for (std::string_view text : {"# Title\n\n\n", "para\n\n- a\n- b\n\n\n", "---"}) {
    std::string out = r.Render(text, 40);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    EXPECT_NE(out.substr(out.size() - 2), "\n\n") << text;
  }
}

TEST_F(MarkdownTest, InstancesAreReusedForOneWidth) {
  MarkdownRenderer r;
  // The first 60 builds, the second reuses, 80 replaces the writer and the last 60 has to build
  // again, since only the latest one is kept: 3 in all.
  for (int width : {60, 60, 80, 60}) (void)r.Render("text", width);
  EXPECT_EQ(r.InstancesBuilt(), 3);
  (void)r.Render("text", 10);
  (void)r.Render("text", 20);  // both wrap at 24: one instance
  EXPECT_EQ(r.InstancesBuilt(), 4);
}

TEST_F(MarkdownTest, DocumentsReadBackAsCells) {
  MarkdownRenderer r;
  for (int width : {24, 80}) {
    Cells scene = look::ReadCells(r.Render(kScene, width));
    auto [trow, tcol] = look::Find(scene, "Scene Analysis");
    // Find gives row -1 for text that is absent, so the row is asserted before it is used as an
    // index.
    ASSERT_EQ(trow, 0) << width;
    EXPECT_EQ(tcol, 0);  // no "#" shown
    EXPECT_TRUE(scene[trow][tcol].bold);
    EXPECT_EQ(scene[trow][tcol].fg, "38;2;155;143;255");
    EXPECT_EQ(look::RowText(scene[1]), "");  // a blank line after a heading
    auto [hrow, hcol] = look::Find(scene, "Heading:");
    ASSERT_GE(hrow, 0);
    EXPECT_EQ(hcol, 2);  // after "• "
    EXPECT_EQ(scene[hrow][0].text, "•");
    EXPECT_TRUE(scene[hrow][hcol].bold);
    // "Heading:" is 8 columns and a space follows, so 9 further on is the first letter of the
    // value.
    EXPECT_FALSE(scene[hrow][hcol + 9].bold);  // the value
    auto [srow, scol] = look::Find(scene, "Summary");
    EXPECT_TRUE(scene[srow][scol].bold);
    EXPECT_EQ(scene[srow][scol].fg, "");                 // level 4: the default colour
    auto [erow, ecol] = look::Find(scene, "frequency");  // asterisks in a summary are emphasis
    ASSERT_GE(erow, 0) << width;
    EXPECT_TRUE(scene[erow][ecol].italic);
    EXPECT_EQ(look::Find(scene, "*").first, -1);

    Cells character = look::ReadCells(r.Render(kCharacter, width));
    auto [nrow, ncol] = look::Find(character, "MARA");
    EXPECT_EQ(character[nrow][ncol].fg, "38;2;155;143;255");
    auto [prow, pcol] = look::Find(character, "answers");
    ASSERT_GE(prow, 0);
    EXPECT_EQ(character[prow][2].text, "◦");  // nested: "  ◦ "
    EXPECT_EQ(pcol, 4);
    // At 80 the item fits on one row (4 + 62 columns), so only 24 has a continuation to look at.
    if (width == 24) {
      // The continuation hangs under the text, not under the marker.
      std::string next = look::RowText(character[prow + 1]);
      EXPECT_EQ(next.substr(0, 4), "    ");
      EXPECT_NE(next[4], ' ');
    }
  }
}

TEST_F(MarkdownTest, BlocksAndNumbers) {
  MarkdownRenderer r;
  struct Case {
    const char* name;
    std::string markdown;
    int width;
    std::string want;  // without styles
  };
  // Changing from "7." to "9)" starts a new list in CommonMark, hence the blank line before the
  // third item. Each CJK character takes two columns, so 12 of the 14 fit into 24.
  const Case cases[] = {
      {"ordered items keep their own numbers", "3. A\n7. B\n9) C", 40, "3. A\n7. B\n\n9) C\n"},
      {"a word longer than the width is cut", std::string(30, 'w'), 24,
       std::string(24, 'w') + "\n" + std::string(6, 'w') + "\n"},
      {"CJK wraps by columns", "漢字漢字漢字漢字漢字漢字漢字", 24, "漢字漢字漢字漢字漢字漢字\n漢字\n"},
      {"soft breaks stay line breaks", "one\ntwo", 40, "one\ntwo\n"},
      {"HTML is text", "<b>bold</b> <script>x</script>", 40, "<b>bold</b> <script>x</script>\n"},
      {"quote and code", "> said\n\n    code", 40, "│ said\n\n  code\n"},
      {"thematic break", "a\n\n***\n\nb", 24,
       "a\n\n" +
           [] {
             // The rule character is several bytes long in UTF-8, so it is appended as a string 24
             // times, once per column.
             std::string rule;
             for (int i = 0; i < 24; ++i) rule += "─";
             return rule;
           }() +
           "\n\nb\n"},
      {"heading levels lose their marks", "# One\n##### Five", 40, "One\n\nFive\n"},
      {"an empty item is still written", "- a\n-\n- b", 40, "• a\n• \n• b\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(StripStyles(r.Render(c.markdown, c.width)), c.want) << c.name;

  Cells quote = look::ReadCells(r.Render("> said *it*", 40));
  // Column 0 is the quote bar and column 2 the first letter of the text; both have the muted
  // colour.
  EXPECT_EQ(quote[0][0].fg, "38;2;156;163;175");
  EXPECT_EQ(quote[0][2].fg, "38;2;156;163;175");
  Cells code = look::ReadCells(r.Render("a `b` c", 40));
  // The backticks are not shown, so "b" itself is in column 2.
  EXPECT_EQ(code[0][2].fg, "38;2;155;143;255");
}

TEST_F(MarkdownTest, LightAndDarkBackgrounds) {
  struct Case {
    bool dark;
    const char* primary;
    const char* muted;
  };
  for (const Case& c :
       {Case{true, "38;2;155;143;255", "38;2;156;163;175"}, Case{false, "38;2;90;79;207", "38;2;107;114;128"}}) {
    look::SetOutput({look::Profile::kTrueColor, c.dark});
    MarkdownRenderer r;
    Cells cells = look::ReadCells(r.Render("### Title\n\n##### Small", 40));
    EXPECT_EQ(cells[0][0].fg, c.primary);
    // Row 0 is the title and row 1 the blank line after it, which puts "Small" in row 2.
    EXPECT_EQ(cells[2][0].fg, c.muted);
  }
  look::SetOutput({look::Profile::kNone, true});
  MarkdownRenderer plain;
  // Without colours the heading still has its bold sequence, so only the colour is left out.
  EXPECT_EQ(plain.Render("### Title", 40), "\x1b[1mTitle\x1b[0m\n");
}

// Odd and even values of t + i ask for different widths, so neighbouring threads keep making the
// shared renderer replace its writer while others wait to use it.
TEST_F(MarkdownTest, ThreadsAtTwoWidthsGetSingleThreadResults) {
  std::string doc = std::string(kCharacter) + std::string(kScene);
  MarkdownRenderer alone;
  const std::string at40 = alone.Render(doc, 40), at70 = alone.Render(doc, 70);
  // If both widths gave the same text, the comparison at the end could not show a mix-up.
  ASSERT_NE(at40, at70);
  MarkdownRenderer shared;
  std::vector<std::string> results(8 * 20);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Each call writes to its own slot, for example t = 2 and i = 5 to slot 45, and the vector
      // is not resized, so the results need no lock.
      for (int i = 0; i < 20; ++i) results[static_cast<size_t>(t * 20 + i)] = shared.Render(doc, (t + i) % 2 ? 40 : 70);
    });
  }
  for (std::thread& th : threads) th.join();
  // A text put together from two widths would match neither reference.
  for (const std::string& got : results) EXPECT_TRUE(got == at40 || got == at70);
}

}  // namespace
}  // namespace tui::render
