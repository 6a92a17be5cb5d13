/*
 * Drives a text field with key, paste and blink messages and checks the value, the cursor's
 * position in code points and the drawn cells. Each test makes its own field and gives it the
 * focus before it sends keys, since without the focus they would be dropped. Drawn output is read
 * back as cells where colour or the reversed cursor matters, and as stripped text elsewhere.
 */
#include "zarnu-tui/internal/widgets/textinput.h"

#include <gtest/gtest.h>

#include "zarnu-tui/internal/look/cells_testing.h"
#include "zarnu-tui/internal/loop/feed_testing.h"
#include "zarnu-tui/internal/term/keys.h"

namespace tui::widgets {
namespace {

TEST(TextInputTest, EditsOverMultiByteText) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    std::string value;
    size_t cursor;
  };
  const Case cases[] = {
      {"typed", {"é", "t", "é"}, "été", 3},
      {"left and typed", {"a", "☃", "left", "b"}, "ab☃", 2},
      {"home, right", {"a", "☃", "c", "home", "right", "x"}, "ax☃c", 2},
      {"end", {"a", "b", "home", "end", "c"}, "abc", 3},
      {"backspace", {"é", "☃", "backspace"}, "é", 1},
      {"backspace at the start", {"a", "home", "backspace"}, "a", 0},
      {"delete", {"é", "☃", "c", "home", "delete"}, "☃c", 0},
      {"delete at the end", {"a", "delete"}, "a", 1},
      {"ctrl+u", {"a", "b", "☃", "left", "ctrl+u"}, "☃", 0},
      {"ctrl+k", {"a", "b", "☃", "left", "left", "ctrl+k"}, "a", 1},
      {"alt keys type nothing", {"a", "alt+x", "up"}, "a", 1},
  };
  for (const Case& c : cases) {
    TextInput in;
    (void)in.Focus();
    // In "left and typed", "a" and "☃" put the cursor at 2 although the value is four bytes long;
    // "left" moves it to 1 and "b" lands there, which gives "ab☃" with the cursor at 2.
    for (const std::string& k : c.keys) (void)in.Update(loop::Msg(term::Key(k)));
    EXPECT_EQ(in.Value(), c.value) << c.name;
    EXPECT_EQ(in.Position(), c.cursor) << c.name;
  }
}

TEST(TextInputTest, PasteLandsWholeAndABlurredFieldTakesNothing) {
  TextInput in;
  (void)in.Focus();
  (void)loop::FeedKeys(in, {"a", "b", "left"});
  (void)in.Update(loop::Msg(term::PasteMsg{"fo o\nq"}));
  // The cursor stood at 1, so the paste goes between "a" and "b", and its newline stays in the
  // value.
  EXPECT_EQ(in.Value(), "afo o\nqb");
  in.Blur();
  EXPECT_FALSE(loop::FeedKeys(in, {"x", "backspace"}));
  EXPECT_FALSE(in.Update(loop::Msg(term::PasteMsg{"more"})));
  EXPECT_EQ(in.Value(), "afo o\nqb");
  EXPECT_EQ(look::StripStyles(in.View()), "> afo o\xef\xbf\xbdqb");  // controls are drawn as U+FFFD
}

TEST(TextInputTest, PlaceholderCursorAndBlink) {
  TextInput in;
  in.SetPlaceholder("My Screenplay");
  look::Cells blurred = look::ReadCells(in.View());
  EXPECT_EQ(look::RowText(blurred[0]), "> My Screenplay");
  EXPECT_EQ(blurred[0][2].fg, "38;2;156;163;175");  // muted
  EXPECT_FALSE(blurred[0][2].reverse);

  loop::Cmd blink = in.Focus();
  ASSERT_EQ(blink.kind(), loop::Cmd::Kind::kTick);
  EXPECT_EQ(blink.delay(), kBlinkInterval);
  EXPECT_TRUE(look::ReadCells(in.View())[0][2].reverse);  // the cursor on the placeholder's first cell

  (void)loop::FeedKeys(in, {"a", "b", "left"});
  look::Cells typed = look::ReadCells(in.View());
  EXPECT_EQ(look::RowText(typed[0]), "> ab");
  // The prompt "> " fills cells 0 and 1, so the cursor at position 1 is drawn in cell 3.
  EXPECT_TRUE(typed[0][3].reverse);  // on "b"
  // A blink of the current chain hides the cursor; an older one does nothing.
  loop::Cmd current = loop::FeedKeys(in, {"right", "left"});
  // This command dates from Focus(), before the keys were fed, so its message belongs to an older
  // chain.
  std::vector<loop::Msg> old = loop::RunCommand(blink);
  EXPECT_FALSE(in.Update(old[0]));
  EXPECT_TRUE(look::ReadCells(in.View())[0][3].reverse);
  std::vector<loop::Msg> now = loop::RunCommand(current);
  ASSERT_FALSE(now.empty());
  EXPECT_TRUE(in.Update(now.back()));
  EXPECT_FALSE(look::ReadCells(in.View())[0][3].reverse);
}

TEST(TextInputTest, LongValueScrollsToKeepTheCursorInView) {
  TextInput in;
  in.SetWidth(5);
  (void)in.Focus();
  for (const term::KeyMsg& k : loop::TypeText("abcdefgh")) (void)in.Update(loop::Msg(k));
  // The width of 5 leaves out the prompt: with the cursor past "h", four letters and the cursor's
  // blank cell fill it.
  EXPECT_EQ(look::StripStyles(in.View()), "> efgh ");
  (void)loop::FeedKeys(in, {"home"});
  EXPECT_EQ(look::StripStyles(in.View()), "> abcde");
}

}  // namespace
}  // namespace tui::widgets
