/*
 * Checks how a viewport wraps its content, keeps its scroll offset valid and answers keys. Content
 * of numbered lines makes the expected offsets plain arithmetic: the last offset is the line count
 * less the inner height.
 */
#include "zarnu-tui/internal/widgets/viewport.h"

#include <gtest/gtest.h>

#include "zarnu-tui/internal/look/width.h"
#include "zarnu-tui/internal/look/wrap.h"
#include "zarnu-tui/internal/loop/feed_testing.h"

namespace tui::widgets {
namespace {

// "line 0" to "line <n-1>" on lines of their own.
std::string numbered(int n) {
  std::string out;
  // The newline goes before every line but the first, so there is no trailing one to count as an
  // extra line.
  for (int i = 0; i < n; ++i) out += (i ? "\n" : "") + std::string("line ") + std::to_string(i);
  return out;
}

TEST(ViewportTest, WrapsAtTheWidthByColumns) {
  Viewport v(40, 10);
  v.SetContent(std::string(200, 'x'));
  EXPECT_EQ(v.TotalLineCount(), 5);
  std::string wide;
  for (int i = 0; i < 21; ++i) wide += "漢";  // 42 columns
  v.SetContent(wide);
  EXPECT_EQ(v.TotalLineCount(), 2);
  std::string view = v.View();
  EXPECT_EQ(look::Height(view), 10);  // filled to the height
  EXPECT_EQ(look::Width(view), 40);   // padded to the width
  v.SetSize(20, 10);
  // Ten two-column characters fit in 20 columns, so 21 of them need three lines.
  EXPECT_EQ(v.TotalLineCount(), 3);
}

TEST(ViewportTest, OffsetFollowsContentAndSize) {
  Viewport v(20, 5);
  v.SetContent(numbered(30));
  EXPECT_TRUE(v.AtTop());
  v.GotoBottom();
  EXPECT_TRUE(v.AtBottom());
  EXPECT_EQ(v.YOffset(), 25);
  EXPECT_EQ(v.VisibleLineCount(), 5);
  EXPECT_EQ(look::SplitLines(v.View())[4].substr(0, 7), "line 29");
  v.SetContent(numbered(12));  // shorter: the offset stays inside it
  // 12 lines less 5 shown leave 7 as the largest offset, so 25 is pulled back to it.
  EXPECT_EQ(v.YOffset(), 7);
  EXPECT_TRUE(v.AtBottom());
  v.SetContent(numbered(40));  // longer: the offset is kept
  EXPECT_EQ(v.YOffset(), 7);
  EXPECT_FALSE(v.AtBottom());
  v.SetContent(numbered(3));
  EXPECT_EQ(v.YOffset(), 0);
  EXPECT_TRUE(v.AtBottom());
}

TEST(ViewportTest, ScrollKeys) {
  struct Case {
    std::string key;
    int from, to;
  };
  const Case cases[] = {
      {"down", 10, 11}, {"j", 10, 11},  {"up", 10, 9},      {"k", 10, 9},      {"up", 0, 0},    {"pgdown", 10, 18},
      {"pgup", 10, 2},  {"pgup", 3, 0}, {"ctrl+d", 10, 14}, {"ctrl+u", 10, 6}, {"home", 10, 0}, {"g", 10, 0},
      {"end", 10, 42},  {"G", 10, 42},  {"pgdown", 40, 42}, {"x", 10, 10},
  };
  // With 50 lines and 8 shown, the offset stops at 42, which is why "pgdown" from 40 moves just
  // two lines; half a page is 4.
  for (const Case& c : cases) {
    Viewport v(20, 8);
    v.SetContent(numbered(50));
    v.SetYOffset(c.from);
    EXPECT_FALSE(loop::FeedKeys(v, {c.key}));
    EXPECT_EQ(v.YOffset(), c.to) << c.key << " from " << c.from;
  }
}

TEST(ViewportTest, FrameOfItsStyleCountsInItsSize) {
  Viewport v(20, 6);
  v.SetStyle(look::Style().Border(look::BorderKind::kRounded));
  v.SetContent(numbered(10));
  EXPECT_EQ(v.VisibleLineCount(), 4);
  v.GotoBottom();
  // The border takes two of the six rows, which leaves four: 10 - 4 = 6.
  EXPECT_EQ(v.YOffset(), 6);
  EXPECT_EQ(look::Width(v.View()), 20);
  EXPECT_EQ(look::Height(v.View()), 6);
}

}  // namespace
}  // namespace tui::widgets
