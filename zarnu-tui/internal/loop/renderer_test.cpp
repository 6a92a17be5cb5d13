/*
 * Checks the exact bytes Frame returns. The first test feeds one renderer a series of frames to
 * see what is redrawn; the second gives each case a new renderer three rows high.
 */
#include "zarnu-tui/internal/loop/renderer.h"

#include <gtest/gtest.h>

namespace tui::loop {
namespace {

// U+FFFD in UTF-8, expected wherever the filter replaces a control character.
const std::string kFffd = "\xef\xbf\xbd";

TEST(RendererTest, WritesOnlyChangedLines) {
  Renderer r;
  r.Resize({10, 5});
  EXPECT_EQ(r.Frame("one\ntwo\nthree"), "\x1b[H\x1b[2J\x1b[1;1Hone\x1b[K\x1b[2;1Htwo\x1b[K\x1b[3;1Hthree\x1b[K");
  EXPECT_EQ(r.Frame("one\ntwo\nthree"), "");
  // Only row 2 differs, so the output is one move, the new text and an erase of what may follow
  // it.
  EXPECT_EQ(r.Frame("one\nTWO\nthree"), "\x1b[2;1HTWO\x1b[K");
  EXPECT_EQ(r.Frame("one"), "\x1b[2;1H\x1b[K\x1b[3;1H\x1b[K");  // lines that went away are cleared
  r.Resize({20, 5});
  // The view is the same as before, but Resize forces a full repaint.
  EXPECT_EQ(r.Frame("one"), "\x1b[H\x1b[2J\x1b[1;1Hone\x1b[K");
}

TEST(RendererTest, FitsFramesToTheTerminal) {
  struct Case {
    const char* name;
    int width;
    std::string view;
    std::string want;
  };
  const Case cases[] = {
      {"a too-wide line is cut with its colour closed", 5, "\x1b[31mabcdefgh\x1b[0m",
       "\x1b[1;1H\x1b[31mabcde\x1b[0m"},  // full width: no erase, which would eat the last column
      {"a taller frame shows its top", 5, "1\n2\n3\n4", "\x1b[1;1H1\x1b[K\x1b[2;1H2\x1b[K\x1b[3;1H3\x1b[K"},
      {"a style left open at a line end is closed there and opened again", 5, "\x1b[1mab\ncd",
       "\x1b[1;1H\x1b[1mab\x1b[0m\x1b[K\x1b[2;1H\x1b[1mcd\x1b[0m\x1b[K"},
      {"outside text cannot drive the terminal", 40, "\x1b]2;pwned\x07 \x1b[2J\a \x1b[32mok",
       "\x1b[1;1H" + kFffd + "]2;pwned" + kFffd + " " + kFffd + "[2J" + kFffd + " \x1b[32mok\x1b[0m\x1b[K"},
      {"controls become U+FFFD, SGR kept", 5, "\x1b[32m\x1b[2J\a\x1b[0m",
       "\x1b[1;1H\x1b[32m" + kFffd + "[2J" + kFffd + "\x1b[0m"},
  };
  for (const Case& c : cases) {
    Renderer r;
    r.Resize({c.width, 3});
    // A new renderer repaints on its first frame, so the home and clear are added here and want
    // holds only what follows.
    EXPECT_EQ(r.Frame(c.view), "\x1b[H\x1b[2J" + c.want) << c.name;
  }
}

}  // namespace
}  // namespace tui::loop
