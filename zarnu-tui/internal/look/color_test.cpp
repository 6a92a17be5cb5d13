/*
 * Table tests of how a Color becomes SGR parameters and how environment values select a Profile.
 * Both functions get their input as arguments, so the tests neither read nor change the
 * process-wide output.
 */
#include "zarnu-tui/internal/look/color.h"

#include <gtest/gtest.h>

namespace tui::look {
namespace {

TEST(ColorTest, SgrByProfileAndBackground) {
  constexpr Color kPrimary = Color::Adaptive("#5A4FCF", "#9B8FFF");
  struct Case {
    Color color;
    Layer layer;
    Output out;
    std::string want;
  };
  // Worked for the dark value 155, 143, 255: the cube steps are 3, 2 and 5, so the index is 16 +
  // 108 + 12 + 5 = 141, and the cube colour is nearer than the best grey. Among the sixteen
  // colours number 12 is nearest, written as 94. ANSI colours keep their number in every profile
  // but kNone.
  const Case cases[] = {
      {kPrimary, kForeground, {Profile::kTrueColor, true}, "38;2;155;143;255"},
      {kPrimary, kForeground, {Profile::kTrueColor, false}, "38;2;90;79;207"},
      {kPrimary, kBackground, {Profile::kTrueColor, true}, "48;2;155;143;255"},
      {kPrimary, kForeground, {Profile::kANSI256, true}, "38;5;141"},
      {kPrimary, kForeground, {Profile::kANSI, true}, "94"},
      {kPrimary, kForeground, {Profile::kNone, true}, ""},
      {Color::Adaptive("#000000", "#eeeeee"), kForeground, {Profile::kANSI256, true}, "38;5;255"},  // a grey
      {Color::Ansi(0), kForeground, {Profile::kTrueColor, true}, "30"},
      {Color::Ansi(0), kBackground, {Profile::kANSI256, true}, "40"},
      {Color::Ansi(9), kForeground, {Profile::kANSI, true}, "91"},
      {Color::Ansi(9), kForeground, {Profile::kNone, true}, ""},
      {Color(), kForeground, {Profile::kTrueColor, true}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.color.Sgr(c.layer, c.out), c.want)
        << c.want << " profile " << static_cast<int>(c.out.profile) << " dark " << c.out.dark;
  }
}

TEST(ColorTest, ProfileFromEnvironment) {
  struct Case {
    const char* term;
    const char* colorterm;
    Profile want;
  };
  // The first two rows show COLORTERM winning over TERM, and the last that two empty values still
  // give the sixteen colours.
  const Case cases[] = {
      {"xterm-256color", "truecolor", Profile::kTrueColor},
      {"screen", "24bit", Profile::kTrueColor},
      {"tmux-256color", "", Profile::kANSI256},
      {"dumb", "", Profile::kNone},
      {"xterm", "", Profile::kANSI},
      {"", "", Profile::kANSI},
  };
  for (const Case& c : cases) EXPECT_EQ(ProfileFromEnv(c.term, c.colorterm), c.want) << c.term << c.colorterm;
}

}  // namespace
}  // namespace tui::look
