/*
 * Table tests of how a speech line is cut into speech and wrylies, and of the letter count that
 * decides whether a group is a wryly.
 */
#include "zarnu-tools/code/src/parser/speech.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tools::parser {
namespace {

SpeechSegment S(const char* t) { return {t, false}; }
SpeechSegment W(const char* t) { return {t, true}; }

TEST(SpeechTest, SplitSpeechLine) {
  struct Case {
    const char* line;
    std::vector<SpeechSegment> want;
  };
  // In "Hello (sighs) ." the lone "." joins the earlier speech across the wryly, giving "Hello.";
  // in "(beat) ?" no speech comes before, so "?" stands alone. "(a)" is a wryly despite its single
  // letter because the group fills the whole line.
  const Case cases[] = {
      {"I told you (beat) never.", {S("I told you"), W("(beat)"), S("never.")}},
      {"Hello (sighs) .", {S("Hello."), W("(sighs)")}},
      {"(quietly)", {W("(quietly)")}},
      {"(a)", {W("(a)")}},
      {"(beat) (pause)", {W("(beat)"), W("(pause)")}},
      {"Wait (a) minute", {S("Wait (a) minute")}},
      {"Wait (1) minute", {S("Wait (1) minute")}},
      {"An open (paren never closes", {S("An open (paren never closes")}},
      {"We (all of us (every one)) win", {S("We"), W("(all of us (every one))"), S("win")}},
      {"Stray ) closer", {S("Stray ) closer")}},
      {"(beat) ?", {W("(beat)"), S("?")}},
      {"Oh (beat) (sigh) !", {S("Oh!"), W("(beat)"), W("(sigh)")}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_THAT(SplitSpeechLine(c.line), ::testing::ElementsAreArray(c.want)) << c.line;
}

TEST(SpeechTest, LetterCount) {
  // The accented letter is two bytes in UTF-8 but counts once; the digit does not count.
  EXPECT_EQ(LetterCount("(a1 \u00e9)"), 2u);
  EXPECT_EQ(LetterCount("..."), 0u);
}

}  // namespace
}  // namespace tools::parser
