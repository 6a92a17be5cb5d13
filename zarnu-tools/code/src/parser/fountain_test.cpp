// The line classification of the Fountain parser, grouped by element.
#include "zarnu-tools/code/src/parser/fountain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "zarnu-tools/code/src/parser/testdata_testing.h"

namespace tools::parser {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Runs short Fountain texts through the parser and compares what comes back with written-out
// expectations. Parse builds a fresh FountainParser with null options, so no parser state passes
// from one text to the next. Classification tests go through RunCases or Describe, which turn
// elements into strings such as "cue[BOB]: BOB", so kind, speaker and text are checked at once.
// The others read scenes, sections, characters, locations and totals straight from the
// ParsedScreenplay. The input tests cover odd bytes, title pages and how long the elements' text
// views stay valid.
ParsedScreenplay Parse(std::string_view text) { return FountainParser().Parse(text, nullptr); }

// One row of a table: the expected strings are in document order, and the match is exact, so an
// extra, missing or reordered element fails the row. In them the speaker stands in brackets and
// "^" after the bracket marks dual dialogue. As text is a C string, a row cannot hold a NUL byte.
struct ElementCase {
  const char* name;
  const char* text;
  std::vector<std::string> elements;  // DescribeAll of the result
};

// EXPECT rather than ASSERT lets the remaining rows run after one fails. A failure is reported at
// this one place whatever the row, so the streamed name and text are what identify it.
void RunCases(const std::vector<ElementCase>& cases) {
  for (const ElementCase& c : cases) {
    EXPECT_THAT(DescribeAll(Parse(c.text)), ElementsAreArray(c.elements)) << c.name << "\n" << c.text;
  }
}

// The rows come in pairs around one rule: a plain capital line needs a blank line above it and,
// directly below, a line that reads as speech or a parenthetical. "BOB" over "NO WAY" stays action
// for want of a lower-case letter, while "@OTTO" over "NOT AGAIN." is a cue. A refused cue also
// costs the next line its speaker, so both turn into action.
TEST(FountainCueTest, CuesAndTheirValidity) {
  RunCases({
      {"a cue after a blank line with speech under it",
       "INT. A - DAY\n\nBOB\nHello.\n",
       {"heading: INT. A - DAY", "cue[BOB]: BOB", "dialogue[BOB]: Hello."}},
      {"a cue right after a non-blank line is action",
       "INT. A - DAY\nBOB\nHello.\n",
       {"heading: INT. A - DAY", "action: BOB", "action: Hello."}},
      {"the first line of a scene after a heading needs a blank line",
       "INT. A - DAY\n\nBOB\n\nHello.\n",
       {"heading: INT. A - DAY", "action: BOB", "action: Hello."}},
      {"an extension stays in the cue text, not in the name",
       "INT. A\n\nJOHN (V.O.)\nHi there.\n",
       {"heading: INT. A", "cue[JOHN]: JOHN (V.O.)", "dialogue[JOHN]: Hi there."}},
      {"a forced cue keeps its text and upper-cases its name",
       "INT. A\n\n@McCLANE\nYippee.\n",
       {"heading: INT. A", "cue[MCCLANE]: @McCLANE", "dialogue[MCCLANE]: Yippee."}},
      {"a forced cue that normalises to nothing is not a cue",
       "INT. A\n\n@(V.O.)\nHello.\n",
       {"heading: INT. A", "action: @(V.O.)", "action: Hello."}},
      {"speech in capitals does not make a cue",
       "INT. A\n\nBOB\nNO WAY\n",
       {"heading: INT. A", "action: BOB", "action: NO WAY"}},
      // "@" says outright that speech follows: no lower-case letter is needed.
      {"a forced cue takes speech in capitals",
       "INT. A\n\n@OTTO\nNOT AGAIN.\n",
       {"heading: INT. A", "cue[OTTO]: @OTTO", "dialogue[OTTO]: NOT AGAIN."}},
      {"a forced cue takes a cue-like line as speech",
       "INT. A\n\n@BOB\nMARY\n",
       {"heading: INT. A", "cue[BOB]: @BOB", "dialogue[BOB]: MARY"}},
      {"a forced cue over a transition is not a cue",
       "INT. A\n\n@BOB\nCUT TO:\n",
       {"heading: INT. A", "action: @BOB", "transition: CUT TO:"}},
      {"a forced cue over a blank line is not a cue",
       "INT. A\n\n@BOB\n\nHi.\n",
       {"heading: INT. A", "action: @BOB", "action: Hi."}},
      {"a parenthetical line under a cue makes it a cue",
       "INT. A\n\nBOB\n(beat)\nFine.\n",
       {"heading: INT. A", "cue[BOB]: BOB", "paren[BOB]: (beat)", "dialogue[BOB]: Fine."}},
      {"a scene ending is never a cue",
       "INT. A\n\nTHE END\nroll credits\n",
       {"heading: INT. A", "action: THE END", "action: roll credits"}},
      {"a cue followed by another cue-like line is not a cue",
       "INT. A\n\nBOB\nMARY\n",
       {"heading: INT. A", "action: BOB", "action: MARY"}},
      {"a cue ending in a full stop is refused",
       "INT. A\n\nMR. SMITH.\nHello.\n",
       {"heading: INT. A", "action: MR. SMITH.", "action: Hello."}},
      {"dual dialogue marks the second cue and its speech",
       "INT. A\n\nBOB\nYes.\n\nMARY ^\nNo.\n",
       {"heading: INT. A", "cue[BOB]: BOB", "dialogue[BOB]: Yes.", "cue[MARY]^: MARY", "dialogue[MARY]^: No."}},
      {"a lone caret is not a cue", "INT. A\n\n^\nHello.\n", {"heading: INT. A", "action: ^", "action: Hello."}},
  });
}

// Cues whose last word ends in IN or OUT are cues, not transitions; only an
// ending that stands as its own word makes a transition.
TEST(FountainCueTest, NamesEndingInInOrOutAreCues) {
  // MARTIN, KEVIN, ROBIN, ERIN and DUSTIN end in IN, SCOUT and TROUT in OUT. A match on the bare
  // ending would turn the cue into a transition and the question below it into action.
  for (const char* name : {"MARTIN", "KEVIN", "ROBIN", "ERIN", "SCOUT", "DUSTIN", "TROUT"}) {
    std::string text = std::string("INT. A - DAY\n\n") + name + "\nWhere were you?\n";
    ParsedScreenplay sp = Parse(text);
    EXPECT_THAT(Describe(sp.scenes[0]), ElementsAre("heading: INT. A - DAY", std::string("cue[") + name + "]: " + name,
                                                    std::string("dialogue[") + name + "]: Where were you?"))
        << name;
    // The count has to come before the operator[] below, which inserts an entry for a missing name
    // and would make this check pass for a speaker the parser did not record.
    EXPECT_EQ(sp.characters.count(name), 1u) << name;
    EXPECT_EQ(sp.characters[name].dialogue_lines, 1) << name;
  }
}

// "CUT TO:" needs no blank line above it, and it drops the speaker: "next" comes out as action
// though it follows directly. "INTO:" and "CHECKOUT" hold the endings TO: and OUT inside a longer
// word and stay action.
TEST(FountainTransitionTest, Transitions) {
  RunCases({
      {"a transition ends speech",
       "INT. A\n\nBOB\nHi.\nCUT TO:\nnext\n",
       {"heading: INT. A", "cue[BOB]: BOB", "dialogue[BOB]: Hi.", "transition: CUT TO:", "action: next"}},
      {"fades",
       "INT. A\n\nFADE OUT.\n\nFADE TO BLACK IN\n",
       {"heading: INT. A", "transition: FADE OUT.", "transition: FADE TO BLACK IN"}},
      {"the ending must be its own word",
       "INT. A\n\nSLAMS INTO:\n\nCHECKOUT\n",
       {"heading: INT. A", "action: SLAMS INTO:", "action: CHECKOUT"}},
      {"forced transition", "INT. A\n\n> Burn to pink.\n", {"heading: INT. A", "transition: Burn to pink."}},
      {"a forced transition with nothing after it is action", "INT. A\n\n>\n", {"heading: INT. A", "action: >"}},
      {"no transition outside a scene", "CUT TO:\n\nINT. A\n", {"heading: INT. A"}},
  });
}

// Several marks share a first character, so the order of the checks matters: "> THE END <" is
// centered text although a leading ">" alone forces a transition. Forced action and lyrics differ
// in what follows them: after "!SILENCE" the line "more" is action, after "~ Oh the sea" the line
// "more la" is still BOB's.
TEST(FountainElementTest, ActionCenteredLyricsAndForcedAction) {
  RunCases({
      {"forced action keeps the rest untrimmed", "INT. A\n\n!  BOOM\n", {"heading: INT. A", "action:   BOOM"}},
      {"forced action clears the speaker",
       "INT. A\n\nBOB\nHi.\n!SILENCE\nmore\n",
       {"heading: INT. A", "cue[BOB]: BOB", "dialogue[BOB]: Hi.", "action: SILENCE", "action: more"}},
      {"a lone ! is not forced action", "INT. A\n\n!\n", {"heading: INT. A", "action: !"}},
      {"centered text", "INT. A\n\n> THE END <\n>  <\n", {"heading: INT. A", "centered: THE END", "centered: "}},
      {"lyrics keep the speaker",
       "INT. A\n\nBOB\nLa.\n~ Oh the sea\nmore la\n",
       {"heading: INT. A", "cue[BOB]: BOB", "dialogue[BOB]: La.", "lyric: Oh the sea", "dialogue[BOB]: more la"}},
      {"an empty lyric is action", "INT. A\n\n~\n", {"heading: INT. A", "action: ~"}},
      {"page breaks leave no trace, == is action", "INT. A\n\n===\n==\n", {"heading: INT. A", "action: =="}},
      {"lines before the first heading are dropped", "Some words.\n\nBOB\nHi.\n\nINT. A\n", {"heading: INT. A"}},
  });
}

// A parenthetical inside a line splits it into three elements, speech, parenthetical, speech, in
// reading order. The speaker lasts across line breaks until the blank line, which is why "after"
// is action.
TEST(FountainElementTest, SpeechAndInlineParentheticals) {
  ParsedScreenplay sp = Parse("INT. A\n\nBOB\nI told you (beat) never.\n(quietly)\nAgain\nand again.\n\nafter\n");
  EXPECT_THAT(Describe(sp.scenes[0]),
              ElementsAre("heading: INT. A", "cue[BOB]: BOB", "dialogue[BOB]: I told you", "paren[BOB]: (beat)",
                          "dialogue[BOB]: never.", "paren[BOB]: (quietly)", "dialogue[BOB]: Again",
                          "dialogue[BOB]: and again.", "action: after"));
  const ParsedCharacter& bob = sp.characters["BOB"];
  EXPECT_EQ(bob.dialogue_lines, 3);  // the line that is only "(quietly)" is no line of speech
  EXPECT_EQ(bob.words, 7);
  EXPECT_EQ(sp.metadata.dialogue_lines, 3);
}

TEST(FountainHeadingTest, ScenesFromHeadings) {
  ParsedScreenplay sp = Parse(
      "INT. KITCHEN - DAY\n\nBOB\nHi.\nEXT. PARK - BENCH - NIGHT\n.FLASHBACK\n12 INT. HOUSE - DAY #12#\n"
      "CUT TO: INT. HALL - DAY\nHOUSE - NIGHT\nINT. ROOM 101\nINT. ROOM 102\nEXT. BERLIN - 1989\n");
  // This must stop the test on a mismatch: the loop below runs over the scenes and indexes want
  // with the same i, so a tenth scene would read past the end of the table.
  ASSERT_EQ(sp.scenes.size(), 9u);
  struct Want {
    const char* slugline;
    const char* type;
    const char* location;
    const char* time;
  };
  // In "PARK - BENCH - NIGHT" the text after the first separator is refused as a time because
  // BENCH is no time word, so the cut falls at the second. "1989" is no time word either, but with
  // no better separator the last one still cuts, which puts it in the time. A forced heading is
  // not analysed, hence the empty fields of FLASHBACK. "CUT TO:" stays in the slugline but is
  // removed before the type is read.
  const Want want[] = {
      {"INT. KITCHEN - DAY", "INT", "KITCHEN", "DAY"},
      {"EXT. PARK - BENCH - NIGHT", "EXT", "PARK - BENCH", "NIGHT"},
      {"FLASHBACK", "", "", ""},
      {"INT. HOUSE - DAY", "INT", "HOUSE", "DAY"},
      {"CUT TO: INT. HALL - DAY", "INT", "HALL", "DAY"},
      {"HOUSE - NIGHT", "", "HOUSE", "NIGHT"},
      {"INT. ROOM 101", "INT", "ROOM 101", ""},
      {"INT. ROOM 102", "INT", "ROOM 102", ""},
      {"EXT. BERLIN - 1989", "EXT", "BERLIN", "1989"},
  };
  for (size_t i = 0; i < sp.scenes.size(); ++i) {
    const ParsedScene& s = sp.scenes[i];
    EXPECT_EQ(s.index, static_cast<int64_t>(i));
    EXPECT_EQ(s.slugline, want[i].slugline) << i;
    EXPECT_EQ(s.type, want[i].type) << i;
    EXPECT_EQ(s.location_name, want[i].location) << i;
    EXPECT_EQ(s.time_of_day, want[i].time) << i;
    // The heading is itself the scene's first element, so body elements start at index 1.
    EXPECT_EQ(s.elements[0].type, ElementType::kSceneHeading);
  }
  // A heading needs no blank line and ends speech.
  EXPECT_THAT(Describe(sp.scenes[0]),
              ElementsAre("heading: INT. KITCHEN - DAY", "cue[BOB]: BOB", "dialogue[BOB]: Hi."));
  EXPECT_EQ(sp.scenes[1].heading_line, 5);
  // A trailing number is stripped only when it repeats a leading one that was removed. Stripping
  // it here would merge both rooms into one location, ROOM.
  EXPECT_EQ(sp.locations.count("ROOM 101"), 1u);
  EXPECT_EQ(sp.locations.count("ROOM 102"), 1u);
  EXPECT_EQ(sp.locations.count("ROOM"), 0u);
}

TEST(FountainStructureTest, SectionsAndSynopses) {
  ParsedScreenplay sp = Parse(
      "= orphan one\n= orphan two\n# Act One\n= act synopsis\n## Part\nINT. A\n= scene synopsis\n= "
      "later wins\n\nText.\n####### seven\n= waits\nINT. B\n# Coda\n");
  ASSERT_EQ(sp.sections.size(), 3u);
  EXPECT_EQ(sp.sections[0].level, 1);
  EXPECT_EQ(sp.sections[0].title, "Act One");
  EXPECT_EQ(sp.sections[0].synopsis, "act synopsis");  // the orphan went to the section, then was replaced
  // The index is zero-based and refers to the first scene after the section, even with another
  // section line in between: "## Part" stands between "# Act One" and "INT. A".
  EXPECT_EQ(sp.sections[0].first_scene_index, 0);
  EXPECT_EQ(sp.sections[1].level, 2);
  // "= scene synopsis" follows "INT. A", so it belongs to that scene and not to the section above
  // it.
  EXPECT_EQ(sp.sections[1].synopsis, "");
  EXPECT_EQ(sp.sections[2].title, "Coda");
  EXPECT_EQ(sp.sections[2].first_scene_index, -1);  // no scene follows it
  ASSERT_EQ(sp.scenes.size(), 2u);
  // The last synopsis after a heading wins, even after other lines: "= waits"
  // replaces "later wins". Seven "#" are no section.
  EXPECT_EQ(sp.scenes[0].synopsis, "waits");
  EXPECT_THAT(Describe(sp.scenes[0]), ElementsAre("heading: INT. A", "action: Text.", "action: ####### seven"));
  // "= waits" stands directly above "INT. B" but went to the scene still open at that point, so
  // nothing is left for this one.
  EXPECT_EQ(sp.scenes[1].synopsis, "");
}

TEST(FountainStructureTest, OrphanSynopsisGoesToTheNextScene) {
  ParsedScreenplay sp = Parse("= before anything\n\nINT. A\n");
  // With neither a section nor a scene to take it, the synopsis is held until the first heading
  // arrives.
  EXPECT_EQ(sp.scenes[0].synopsis, "before anything");
}

TEST(FountainStructureTest, BoneyardsAndNotesKeepLineNumbers) {
  ParsedScreenplay sp = Parse(
      "INT. A\n/* cut\nINT. GONE\nstill gone */\nKept [[a note\nover lines]] here.\n\nBOB\nHi [[aside]] there.\n"
      "/* never closed\nINT. NOPE\n");
  ASSERT_EQ(sp.scenes.size(), 1u);
  const ParsedScene& s = sp.scenes[0];
  // The 11 spaces are the 9 characters of "[[aside]]", blanked rather than cut out, plus the space
  // on either side of it.
  EXPECT_THAT(Describe(s), ElementsAre("heading: INT. A", "action: Kept", "action: here.", "cue[BOB]: BOB",
                                       "dialogue[BOB]: Hi" + std::string(11, ' ') + "there."));
  EXPECT_EQ(s.elements[1].line_num, 5);
  EXPECT_EQ(s.elements[2].line_num, 6);
  EXPECT_EQ(s.elements[3].line_num, 8);
}

TEST(FountainStructureTest, SceneTextKeepsRawLines) {
  ParsedScreenplay sp = Parse("  INT. A - DAY \r\n\r\n\tBOB\r\n  Hi.\r\n===\n# s\n\nend\r\n");
  // The heading goes in trimmed and with a plain "\n", while body lines keep their indent and
  // "\r". Blank lines, the page break and the section line are left out. The elements checked
  // below are trimmed, so the two forms differ on purpose.
  EXPECT_EQ(sp.scenes[0].text, "INT. A - DAY\n\tBOB\r\n  Hi.\r\nend\r\n");
  EXPECT_THAT(Describe(sp.scenes[0]),
              ElementsAre("heading: INT. A - DAY", "cue[BOB]: BOB", "dialogue[BOB]: Hi.", "action: end"));
}

TEST(FountainTotalsTest, CharactersLocationsAndTotals) {
  std::string words500;
  for (int i = 0; i < 500; ++i) words500 += "w ";
  // The scenes are 0 HOUSE, 1 GARDEN, 2 HOUSE outside, 3 HOUSE again and 4 EMPTY; the indexes
  // expected below refer to this order.
  ParsedScreenplay sp = Parse("INT. HOUSE - DAY\n\nBOB\nOne two three.\n\nMARY\nFour.\n\nINT. GARDEN - NIGHT\n" +
                              words500 + "\nEXT. HOUSE - NIGHT\n\nBOB\nFive.\nINT. HOUSE - DAY\nINT. EMPTY\n");
  ASSERT_EQ(sp.scenes.size(), 5u);
  const ParsedCharacter& bob = sp.characters.at("BOB");
  EXPECT_EQ(bob.scenes, (std::vector<int64_t>{0, 2}));
  EXPECT_EQ(bob.scene_count, 2);
  EXPECT_EQ(bob.dialogue_lines, 2);
  EXPECT_EQ(bob.words, 4);
  EXPECT_EQ(sp.scenes[0].characters, (std::vector<std::string>{"BOB", "MARY"}));
  // Locations are keyed by name alone, so the inside and outside scenes share one entry and its
  // kind becomes "INT/EXT". Scene 3 repeats DAY, which is listed once.
  const ParsedLocation& house = sp.locations.at("HOUSE");
  EXPECT_EQ(house.scenes, (std::vector<int64_t>{0, 2, 3}));
  EXPECT_EQ(house.scene_count, 3);
  EXPECT_EQ(house.kind, "INT/EXT");
  EXPECT_EQ(house.time_variations, (std::vector<std::string>{"DAY", "NIGHT"}));
  EXPECT_DOUBLE_EQ(sp.locations.at("GARDEN").page_count, 2.0);
  // A heading without a time is recorded as one empty variation, not as an empty list.
  EXPECT_EQ(sp.locations.at("EMPTY").time_variations, (std::vector<std::string>{""}));
  // The heading counts as a line of its scene, but its words are not counted, so a scene with
  // nothing else has 1 line and 0 words.
  EXPECT_EQ(sp.scenes[4].line_count, 1);
  EXPECT_EQ(sp.scenes[4].word_count, 0);
  EXPECT_EQ(sp.scenes[0].word_count, 4);
  // Scene 0 has 3 + 1 words, the garden 500 and scene 2 has 1, which makes 505. The garden alone
  // fills exactly 2 pages, and the total of 3 shows that the words beyond them are not dropped.
  EXPECT_EQ(sp.metadata.total_words, 505);
  EXPECT_EQ(sp.metadata.total_pages, 3);
  EXPECT_EQ(sp.metadata.total_scenes, 5);
  EXPECT_EQ(sp.metadata.total_characters, 2);
  EXPECT_EQ(sp.metadata.total_locations, 3);
  EXPECT_EQ(sp.metadata.dialogue_lines, 3);
  EXPECT_EQ(sp.metadata.format, "fountain");
}

TEST(FountainInputTest, AnyBytesParse) {
  ParsedScreenplay empty = Parse("");
  EXPECT_TRUE(empty.scenes.empty());
  EXPECT_EQ(empty.title, "Untitled");
  EXPECT_EQ(empty.parsed_source_hash, "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // A run of bad bytes becomes one replacement character; the digest is of the bytes as given.
  ParsedScreenplay bad = Parse(
      "INT. A\n\nb\xff\xfe"
      "d\n");
  EXPECT_THAT(Describe(bad.scenes[0]), ElementsAre("heading: INT. A",
                                                   "action: b\xEF\xBF\xBD"
                                                   "d"));
  ParseOptions options;
  options.source_file = "x.fountain";
  EXPECT_EQ(FountainParser().Parse("", &options).metadata.source_file, "x.fountain");
}

// The elements' texts are views of bytes the result keeps: they outlive
// the text that was parsed, a copy's outlive the screenplay it was copied
// from, and a reading's outlive its argument. "Run!" is joined from two
// places of its line, the rest lie in the text as read.
TEST(FountainInputTest, ElementTextsOutliveTheirInput) {
  // The lone "!" after the parenthetical is joined to the speech before it, so "Run (beat) !"
  // gives "Run!" and then "(beat)", with no third element.
  const std::vector<std::string> want = {"heading: INT. A", "cue[BOB]: BOB", "dialogue[BOB]: Run!",
                                         "paren[BOB]: (beat)", "action: after"};
  auto input = std::make_unique<std::string>("INT. A\n\nBOB\nRun (beat) !\n\n/* x */after\n");
  ParsedScreenplay copy;
  {
    ParsedScreenplay sp = Parse(*input);
    // Overwriting the buffer before freeing it makes a view that still points there show "#"
    // characters; freed memory might happen to keep the old text and let the check pass.
    input->assign(input->size(), '#');
    input.reset();
    // sp is destroyed at the end of this block, so the check after it holds only if the copy's
    // views point into bytes the copy keeps alive.
    copy = sp;
    EXPECT_THAT(Describe(sp.scenes[0]), ElementsAreArray(want));
  }
  EXPECT_THAT(Describe(copy.scenes[0]), ElementsAreArray(want));
  ParsedScreenplay moved = std::move(copy);
  // Assigning over the moved-from object replaces whatever it still held, so the moved screenplay
  // must not lean on it.
  copy = ParsedScreenplay();
  EXPECT_THAT(Describe(moved.scenes[0]), ElementsAreArray(want));

  // The argument is a temporary that dies at the end of this statement, before the elements are
  // read. "BOB" is taken as a cue here with neither a heading nor a blank line above it.
  SceneReading reading = FountainParser().ReadInScene(std::string("BOB\nRun (beat) !\nNow.\n"));
  std::vector<std::string> read;
  for (const SceneElement& e : reading.elements) read.emplace_back(e.text);
  EXPECT_THAT(read, ElementsAre("BOB", "Run!", "(beat)", "Now."));
}

TEST(FountainInputTest, TitleAndTitlePage) {
  ParsedScreenplay sp = Parse("Title: *My* _Story_\nCredit: Written by\nAuthor: A. Writer\n\nINT. A\n");
  EXPECT_EQ(sp.title, "My Story");
  // Keys are stored in lower case, and the title is not repeated in the map. Emphasis marks are
  // removed from the title.
  EXPECT_EQ(sp.title_page, (std::map<std::string, std::string>{{"author", "A. Writer"}, {"credit", "Written by"}}));
  // Lines of a title page never become elements: they come before the first heading.
  EXPECT_THAT(DescribeAll(sp), ElementsAre("heading: INT. A"));
}

// Transitions and scene endings are matched by hand; these lines sit on the
// edges of their patterns (white space, whole words, upper-casing outside
// ASCII).
TEST(FountainTransitionTest, PatternEdges) {
  FountainParser parser;
  // The ending needs a word and white space before it, so "IN" and "TO:" alone fail. A tab counts
  // as white space, a vertical tab does not.
  const std::pair<const char*, bool> transitions[] = {
      {"CUT  TO:", true}, {"SMASH CUT TO:  ", true}, {"X\vTO:", false},   {"GO TO:", true},
      {"LOOK IN.", true}, {"SLAM OUT", true},        {"IN", false},       {"TO:", false},
      {"CUTTO:", false},  {"KEVIN", false},          {"A B\tOUT.", true},
  };
  for (const auto& [line, want] : transitions) {
    std::string text;
    EXPECT_EQ(parser.IsTransition(line, &text), want) << line;
  }
  const std::pair<const char*, bool> endings[] = {
      {"THE  END", true},       {"THE\tEND", true},          {"THE\vEND", false}, {"THE END.", false},
      {"END OF  SCRIPT", true}, {"END OF SEQUENCEX", false}, {"CUTTO", false},    {"cut\tto the chase", true},
      {"JUMP CUTS", true},      {"D\u0131SSOLVE TO:", true}, {"Fade Out", true},
  };
  for (const auto& [line, want] : endings) EXPECT_EQ(parser.IsSceneEnding(line), want) << line;
  // Seven marks make no section, nor does a synopsis mark with only white
  // space after it; a tab after the marks does.
  ParsedScreenplay sp =
      parser.Parse("INT. A\n\n#######x\n\n####### y\n\n#\tTab title\n\n= \t\n\n### a ### \n\nEXT. B\n", nullptr);
  ASSERT_EQ(sp.sections.size(), 2u);
  EXPECT_EQ(sp.sections[0].level, 1);
  EXPECT_EQ(sp.sections[0].title, "Tab title");
  EXPECT_EQ(sp.sections[1].level, 3);
  // Marks at the end of a section line are part of its title; only the white space around it is
  // trimmed.
  EXPECT_EQ(sp.sections[1].title, "a ###");
  ASSERT_EQ(sp.scenes.size(), 2u);
  // The heading and the three refused lines make 4; the two section lines leave no element.
  ASSERT_EQ(sp.scenes[0].elements.size(), 4u);
  EXPECT_EQ(sp.scenes[0].elements[1].text, "#######x");
  EXPECT_EQ(sp.scenes[0].elements[2].text, "####### y");
  EXPECT_EQ(sp.scenes[0].elements[3].text, "=");
}

}  // namespace
}  // namespace tools::parser
