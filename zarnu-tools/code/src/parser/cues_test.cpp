/*
 * Pins the cue checks, the line-wrapping rule and the duration arithmetic with literal inputs and
 * exact answers. The first table runs IsValidCharacterCue and IsCharacterName on the same text and
 * needs them to agree, while the last one covers edges of IsCharacterName and RemoveParenthetical.
 * Reasons are compared word for word, so rewording one in the validator breaks these tests. The
 * tests share no state and may run in any order.
 */
#include "zarnu-tools/code/src/parser/cues.h"

#include <gtest/gtest.h>

#include <utility>

#include "zarnu-tools/code/src/parser/duration.h"
#include "zarnu-tools/code/src/parser/wrapping.h"

namespace tools::parser {
namespace {

// Several rows fix which reason wins. "cut to" is reported as a stoplist phrase, not as lacking an
// uppercase letter, so that lookup ignores case and comes first. "(V.O.)" counts as empty because
// the extension is not part of the name. "MINT." is refused since INT. is matched inside a word
// too. The limits are tested on both sides: 100 and 101 characters, five and six words.
TEST(CueTest, ValidationReasons) {
  struct Case {
    std::string text;
    const char* reason;  // empty: valid
  };
  const Case cases[] = {
      {"", "empty"},
      {"   ", "empty"},
      {"(V.O.)", "empty"},
      {".JOHN", "forced scene heading marker"},
      {"...", "no uppercase letter"},
      {std::string(101, 'A'), "exceeds 100 characters"},
      {std::string(100, 'A'), ""},
      {"JOHN: HI", "contains ':' (chyron tell)"},
      {"TITLE CARD", "non-cue stoplist phrase"},
      {"cut to", "non-cue stoplist phrase"},
      {"CUT TO", "non-cue stoplist phrase"},
      {"BOB - LATER", "contains ' - ' (slug tell)"},
      {"MINT.", "contains scene-heading marker (INT./EXT.)"},
      {"INTERIOR DESIGNER", "starts with INTERIOR/EXTERIOR"},
      {"EXTERIOR", "starts with INTERIOR/EXTERIOR"},
      {"A B C D E F", "too many words for cue"},
      {"A B C D E", ""},
      {"Bob", "character outside whitelist"},
      {"JOHN, JR", "character outside whitelist"},
      {"HELP!", "character outside whitelist"},
      {"R2-D2", ""},
      {"AT&T", ""},
      {"O'BRIEN", ""},
      {"MR. SMITH.", "ends with sentence punctuation"},
      {"MR. SMITH (O.S.)", ""},
      {"DR. NO (V.O.).", ""},
      {"JOHN (V.O.)", ""},
      {"\u00c9LODIE", ""},
      {"123", "no uppercase letter"},
  };
  for (const Case& c : cases) {
    CueVerdict v = IsValidCharacterCue(c.text);
    EXPECT_EQ(v.reason, c.reason) << c.text;
    // The verdict must be valid exactly when the reason is empty, so a refusal without a reason
    // fails here.
    EXPECT_EQ(v.valid, std::string_view(c.reason).empty()) << c.text;
    EXPECT_EQ(IsCharacterName(c.text), v.valid) << c.text;
  }
}

// Upper-casing must reach beyond ASCII, and a name that is only an extension normalises to an
// empty string.
TEST(CueTest, NamesAndHelpers) {
  EXPECT_EQ(NormalizeCharacterName("Bob (O.S.) ^^"), "BOB");
  EXPECT_EQ(NormalizeCharacterName("McClane"), "MCCLANE");
  EXPECT_EQ(NormalizeCharacterName("\u00e9lodie (V.O.)"), "\u00c9LODIE");
  EXPECT_EQ(NormalizeCharacterName("(V.O.)"), "");
  EXPECT_EQ(RemoveParenthetical("  JOHN (V.O.) (CONT'D) "), "JOHN");
  EXPECT_EQ(StripFountainEmphasis(" **My** _Story_ "), "My Story");
}

// An upper-case first line takes no continuation, and a parenthetical on either side stops the
// join. "()x" opens with a bracket but does not end with one, so it is no parenthetical.
TEST(WrappingTest, WrapsOnto) {
  EXPECT_FALSE(WrapsOnto("BOB", "anything"));
  EXPECT_TRUE(WrapsOnto("He walks", "to the door"));
  EXPECT_FALSE(WrapsOnto("He walks", "(quietly)"));
  EXPECT_FALSE(WrapsOnto(" (beat) ", "more"));
  EXPECT_FALSE(IsParentheticalLine("()x"));
}

TEST(DurationTest, TimesAndPages) {
  EXPECT_EQ(SecondsToScreenplayTime(3725), "01:02:05");
  EXPECT_EQ(SecondsToScreenplayTime(-5), "00:00:00");
  EXPECT_EQ(SecondsToScreenplayTime(360000), "100:00:00");
  EXPECT_EQ(CalculateSceneDuration(250), "00:01:00");
  // 2 words take 0.48 seconds and round down to 0; 3 words take 0.72 and round up to 1.
  EXPECT_EQ(CalculateSceneDuration(2), "00:00:00");
  EXPECT_EQ(CalculateSceneDuration(3), "00:00:01");
  EXPECT_EQ(EstimateDurationFromWordCount(-1), 0);
  EXPECT_DOUBLE_EQ(EstimatePageCount(500), 2);
  EXPECT_DOUBLE_EQ(EstimatePageCount(125), 0.5);
  EXPECT_DOUBLE_EQ(EstimatePageCount(0), 0);
}

// Parentheticals are removed and plain ASCII cues checked without the
// patterns; the answers stay those of the patterns and the full check.
TEST(CueTest, PatternEdges) {
  // Removal also takes the spaces around the brackets, so "A (b)c(d) e" closes up to "Ace", but a
  // vertical tab stays. A match ends at the first ")", which leaves ") x" of "((a)) x", and an
  // unclosed "(" is kept.
  const std::pair<const char*, const char*> removed[] = {
      {"BOB (V.O.) (CONT'D)", "BOB"},
      {"( a ) b ( c", "b ( c"},
      {"A (b)c(d) e", "Ace"},
      {"ok ( ) end", "okend"},
      {"((a)) x", ") x"},
      {"X\v(a)\vY", "X\v\vY"},
      {"(", "("},
      {"x (y", "x (y"},
  };
  for (const auto& [text, want] : removed) EXPECT_EQ(RemoveParenthetical(text), want) << text;
  // Only a hyphen with spaces around it marks a slug: "HEY-" and "JO-ANN" pass, "A - B" does not.
  const std::pair<const char*, bool> names[] = {
      {"BOB #2", true},
      {"AL & JO 3", true},
      {"X/Y", true},
      {"ONE TWO THREE FOUR FIVE SIX", false},
      {"ONE TWO THREE FOUR FIVE", true},
      {"WHAT?", false},
      {"HEY-", true},
      {"INTERIOR", false},
      {"EXTERIOR X", false},
      {"CHYRON", false},
      {"A - B", false},
      {"MR. HALE", true},
      {".BOB", false},
      {"123", false},
      {"JO-ANN", true},
      {"DR. NO.", false},
      {"\u00c9TIENNE", true},
  };
  for (const auto& [text, want] : names) EXPECT_EQ(IsCharacterName(text), want) << text;
}

}  // namespace
}  // namespace tools::parser
