/*
 * Drives the console through Init, Update and View over a fake history held in a plain vector,
 * with no real timer loop: commands are run by hand and their messages fed back. The steps build
 * on one another, so the size, scroll position and generation left by one check are the start of
 * the next.
 */
#include "zarnu-tui/internal/views/console/console.h"

#include <gtest/gtest.h>

#include "zarnu-tui/internal/look/cells_testing.h"
#include "zarnu-tui/internal/loop/feed_testing.h"
#include "zarnu-tui/internal/messages/messages.h"

namespace tui::console {
namespace {

class FakeServices : public app::ConsoleServices {
 public:
  // Leaves one line rather than none, so the test can find it in the view after "c".
  void ClearActivityHistory() override { lines = {"activity log cleared"}; }
  std::vector<std::string> GetActivityHistory() override { return lines; }
  std::vector<std::string> lines;
};

TEST(ConsoleTest, HistoryKeysAndTimer) {
  FakeServices services;
  Model m(services);
  EXPECT_EQ(m.View(), "");
  (void)m.Update(loop::WindowSizeMsg{10, 5});
  // 10 - 4 and 5 - 7 fall below the floors, so the pane gets 20 x 6.
  EXPECT_EQ(m.pane().width(), 20);
  EXPECT_EQ(m.pane().height(), 6);
  EXPECT_NE(look::StripStyles(m.View()).find("No activity yet."), std::string::npos);

  (void)m.Update(loop::WindowSizeMsg{80, 20});
  for (int i = 0; i < 40; ++i) services.lines.push_back("line " + std::to_string(i));
  loop::Cmd first = m.Init();
  EXPECT_TRUE(m.pane().AtBottom() || m.pane().TotalLineCount() <= m.pane().height());
  // A second Init starts a new chain; the first chain's tick ends there.
  loop::Cmd second = m.Init();
  std::vector<loop::Msg> old_tick = loop::RunCommand(first);
  ASSERT_EQ(old_tick.size(), 1u);
  // An empty command means no further tick was asked for, which is how a stale chain stops.
  EXPECT_FALSE(m.Update(old_tick[0]));
  std::vector<loop::Msg> tick = loop::RunCommand(second);
  EXPECT_TRUE(m.Update(tick[0])) << "the current chain goes on";

  // Scrolled up, a reload keeps the place; a new line on a tick jumps down.
  (void)m.Update(term::Key("home"));
  (void)m.Update(term::Key("r"));
  EXPECT_EQ(m.pane().YOffset(), 0);
  // The count stays at 40, so only the comparison of the last line can notice this change.
  services.lines.back() = "replaced last line";
  loop::Cmd next = m.Update(tick[0]);
  EXPECT_TRUE(m.pane().AtBottom()) << "a changed last line counts as news";

  (void)m.Update(term::Key("c"));
  EXPECT_NE(look::StripStyles(m.View()).find("activity log cleared"), std::string::npos);
  std::vector<loop::Msg> back = loop::RunCommand(m.Update(term::Key("b")));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_TRUE(std::any_cast<messages::ConsoleBackMsg>(&back[0]));
}

}  // namespace
}  // namespace tui::console
