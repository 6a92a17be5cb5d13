#include "zarnud/internal/logging/line_text.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace zarnud::logging {
namespace {

const std::string kMark = kLogCutMark;

TEST(LogLineTextTest, EscapesControlsAndKeepsPrintableText) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"an ordinary value", "/tmp/my stories/Ünïcode ☃ \"q\" {x} \xef\xbf\xbd",
       "/tmp/my stories/Ünïcode ☃ \"q\" {x} \xef\xbf\xbd"},
      {"a forged second line", "s1\nFAKE zarnud line: token=abc", "s1\\nFAKE zarnud line: token=abc"},
      {"CR LF and a tab", "a\r\nb\tc", "a\\r\\nb\\tc"},
      {"a terminal sequence, DEL and NUL", std::string("\x1b[31mred\x7f\0!", 11), "\\x1b[31mred\\x7f\\x00!"},
      {"the other C0 controls", "\x01\x08\x0b\x0c\x1f", "\\x01\\x08\\x0b\\x0c\\x1f"},
      {"a backslash, alone and before what looks like an escape", "C:\\x41\\", "C:\\\\x41\\\\"},
      {"the first and last C1 characters", "\xc2\x80\xc2\x9f", "\\u0080\\u009f"},
      {"a scene id with the line and paragraph separators",
       "scene-1\xe2\x80\xa8"
       "FAKE zarnud line\xe2\x80\xa9!",
       "scene-1\\u2028FAKE zarnud line\\u2029!"},
      {"their neighbours U+2027 and U+202A stay, as does a separator's cut-off start",
       "\xe2\x80\xa7\xe2\x80\xaa \xe2\x80", "\xe2\x80\xa7\xe2\x80\xaa \xe2\\x80"},
      {"lone bytes of text that is not UTF-8: 0x80 to 0x9f escaped, others kept", "\x80\x9b \xa0\xff \xc3",
       "\\x80\\x9b \xa0\xff \xc3"},
      {"a lone C1 byte after a whole letter", "\xc3\xa9\x85", "\xc3\xa9\\x85"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LogLineText(c.text), c.want) << c.name;
    EXPECT_EQ(EscapeLogControls(c.text), c.want) << c.name;
  }
}

TEST(LogLineTextTest, TextsThatLookedAlikeGiveLinesOfTheirOwn) {
  // A line feed, a backslash and an "n", a next-line character and a CSI:
  // each once read as the line feed's escape or written raw.
  // Then the line and paragraph separators, and the text of an escape.
  const std::string texts[] = {"s1\nFAKE",
                               "s1\\nFAKE",
                               "s1\xc2\x85"
                               "FAKE",
                               "s1\xc2\x9b"
                               "31mFAKE",
                               "s1\xe2\x80\xa8"
                               "FAKE",
                               "s1\xe2\x80\xa9"
                               "FAKE",
                               "s1\\u2028FAKE"};
  const std::string want[] = {"s1\\nFAKE",     "s1\\\\nFAKE",   "s1\\u0085FAKE",  "s1\\u009b31mFAKE",
                              "s1\\u2028FAKE", "s1\\u2029FAKE", "s1\\\\u2028FAKE"};
  for (size_t i = 0; i < std::size(texts); i++) {
    std::string got = LogLineText(texts[i]);
    EXPECT_EQ(got, want[i]) << i;
    for (size_t j = 0; j < i; j++) EXPECT_NE(got, LogLineText(texts[j])) << i << " and " << j;
    // Nothing a reader or a terminal takes for a line break or a control.
    for (unsigned char c : got) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << i << ": byte " << int(c);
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

TEST(LogLineTextTest, ACutAtEachByteOfAnEscapedBackslashKeepsItWhole) {
  // The escape of a backslash is two backslashes, four bytes in JSON; the
  // text goes on with what a cut after it could take for an escape's start.
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> kept;  // for the budgets 1, 2, ...
  } cases[] = {
      {"before an x and two digits",
       "a\\x41" + std::string(20, 'z'),
       {"a", "a", "a", "a", "a\\\\", "a\\\\x", "a\\\\x4", "a\\\\x41"}},
      {"before an n", "a\\n" + std::string(20, 'z'), {"a", "a", "a", "a", "a\\\\", "a\\\\n"}},
      {"two, then a line feed",
       "\\\\\n" + std::string(20, 'z'),
       {"", "", "", "\\\\", "\\\\", "\\\\", "\\\\", "\\\\\\\\", "\\\\\\\\", "\\\\\\\\", "\\\\\\\\\\n"}},
      // A C1 character's escape is seven bytes in JSON.
      {"a C1 character", "a\xc2\x85" + std::string(20, 'z'), {"a", "a", "a", "a", "a", "a", "a", "a\\u0085"}},
      {"the line and paragraph separators",
       "a\xe2\x80\xa8\xe2\x80\xa9" + std::string(20, 'z'),
       {"a", "a", "a", "a", "a", "a", "a", "a\\u2028", "a\\u2028", "a\\u2028", "a\\u2028", "a\\u2028", "a\\u2028",
        "a\\u2028", "a\\u2028\\u2029"}},
  };
  for (const Case& c : cases) {
    for (size_t budget = 1; budget <= c.kept.size(); budget++) {
      EXPECT_EQ(LogLineText(c.text, budget + kMark.size()), c.kept[budget - 1] + kMark)
          << c.name << ", budget " << budget;
    }
  }
}

}  // namespace
}  // namespace zarnud::logging
