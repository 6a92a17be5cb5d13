#include "zarnu-tui/internal/look/wrap.h"

#include <gtest/gtest.h>

#include "zarnu-tui/internal/look/width.h"

namespace tui::look {
namespace {

using Lines = std::vector<std::string>;

TEST(WrapTest, WordsAtTheWidth) {
  struct Case {
    std::string text;
    int width;
    Lines want;
  };
  const Case cases[] = {
      {"the kestrel frequency", 10, {"the", "kestrel", "frequency"}},
      {"a bc def", 4, {"a bc", "def"}},
      {"  indented text", 12, {"  indented", "text"}},
      {"a  b", 10, {"a  b"}},                         // inner spaces kept
      {"abcdefghijkl", 5, {"abcde", "fghij", "kl"}},  // a long word is cut
      {"ab cdefghijk", 5, {"ab", "cdefg", "hijk"}},
      {"漢字漢字漢字", 5, {"漢字", "漢字", "漢字"}},  // by columns
      {"one\n\ntwo", 10, {"one", "", "two"}},
      {"x", 0, {"x"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WrapLines(c.text, c.width), c.want) << c.text;
    for (const std::string& line : WrapLines(c.text, c.width)) {
      if (c.width > 0) {
        EXPECT_LE(DisplayWidth(line), c.width);
      }
    }
  }
}

TEST(WrapTest, StylesCarryOverBreaks) {
  EXPECT_EQ(WrapLines("\x1b[1mbold words\x1b[0m", 5), (Lines{"\x1b[1mbold\x1b[0m", "\x1b[1mwords\x1b[0m"}));
  EXPECT_EQ(SplitLines("\x1b[3mone\ntwo"), (Lines{"\x1b[3mone\x1b[0m", "\x1b[3mtwo\x1b[0m"}));
}

}  // namespace
}  // namespace tui::look
