/*
 * Checks composition from Fountain text through the parser, so the expected line numbers are those
 * of the source strings. One test compares a compact rendering of the composed elements, one
 * checks order, emphasis spans and cue extensions, and the last holds the fast word count to the
 * words of the composed texts. That last test guards the grouping rules that the composer and the
 * counter each implement.
 */
#include "zarnu-tools/code/src/parser/composition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zarnu-tools/code/src/parser/fountain.h"
#include "zarnu-tools/code/src/parser/testdata_testing.h"
#include "zarnu-tools/code/src/parser/unicode.h"

namespace tools::parser {
namespace {

// The composed elements of the first scene of a Fountain text.
std::vector<ComposedElement> Compose(std::string_view text) {
  // Later scenes are ignored, so a case's text should hold one scene. No scene at all gives an
  // empty result instead of an index out of range.
  ParsedScreenplay sp = FountainParser().Parse(text, nullptr);
  return sp.scenes.empty() ? std::vector<ComposedElement>() : CoalesceElements(sp.scenes[0].elements);
}

// "kind[speaker] first..last cue=N wry=a,b: text | parenthetical"
std::vector<std::string> Brief(const std::vector<ComposedElement>& els) {
  std::vector<std::string> out;
  for (const ComposedElement& c : els) {
    std::string s = c.kind;
    if (!c.speaker.empty()) s += "[" + c.speaker + "]";
    if (c.el.simultaneous) s += "^";
    if (c.el.centered) s += "(centered)";
    s += " " + std::to_string(c.lines.first) + ".." + std::to_string(c.lines.last);
    // Zero means no cue line, so this part is left out for action, transitions and lyrics.
    if (c.lines.cue) s += " cue=" + std::to_string(c.lines.cue);
    if (!c.lines.wrylies.empty()) {
      s += " wry=";
      for (size_t i = 0; i < c.lines.wrylies.size(); ++i) s += (i ? "," : "") + std::to_string(c.lines.wrylies[i]);
    }
    s += ": " + c.el.text;
    if (!c.el.parenthetical.empty()) s += " | " + c.el.parenthetical;
    out.push_back(s);
  }
  return out;
}

TEST(CompositionTest, Compose) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"consecutive action lines join; a blank line splits",
       "INT. A\n\nOne.\nTwo.\n\nThree.\n",
       {"action 3..4: One.\nTwo.", "action 6..6: Three."}},
      {"a cue with two lines of speech",
       "INT. A\n\nBOB (V.O.)\nFirst.\nSecond.\n",
       {"dialogue[BOB] 4..5 cue=3: First.\nSecond. | (V.O.)"}},
      {"a parenthetical before speech",
       "INT. A\n\nBOB\n(beat)\nFine.\n",
       {"dialogue[BOB] 4..5 cue=3 wry=4: Fine. | (beat)"}},
      {"a parenthetical between speech splits it",
       "INT. A\n\nBOB\nOne.\n(beat)\nTwo.\n",
       {"dialogue[BOB] 4..4 cue=3: One.", "dialogue[BOB] 5..6 cue=3 wry=5: Two. | (beat)"}},
      {"a final parenthetical joins the last speech",
       "INT. A\n\nBOB (O.S.)\nOne.\n(beat)\n",
       {"dialogue[BOB] 4..5 cue=3 wry=5: One. | (O.S.)\n(beat)"}},
      {"a cue with only a parenthetical", "INT. A\n\nBOB\n(nods)\n", {"dialogue[BOB] 4..4 cue=3: (nods)"}},
      {"an inline parenthetical splits without wryly lines",
       "INT. A\n\nBOB\nI told you (beat) never.\n",
       {"dialogue[BOB] 4..4 cue=3: I told you", "dialogue[BOB] 4..4 cue=3: never. | (beat)"}},
      {"transition, centered and lyric end what is pending",
       "INT. A\n\nBOB\nHi.\nCUT TO:\nRun.\n> MIDDLE <\n~ La\n",
       {"dialogue[BOB] 4..4 cue=3: Hi.", "transition 5..5: CUT TO:", "action 6..6: Run.",
        "action(centered) 7..7: MIDDLE", "lyric 8..8: La"}},
      {"dual dialogue",
       "INT. A\n\nBOB\nYes.\n\nMARY ^\nNo.\n",
       {"dialogue[BOB] 4..4 cue=3: Yes.", "dialogue[MARY]^ 7..7 cue=6: No."}},
      {"emphasis is lifted from the text, not from parentheticals",
       "INT. A\n\nBOB\n(*sotto*)\n**Now.**\n",
       {"dialogue[BOB] 4..5 cue=3 wry=4: Now. | (*sotto*)"}},
      {"a scene of only a heading composes to nothing", "INT. A\n", {}},
  };
  // The case name is added to a failure, and EXPECT lets the remaining cases run after one fails.
  for (const Case& c : cases) EXPECT_THAT(Brief(Compose(c.text)), ::testing::ElementsAreArray(c.want)) << c.name;
}

