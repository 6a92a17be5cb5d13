/*
 * Pins the line cutting, the digest text and the span checks by exact results and exact messages.
 * Most cases build a span with a helper that cuts the phrase from the line text; spans are written
 * out by hand where the phrase must disagree with the bytes or a bound must fall inside a
 * character. Validation cases expect either an empty text for success or the shared prefix plus
 * one sentence, so a reworded refusal fails here.
 */
#include "tolqprotocol/claims/source_evidence.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "tolqprotocol/core/errors.h"

namespace tolq {
namespace {

// No error becomes the empty string, so one want column serves passing and failing cases alike.
std::string Msg(const base::Error& err) { return err ? err.message() : ""; }

// The text of ErrNotConform() and the ": " that Nonconform puts after it.
const std::string kNC = "tolq: document does not conform: ";

// Cuts the phrase only when the bounds fit the text, since substr throws on a start past the end.
// Span(2, "She waits.", 4, 10) gets the phrase "waits."; with end 11 the phrase stays empty and
// the case is refused for its bounds.
SourceSpan Span(int64_t line, std::string text, int64_t start, int64_t end) {
  std::string phrase = start >= 0 && end <= static_cast<int64_t>(text.size()) && start < end
                           ? text.substr(start, end - start)
                           : std::string();
  // The phrase was copied out above, before text is moved from here.
  return SourceSpan{line, std::move(text), start, end, phrase};
}

TEST(SourceLinesTest, CutsAtLineFeedsAndDropsOneCarriageReturn) {
  struct Case {
    std::string data;
    std::vector<std::string_view> want;
  } cases[] = {
      {"", {}},     {"x", {"x"}}, {"x\n", {"x"}}, {"x\n\n", {"x", ""}}, {"x\r\n", {"x"}}, {"x\r\r\ny", {"x\r", "y"}},
      {"\n", {""}},
  };
  // In "x\r\r\ny" only the CR next to the LF goes, which leaves "x\r" as the first line.
  for (const Case& c : cases) EXPECT_EQ(sourceLines(c.data), c.want) << c.data;
  EXPECT_EQ(SourceDigest(""), "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// In the heading, CAF is bytes 5 to 7 and É bytes 8 to 9, so an end of 8 is a boundary and an end
// of 9 cuts the character. The two split cases carry phrases equal to their bytes, which leaves
// the boundary as the reason to refuse. The repeated span has another between its two copies, so
// duplicates must be found without being neighbours.
TEST(SourceEvidenceTest, SpansAreCheckedInOrderWithExactTexts) {
  const std::string text = "INT. CAF\xc3\x89 - DAY\r\nShe waits.\n";  // É is two bytes at 8-9
  const std::string hash = SourceDigest(text);
  const std::string heading = "INT. CAF\xc3\x89 - DAY";
  struct Case {
    const char* name;
    std::vector<SourceSpan> spans;
    std::string want;
  } cases[] = {
      {"no spans", {}, kNC + "source evidence has no spans"},
      {"crlf heading matches without its CR", {Span(1, heading, 0, 3)}, ""},
      {"span to the end of the line", {Span(2, "She waits.", 4, 10)}, ""},
      {"final line feed adds no line", {Span(3, "", 0, 1)}, kNC + "source line 3 is outside the Fountain text"},
      {"line zero", {Span(0, "", 0, 1)}, kNC + "source line 0 is outside the Fountain text"},
      {"line text with the CR", {Span(1, heading + "\r", 0, 3)}, kNC + "source line 1 does not match Fountain bytes"},
      {"empty span", {Span(2, "She waits.", 3, 3)}, kNC + "source span on line 2 has invalid byte bounds"},
      {"past the line", {Span(2, "She waits.", 4, 11)}, kNC + "source span on line 2 has invalid byte bounds"},
      {"starts inside a character",
       {SourceSpan{1, heading, 9, 12, "\x89 -"}},
       kNC + "source span on line 1 splits a UTF-8 rune"},
      {"ends inside a character",
       {SourceSpan{1, heading, 5, 9, "CAF\xc3"}},
       kNC + "source span on line 1 splits a UTF-8 rune"},
      {"ends just before a character", {Span(1, heading, 5, 8)}, ""},
      {"phrase differs",
       {SourceSpan{2, "She waits.", 0, 3, "she"}},
       kNC + "source phrase on line 2 does not match its byte span"},
      {"two spans on one line", {Span(2, "She waits.", 0, 3), Span(2, "She waits.", 4, 9)}, ""},
      {"same span twice",
       {Span(2, "She waits.", 0, 3), Span(1, heading, 0, 3), Span(2, "She waits.", 0, 3)},
       kNC + "duplicate source span on line 2"},
  };
  for (const Case& c : cases) {
    base::Error err = ValidateSourceEvidence(text, hash, c.spans);
    EXPECT_EQ(Msg(err), c.want) << c.name;
    if (err) {
      EXPECT_TRUE(base::Is(err, ErrNotConform())) << c.name;
    }
  }
  // The span itself is valid, so the refusal can only come from the hash.
  EXPECT_EQ(Msg(ValidateSourceEvidence(text, SourceDigest("other"), {Span(2, "She waits.", 0, 3)})),
            kNC + "source hash does not match Fountain bytes");
}

TEST(SourceEvidenceTest, EmptySourceIsOneEmptyLine) {
  const std::string hash = SourceDigest("");
  EXPECT_EQ(Msg(ValidateSourceEvidence("", hash, {SourceSpan{1, "", 0, 1, ""}})),
            kNC + "source span on line 1 has invalid byte bounds");
  EXPECT_EQ(Msg(ValidateSourceEvidence("", hash, {SourceSpan{2, "", 0, 1, ""}})),
            kNC + "source line 2 is outside the Fountain text");
}

TEST(ValidSourceSpanTest, SharedSpanRule) {
  // The line is 10 bytes long: "waits" is 5 to 10, and an end of 11 is past it.
  const std::string line = "Zo\xc3\xab waits";  // ë at 2-3
  EXPECT_TRUE(validSourceSpan(line, 1, 0, 4, "Zo\xc3\xab"));
  EXPECT_TRUE(validSourceSpan(line, 1, 5, 10, "waits"));
  EXPECT_FALSE(validSourceSpan(line, 0, 0, 2, "Zo"));
  EXPECT_FALSE(validSourceSpan(line, 1, 0, 3, "Zo\xc3"));
  EXPECT_FALSE(validSourceSpan(line, 1, 3, 5, "\xab "));
  EXPECT_FALSE(validSourceSpan(line, 1, 2, 2, ""));
  EXPECT_FALSE(validSourceSpan(line, 1, 5, 11, "waits"));
  // The phrase equals the byte and the bounds fit, so what refuses this call is a line text that
  // is not UTF-8.
  EXPECT_FALSE(validSourceSpan("\xff", 1, 0, 1, "\xff"));
  EXPECT_FALSE(validSourceSpan(line, 1, 0, 2, "zo"));
}

}  // namespace
}  // namespace tolq
