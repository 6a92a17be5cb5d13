#include "zarnud/internal/logging/line_text.h"

#include <gtest/gtest.h>

#include <string>

namespace zarnud::logging {
namespace {

const std::string kMark = kLogCutMark;

TEST(LogLineTextTest, EscapesControlsAndKeepsPrintableText) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"an ordinary value", "/tmp/my stories/Ünïcode ☃ \\ \"q\" {x}", "/tmp/my stories/Ünïcode ☃ \\ \"q\" {x}"},
      {"a forged second line", "s1\nFAKE zarnud line: token=abc", "s1\\nFAKE zarnud line: token=abc"},
      {"CR LF and a tab", "a\r\nb\tc", "a\\r\\nb\\tc"},
      {"a terminal sequence, DEL and NUL", std::string("\x1b[31mred\x7f\0!", 11), "\\x1b[31mred\\x7f\\x00!"},
      {"the other C0 controls", "\x01\x08\x0b\x0c\x1f", "\\x01\\x08\\x0b\\x0c\\x1f"},
      {"a C1 character and a line separator stay", "\xc2\x85 \xe2\x80\xa8", "\xc2\x85 \xe2\x80\xa8"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LogLineText(c.text), c.want) << c.name;
    EXPECT_EQ(EscapeLogControls(c.text), c.want) << c.name;
  }
}

TEST(LogLineTextTest, BoundsAsTheJsonLogDoes) {
  struct Case {
    const char* name;
    std::string text;
    std::string kept;  // what stands before the mark
  } cases[] = {
      {"900 KB of one letter", std::string(900 * 1024, 'A'), std::string(kMaxLogTextBytes - kMark.size(), 'A')},
      // An escape is two bytes and its backslash takes two in JSON.
      {"900 KB of line feeds", std::string(900 * 1024, '\n'),
       [] {
         std::string s;
         for (size_t i = 0; i < (kMaxLogTextBytes - kMark.size()) / 3; i++) s += "\\n";
         return s;
       }()},
      {"900 KB of a two-byte letter",
       [] {
         std::string s;
         for (int i = 0; i < 450 * 1024; i++) s += "\xc3\xa9";
         return s;
       }(),
       [] {
         std::string s;
         for (size_t i = 0; i < (kMaxLogTextBytes - kMark.size()) / 2; i++) s += "\xc3\xa9";
         return s;
       }()},
  };
  for (const Case& c : cases) {
    std::string got = LogLineText(c.text);
    EXPECT_EQ(got, c.kept + kMark) << c.name;
    // What is cut fits a JSON log member as it is, so the file keeps it whole.
    EXPECT_EQ(CutLogText(got), got) << c.name;
    EXPECT_EQ(got.find('\n'), std::string::npos) << c.name;
  }
}

TEST(LogLineTextTest, AnEscapeIsKeptWholeOrNotAtAll) {
  // "ab\x01" and a tail: the escape's backslash takes two bytes in JSON,
  // so the budgets 4 to 6 end inside it and 7 keeps it whole.
  const std::string text = "ab\x01" + std::string(20, 'z');
  struct Case {
    size_t budget;
    std::string kept;
  } cases[] = {{1, "a"}, {2, "ab"}, {4, "ab"}, {5, "ab"}, {6, "ab"}, {7, "ab\\x01"}, {8, "ab\\x01z"}};
  for (const Case& c : cases) {
    EXPECT_EQ(LogLineText(text, c.budget + kMark.size()), c.kept + kMark) << "budget " << c.budget;
  }
  EXPECT_EQ(LogLineText("ab\ncd" + std::string(20, 'z'), 4 + kMark.size()), "ab" + kMark);
  EXPECT_EQ(LogLineText("ab\ncd" + std::string(20, 'z'), 5 + kMark.size()), "ab\\n" + kMark);
}

}  // namespace
}  // namespace zarnud::logging