TEST(CompositionTest, OrderSpansAndWords) {
  std::vector<ComposedElement> els = Compose("INT. A\n\nA *big* step.\n\nBOB\nTwo words (beat) three.\n");
  // One action and two speeches, as the inline "(beat)" splits the dialogue. ASSERT stops here on
  // another size, before els[0] is read.
  ASSERT_EQ(els.size(), 3u);
  for (size_t i = 0; i < els.size(); ++i) EXPECT_EQ(els[i].el.order, static_cast<int64_t>(i));
  EXPECT_EQ(els[0].el.text, "A big step.");
  // Offsets refer to the lifted text: in "A big step." the word "big" starts at 2 and is 3 long.
  // In the source, the opening marker would shift it to 3.
  EXPECT_THAT(els[0].el.emphasis, ::testing::ElementsAre(EmphasisSpan{2, 3, "italic"}));
  ParsedScreenplay sp =
      FountainParser().Parse("INT. A\n\nA *big* step.\n\nBOB\nTwo words (beat) three.\n\nJO\n(nods)\n", nullptr);
  // 3 action words, 3 spoken words; "(beat)" is held apart; the text of a cue with only a parenthetical counts.
  EXPECT_EQ(SceneContentWordCount(sp.scenes[0].elements), 7);
  EXPECT_EQ(SceneContentWordCount({}), 0);
  EXPECT_EQ(CueExtension("BOB (V.O.) (CONT'D)"), "(V.O.) (CONT'D)");
  EXPECT_EQ(CueExtension("BOB"), "");
}

// The word count reads the composed texts without composing them; it must
// give what counting the composed texts gives, markers paired across lines
// and groups split by parentheticals included.
TEST(CompositionTest, WordCountIsTheComposedTextsWords) {
  // The slow reference: compose the elements, then count the words of each text. Parentheticals
  // kept apart from the text are left out by reading only el.text.
  auto composed = [](const std::vector<SceneElement>& elements) {
    int64_t n = 0;
    for (const ComposedElement& c : CoalesceElements(elements)) n += static_cast<int64_t>(CountWords(c.el.text));
    return n;
  };
  // The texts aim at words that lifting may remove: markers standing alone, pairs that cross a
  // line or are cut off by a blank line, escaped markers, and parentheticals that are the text in
  // one cue and held apart in another. The last has bytes outside ASCII, which make the counter
  // join and lift the group.
  const char* cases[] = {
      "INT. A\n\n* a * b\n",
      "INT. A\n\n*one\ntwo* three\n\n_ _ x\n",
      "INT. A\n\nBOB\n(** **)\n\nJO\n(beat)\n** ** now **\n(*a* _b_)\n",
      "INT. A\n\nBOB\nOne * two\n(beat)\nthree * four\n> ** x ** <\n~ *la* *\nCUT TO:\n",
      "INT. A\n\nBOB\n(nods)\n(*smiles*)\n\nAction *across\n\nthe blank*.\n",
      "INT. A\n\n\\* x \\_\\* *a* _\\*_ b\\\\ *\n\nBOB\n*\\** well *so*\n",
      "INT. A\n\n*x \xC3\xA9* *\xE2\x80\x83** y\n",
  };
  FountainParser parser;
  for (const char* text : cases) {
    ParsedScreenplay sp = parser.Parse(text, nullptr);
    ASSERT_EQ(sp.scenes.size(), 1u) << text;
    EXPECT_EQ(SceneContentWordCount(sp.scenes[0].elements), composed(sp.scenes[0].elements)) << text;
    // The count stored by the parser must agree as well, not just the one taken afterwards from
    // the finished elements.
    EXPECT_EQ(sp.scenes[0].word_count, composed(sp.scenes[0].elements)) << text;
  }
  ParsedScreenplay sample = parser.Parse(ReadTestFile(RepoPath("samples/the-kestrel-frequency.fountain")), nullptr);
  // Without this check an empty parse would pass, as the loop below would compare nothing.
  ASSERT_FALSE(sample.scenes.empty());
  for (const ParsedScene& s : sample.scenes) EXPECT_EQ(s.word_count, composed(s.elements)) << s.slugline;
}

}  // namespace
}  // namespace tools::parser
