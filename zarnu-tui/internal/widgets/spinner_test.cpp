#include "zarnu-tui/internal/widgets/spinner.h"

#include <gtest/gtest.h>

#include "zarnu-tui/internal/loop/feed_testing.h"

namespace tui::widgets {
namespace {

using std::chrono::milliseconds;

// Runs s for the given number of its intervals on fake timers, feeding every
// tick back, after starting it `starts` times in a row; returns the frames
// it advanced.
size_t framesAdvanced(Spinner& s, int starts, int intervals) {
  loop::FakeTimers timers;
  for (int i = 0; i < starts; ++i) timers.Add(s.Tick());
  size_t advanced = 0;
  for (int i = 0; i < intervals; ++i) {
    for (const loop::Msg& m : timers.Advance(s.interval())) {
      size_t before = s.frame();
      timers.Add(s.Update(m));
      advanced += s.frame() != before;
    }
  }
  return advanced;
}

TEST(SpinnerTest, StartingTwiceKeepsOneFramePerInterval) {
  Spinner once = DotSpinner();
  Spinner twice = DotSpinner();
  EXPECT_EQ(framesAdvanced(once, 1, 20), 20u);
  EXPECT_EQ(framesAdvanced(twice, 2, 20), 20u);
}

TEST(SpinnerTest, TicksOfOthersAndOfOldChainsMoveNothing) {
  Spinner a = DotSpinner(), b = DotSpinner();
  std::vector<loop::Msg> a_tick = loop::RunCommand(a.Tick());
  ASSERT_EQ(a_tick.size(), 1u);
  EXPECT_FALSE(b.Update(a_tick[0]));  // another spinner's tick
  EXPECT_EQ(b.frame(), 0u);
  EXPECT_TRUE(a.Update(a_tick[0]));
  EXPECT_EQ(a.frame(), 1u);
  EXPECT_FALSE(a.Update(a_tick[0]));  // the same tick again: its chain is over
  EXPECT_EQ(a.frame(), 1u);
  EXPECT_FALSE(a.Update(loop::Msg(std::string("other"))));
}

TEST(SpinnerTest, FramesAndRates) {
  Spinner dot = DotSpinner(), mini = MiniDotSpinner();
  EXPECT_EQ(dot.frames(), (std::vector<std::string>{"⣾ ", "⣽ ", "⣻ ", "⢿ ", "⡿ ", "⣟ ", "⣯ ", "⣷ "}));
  EXPECT_EQ(dot.interval(), milliseconds(100));
  EXPECT_EQ(mini.frames(), (std::vector<std::string>{"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"}));
  EXPECT_EQ(mini.interval(), std::chrono::nanoseconds(83'333'333));  // twelve a second
  loop::FakeTimers timers;
  timers.Add(mini.Tick());
  EXPECT_TRUE(timers.Advance(milliseconds(83)).empty());
  EXPECT_EQ(timers.Advance(milliseconds(1)).size(), 1u);
  // The frames go round.
  for (size_t i = 0; i < dot.frames().size(); ++i) loop::RunCommand(dot.Update(loop::RunCommand(dot.Tick())[0]));
  EXPECT_EQ(dot.frame(), 0u);
  EXPECT_EQ(dot.View(), "⣾ ");
}

}  // namespace
}  // namespace tui::widgets
