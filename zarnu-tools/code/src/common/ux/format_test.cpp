/*
 * Compares the formatted texts with exact strings, with colour off for wording and counts and with
 * colour on for the escape sequences. The colour switch is state shared by the whole program, so
 * the tests that depend on it hold a ScopedColor for their duration.
 */
#include "zarnu-tools/code/src/common/ux/format.h"

#include <gtest/gtest.h>

#include "zarnu-tools/code/src/common/ux/style.h"

namespace tools::ux {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Runs a test with escape sequences off (or on) and puts the switch back.
class ScopedColor {
 public:
  // old_ is initialised before the body runs, so it holds the setting from before the change.
  explicit ScopedColor(bool on) : old_(ColorEnabled()) { SetColorEnabled(on); }
  ~ScopedColor() { SetColorEnabled(old_); }

 private:
  bool old_;
};

// The expected bar, built apart from Progress. Its own 24 makes a changed bar width fail the
// tests.
std::string bar(int filled) {
  std::string b;
  for (int i = 0; i < 24; ++i) b += i < filled ? "█" : "░";
  return b;
}

// Needs no ScopedColor, as FormatElapsed applies no style.
TEST(FormatTest, FormatElapsed) {
  const struct {
    std::chrono::nanoseconds d;
    const char* want;
  } cases[] = {
      {milliseconds(59900), "59s"},        {seconds(60), "1m00s"},        {seconds(3599), "59m59s"},
      {seconds(3600), "1h00m00s"},         {seconds(90061), "25h01m01s"}, {seconds(-5), "0s"},
      {std::chrono::nanoseconds(0), "0s"}, {milliseconds(999), "0s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatElapsed(c.d), c.want) << c.d.count();
}

TEST(FormatTest, ProgressBarsAndCounts) {
  ScopedColor plain(false);
  const struct {
    int64_t current, total;
    int filled;
    const char* counts;
  } cases[] = {
      {5, 0, 24, " 1/1 (100%)"}, {-3, 4, 0, " 0/4 (0%)"},   {1, 3, 8, " 1/3 (33%)"}, {2, 3, 16, " 2/3 (66%)"},
      {3, 3, 24, " 3/3 (100%)"}, {9, 3, 24, " 3/3 (100%)"}, {1, 7, 3, " 1/7 (14%)"}, {0, -2, 0, " 0/1 (0%)"},
  };
  // 5 of 0 counts as 5 of 1 and is held to 1 of 1, a full bar, while 0 of -2 becomes 0 of 1, an
  // empty one.
  for (const auto& c : cases) {
    EXPECT_EQ(Progress("Scenes", c.current, c.total), "Scenes: " + bar(c.filled) + c.counts)
        << c.current << "/" << c.total;
  }
  // Without a positive duration nothing is added, not even the separating space.
  EXPECT_EQ(ProgressWithElapsed("Scenes", 1, 3, std::chrono::nanoseconds(0)), Progress("Scenes", 1, 3));
  EXPECT_EQ(ProgressWithElapsed("Scenes", 1, 3, seconds(-1)), Progress("Scenes", 1, 3));
  EXPECT_EQ(ProgressWithElapsed("Scenes", 1, 3, seconds(75)), Progress("Scenes", 1, 3) + " · 1m15s");
}

TEST(FormatTest, MarksAndSummary) {
  ScopedColor plain(false);
  EXPECT_EQ(Success("saved"), "✓ saved");
  EXPECT_EQ(Warning("stale"), "! stale");
  EXPECT_EQ(Error("failed"), "✗ failed");
  EXPECT_EQ(Muted("quiet"), "quiet");
  EXPECT_EQ(Summary("Run complete", {}), "Run complete");
  EXPECT_EQ(Summary("Run complete", {{"Analyzed", "3"}, {"Failed", "0"}}), "Run complete\n  Analyzed: 3\n  Failed: 0");
}

TEST(FormatTest, StylesWhenColourIsOn) {
  ScopedColor color(true);
  EXPECT_EQ(Success("ok"), "\x1b[1;38;5;42m✓ ok\x1b[0m");
  EXPECT_EQ(Warning("w"), "\x1b[1;38;5;214m! w\x1b[0m");
  EXPECT_EQ(Error("e"), "\x1b[1;38;5;196m✗ e\x1b[0m");
  EXPECT_EQ(Muted("m"), "\x1b[38;5;245mm\x1b[0m");
  // Label and bar carry a sequence each, and an empty bar is styled as well; the counts follow the
  // reset.
  EXPECT_EQ(Progress("S", 0, 1), "\x1b[1;38;5;69mS:\x1b[0m \x1b[38;5;45m" + bar(0) + "\x1b[0m 0/1 (0%)");
  EXPECT_EQ(Summary("T", {{"a", "1"}}), "\x1b[1;38;5;63mT\x1b[0m\n  \x1b[1;38;5;69ma:\x1b[0m 1");
  // The separating space stays outside the muted sequence.
  EXPECT_EQ(ProgressWithElapsed("S", 0, 1, seconds(2)), Progress("S", 0, 1) + " \x1b[38;5;245m· 2s\x1b[0m");
}

}  // namespace
}  // namespace tools::ux
