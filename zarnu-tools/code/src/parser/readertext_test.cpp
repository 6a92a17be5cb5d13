/*
 * Checks the lifting of emphasis markers in two ways: the plain text with its spans, and the byte
 * offsets that lead from the plain text back to the source line. A table covers pairing, nesting
 * and escapes, with spans counted in code points, while the offset test counts bytes. A last test
 * runs a very long generated line and checks only what must hold for every span, not an exact
 * result.
 */
#include "zarnu-tools/code/src/parser/readertext.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tools::parser {
namespace {

using Spans = std::vector<EmphasisSpan>;

TEST(ReaderTextTest, LiftEmphasis) {
  struct Case {
    const char* text;
    const char* plain;
    Spans spans;
  };
  const Case cases[] = {
      {"**word**", "word", {{0, 4, "bold"}}},
      {"***word***", "word", {{0, 4, "boldItalic"}}},
      {"*word*", "word", {{0, 4, "italic"}}},
      {"_word_", "word", {{0, 4, "underline"}}},
      {"__word__", "__word__", {}},
      {"\\*word\\*", "*word*", {}},
      {"an *unclosed marker", "an *unclosed marker", {}},
      {"** **", " ", {{0, 1, "bold"}}},
      {"****", "****", {}},
      {"******", "******", {}},
      {"*a **b** c*", "a b c", {{0, 5, "italic"}, {2, 1, "bold"}}},
      {"_Steel's *Mark 4* scope_.", "Steel's Mark 4 scope.", {{0, 20, "underline"}, {8, 6, "italic"}}},
      {"\u00e9 *\u00e9* x", "\u00e9 \u00e9 x", {{2, 1, "italic"}}},
      {"a \\ b", "a \\ b", {}},
      {"*a\\*b*", "a*b", {{0, 3, "italic"}}},
  };
  for (const Case& c : cases) {
    LiftedText t = LiftEmphasis(c.text);
    EXPECT_EQ(t.text, c.plain) << c.text;
    EXPECT_THAT(t.spans, ::testing::ElementsAreArray(c.spans)) << c.text;
  }
}

TEST(ReaderTextTest, ByteOffsetsPointIntoTheSourceLine) {
  ReaderLine r = ReaderText("\\*word\\*");
  EXPECT_EQ(r.text, "*word*");
  EXPECT_EQ(r.offsets, (std::vector<int64_t>{1, 2, 3, 4, 5, 7}));
  ReaderLine e = ReaderText("\u00e9*x*");
  EXPECT_EQ(e.text, "\u00e9x");
  // The two bytes of the first letter keep 0 and 1; the marker at 2 is dropped, so x maps to 3.
  EXPECT_EQ(e.offsets, (std::vector<int64_t>{0, 1, 3}));
  ReaderLine bad = ReaderText(
      "a\xff"
      "b");
  EXPECT_EQ(bad.text,
            "a\xEF\xBF\xBD"
            "b");
  // The bad byte at 1 becomes three output bytes, numbered 1, 2, 3 from its start, while b really
  // sits at 2. Offsets can therefore step backwards.
  EXPECT_EQ(bad.offsets, (std::vector<int64_t>{0, 1, 2, 3, 2}));
}

// Escapes that shift where markers start cannot make the nesting deep enough
// to exhaust the stack, and a long line stays within the quadratic bound.
TEST(ReaderTextTest, DeepOrLongInputs) {
  std::string deep;
  // Seven code points a round, 140000 in all.
  for (int i = 0; i < 20000; ++i) deep += "*\\\\**\\\\";
  LiftedText t = LiftEmphasis(deep);
  EXPECT_FALSE(t.text.empty());
  for (const EmphasisSpan& s : t.spans) {
    EXPECT_GE(s.length, 1);
    EXPECT_LE(s.offset + s.length, static_cast<int64_t>(t.text.size()));
  }
}

}  // namespace
}  // namespace tools::parser
