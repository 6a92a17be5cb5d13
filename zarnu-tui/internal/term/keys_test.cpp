#include "zarnu-tui/internal/term/keys.h"

#include <gtest/gtest.h>

namespace tui::term {
namespace {

std::vector<std::string> names(const std::vector<InputEvent>& events) {
  std::vector<std::string> out;
  for (const InputEvent& e : events) {
    if (const auto* k = std::get_if<KeyMsg>(&e)) {
      out.push_back(k->String());
    } else {
      out.push_back("paste:" + std::get<PasteMsg>(e).text);
    }
  }
  return out;
}

// Feeds each piece in turn, as separate reads, then flushes.
std::vector<std::string> decode(const std::vector<std::string>& pieces) {
  KeyDecoder d;
  std::vector<InputEvent> out;
  for (const std::string& p : pieces) d.Feed(p, &out);
  d.Flush(&out);
  return names(out);
}

using Names = std::vector<std::string>;

TEST(KeyDecoderTest, WhatTheTerminalSendsOnItsOwnIsDropped) {
  struct Case {
    std::vector<std::string> pieces;
    Names want;
  };
  const Case cases[] = {
      {{"a\x1b]11;rgb:0/0/0\x07z"}, {"a", "z"}},     // a late colour answer
      {{"\x1b]11;rgb:0", "/0/0\x1b\\z"}, {"z"}},     // split, ended by ST
      {{"\x1b[?1;2c", "\x1b[<0;3;4M", "x"}, {"x"}},  // device and mouse reports
      {{"\x1b[99~", "\x1bO", "Zy"}, {"y"}},          // unknown keys
      {{"\xff\xc2\x9b\x80", "x"}, {"x"}},            // bad bytes and a C1 control
      {{"\x1b[1;5A", "\x1b[1;2D", "\x1b[3;3~"}, {"ctrl+up", "shift+left", "alt+delete"}},
      {{"\x1b\x1b[A", "\x1b\x7f"}, {"alt+up", "alt+backspace"}},
      {{"\x1b", "\x1b"}, {"esc", "esc"}},  // flushed
      {{"\x1b["}, {}},                     // a partial sequence is dropped
      {{" ", std::string(1, '\0')}, {" ", "ctrl+@"}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.pieces), c.want) << ::testing::PrintToString(c.pieces);
}

TEST(KeyDecoderTest, PasteEndsOnlyAtItsEndSequence) {
  EXPECT_EQ(decode({"\x1b[200~a\x1b[A\x1b", "[201", "~b"}), (Names{"paste:a\x1b[A", "b"}));
  KeyDecoder d;
  std::vector<InputEvent> out;
  d.Feed("\x1b[200~still open", &out);
  EXPECT_FALSE(d.Pending());  // no quiet spell ends a paste
  d.Flush(&out);
  d.Feed("\x1b[201~", &out);
  EXPECT_EQ(names(out), Names{"paste:still open"});
}

TEST(KeyDecoderTest, KeyByName) {
  EXPECT_EQ(Key("ctrl+c"), (KeyMsg{"ctrl+c", ""}));
  EXPECT_EQ(Key("é"), (KeyMsg{"é", "é"}));
  EXPECT_EQ(Key(" "), (KeyMsg{" ", " "}));
  EXPECT_EQ(Key("up"), (KeyMsg{"up", ""}));
}

}  // namespace
}  // namespace tui::term
