/*
 * Drives the select and yes/no fields with tables of key presses, then reads one rendered view of
 * each back as cells to check text, colour and emphasis. Each case builds a new field, so no state
 * leaks from one row of a table to the next.
 */
#include <gtest/gtest.h>

#include "zarnu-tui/internal/look/cells_testing.h"
#include "zarnu-tui/internal/loop/feed_testing.h"
#include "zarnu-tui/internal/widgets/confirm.h"
#include "zarnu-tui/internal/widgets/select.h"

namespace tui::widgets {
namespace {

// The preset is the value of the first option, so the cases below start on row 0 and one "down"
// reaches "b".
Select collision() {
  return Select("A project already exists at this path. Choose an action:",
                {{"Overwrite existing project", "overwrite"}, {"Rename to: b", "b"}, {"Go back", "back"}}, "overwrite");
}

TEST(FieldsTest, SelectMovesCompletesAndAborts) {
  struct Case {
    std::vector<std::string> keys;
    FormState state;
    std::string value;
  };
  // The expected value is checked for aborted and running forms too: it follows the focus, not
  // only a finished answer.
  const Case cases[] = {
      {{"enter"}, FormState::kCompleted, "overwrite"},
      {{"down", "enter"}, FormState::kCompleted, "b"},
      {{"j", "j", "j", "enter"}, FormState::kCompleted, "back"},  // stops at the last
      {{"down", "k", "up", "enter"}, FormState::kCompleted, "overwrite"},
      {{"down", "esc"}, FormState::kAborted, "b"},
      {{"down"}, FormState::kRunning, "b"},
      {{"enter", "down"}, FormState::kCompleted, "overwrite"},  // no keys after the end
  };
  for (const Case& c : cases) {
    Select s = collision();
    // Keys go in one at a time, as the loop would deliver them; the returned commands play no part
    // here and are dropped.
    for (const std::string& k : c.keys) (void)s.Update(loop::Msg(term::Key(k)));
    EXPECT_EQ(s.State(), c.state) << ::testing::PrintToString(c.keys);
    EXPECT_EQ(s.Value(), c.value) << ::testing::PrintToString(c.keys);
  }
  Select s = collision();
  (void)loop::FeedKeys(s, {"down"});
  // Row 0 is the title, so option n is drawn on row n + 1; after one "down" the marker is on row
  // 2.
  look::Cells cells = look::ReadCells(s.View());
  EXPECT_TRUE(cells[0][0].bold);
  EXPECT_EQ(cells[0][0].fg, "38;2;155;143;255");
  EXPECT_EQ(look::RowText(cells[2]), "> Rename to: b");
  EXPECT_EQ(look::RowText(cells[1]), "  Overwrite existing project");
  EXPECT_EQ(Select("t", {{"a", "x"}, {"b", "y"}}, "y").Value(), "y");  // the preset
}

TEST(FieldsTest, ConfirmAnswers) {
  struct Case {
    bool preset;
    std::vector<std::string> keys;
    FormState state;
    bool value;
  };
  // Arrow cases count toggles: "l", "h", "l" from true gives false, true, false, and the form
  // still runs as nothing has answered it.
  const Case cases[] = {
      {true, {"enter"}, FormState::kCompleted, true},
      {false, {"enter"}, FormState::kCompleted, false},
      {false, {"y"}, FormState::kCompleted, true},
      {true, {"n"}, FormState::kCompleted, false},
      {true, {"right", "enter"}, FormState::kCompleted, false},
      {true, {"left", "left", "enter"}, FormState::kCompleted, true},
      {true, {"l", "h", "l"}, FormState::kRunning, false},
      {true, {"esc"}, FormState::kAborted, true},
      {true, {"n", "y"}, FormState::kCompleted, false},
  };
  for (const Case& c : cases) {
    Confirm f("Import?", c.preset);
    for (const std::string& k : c.keys) (void)f.Update(loop::Msg(term::Key(k)));
    EXPECT_EQ(f.State(), c.state) << ::testing::PrintToString(c.keys);
    EXPECT_EQ(f.Value(), c.value) << ::testing::PrintToString(c.keys);
  }
  Confirm f("Import to /p/x.tolq?", true);
  f.SetWidth(30);
  look::Cells cells = look::ReadCells(f.View());
  EXPECT_TRUE(cells[0][0].bold);
  auto [row, col] = look::Find(cells, "Yes");
  // An assertion that ends the test, since row and col index the cells right after it.
  ASSERT_EQ(row, 1);
  EXPECT_TRUE(cells[row][col].reverse);
  EXPECT_EQ(cells[row][col].fg, "38;2;155;143;255");
  auto [nrow, ncol] = look::Find(cells, "No");
  EXPECT_FALSE(cells[nrow][ncol].reverse);
  // The text is ASCII, so its size in bytes is also its width in columns.
  EXPECT_EQ(look::RowText(cells[1]).size(), 30u);  // padded to the width
}

}  // namespace
}  // namespace tui::widgets
