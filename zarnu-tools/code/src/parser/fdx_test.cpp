/*
 * Builds small FDX documents from strings and checks what ConvertFDXToFountain makes of them: the
 * exact Fountain text, the elements FountainParser reads back from it, or the error message. T, P
 * and Doc nest into each other to give the XML, and Convert runs the conversion for tests that
 * expect it to succeed. Tests of stated types also hand the converter's line types to the parser
 * through ParseOptions. Elements are compared as strings from Describe and DescribeAll, so a
 * mismatch prints in readable form.
 */
#include "zarnu-tools/code/src/parser/fdx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "zarnu-tools/code/src/parser/fountain.h"
#include "zarnu-tools/code/src/parser/options.h"
#include "zarnu-tools/code/src/parser/testdata_testing.h"

namespace tools::parser {
namespace {

// A whole document around the given paragraphs, which are XML markup and go in as they are. An
// empty string gives an empty Content element.
std::string Doc(const std::string& paragraphs) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FinalDraft DocumentType=\"Script\" Version=\"1\"><Content>" +
         paragraphs + "</Content></FinalDraft>";
}

// One paragraph element. runs is markup, not plain text: several T() runs, hand-written Text
// elements with a Style, or nothing at all, as for a page break.
std::string P(const char* type, const std::string& runs) {
  return std::string("<Paragraph Type=\"") + type + "\">" + runs + "</Paragraph>";
}

// One style run. The text is not escaped, so a case writes &amp; or &lt; for those characters, and
// can also pass CDATA or a reference that must be refused.
std::string T(const std::string& text) { return "<Text>" + text + "</Text>"; }

// The converted text. A failure is recorded but does not stop the test: the caller gets "" and its
// own comparison runs too.
std::string Convert(const std::string& xml) {
  base::Result<std::string> r = ConvertFDXToFountain(xml);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? *r : "";
}

// Compares the output byte for byte, blank lines included. Cues and transitions are tried against
// the Fountain rules only after a Scene Heading, and no case here has one of them after a heading,
// so they appear in their plain form.
TEST(FDXTest, ParagraphTypes) {
  struct Case {
    const char* name;
    std::string paragraphs;
    const char* fountain;
  };
  // Some values traced: "cut to" is upper-cased and given its ":", "beat" gets the parentheses
  // that "(pause)" already has, and ".ALREADY" gets no second dot. The paragraph around a
  // DualDialogue has no text of its own, so it leaves neither a line nor a blank line. A
  // parenthetical straight after a transition is not part of a speech, hence the blank line
  // between them.
  const Case cases[] = {
      {"cue, speech, then action after a blank line",
       P("Character", T("bob")) + P("Dialogue", T("Hi.")) + P("Action", T("He goes.")), "BOB\nHi.\n\nHe goes.\n"},
      {"transition, parenthetical, page break",
       P("Transition", T("cut to")) + P("Parenthetical", T("beat")) + P("Page Break", ""),
       "CUT TO:\n\n(beat)\n\n===\n"},
      {"section, note, centered, unknown type",
       P("Section", T("Act One")) + P("Note", T("fix")) + P("Centered Text", T("END")) + P("Shot", T("CLOSE ON")),
       "# Act One\n\n[[ fix ]]\n\n> END <\n\nCLOSE ON\n"},
      {"empty paragraphs are skipped", P("Action", T("  ")) + P("Action", T("x")), "x\n"},
      {"no paragraphs", "", ""},
      // Style runs are pieces of one paragraph: joined unchanged, not one a line.
      {"runs of a half-bold heading", P("Scene Heading", "<Text Style=\"Bold\">INT. </Text>" + T("HOUSE - DAY")),
       "INT. HOUSE - DAY\n"},
      {"runs of a cue", P("Character", T("MA") + "<Text Style=\"Italic\">RY</Text>") + P("Dialogue", T("Yes.")),
       "MARY\nYes.\n"},
      {"a blank run between styled runs", P("Action", "<Text Style=\"Bold\">Big</Text>" + T(" ") + T("dog.")),
       "Big dog.\n"},
      {"a run ending in a line feed breaks the line", P("Action", T("One.\r\n") + T("Two.\n") + T("Three.")),
       "One.\nTwo.\nThree.\n"},
      {"a mid-speech parenthetical keeps the speech together",
       P("Character", T("STEEL")) + P("Dialogue", T("Woodwork!")) + P("Parenthetical", T("(pause)")) +
           P("Dialogue", T("Sniper?")),
       "STEEL\nWoodwork!\n(pause)\nSniper?\n"},
      {"a heading the Fountain rules would not take is forced",
       P("Scene Heading", T("SNIPER SCOPE POV")) + P("Scene Heading", T("OPENING TITLES")) +
           P("Scene Heading", T("EXT. PARK - DAY")) + P("Scene Heading", T(".ALREADY")),
       ".SNIPER SCOPE POV\n\n.OPENING TITLES\n\nEXT. PARK - DAY\n\n.ALREADY\n"},
      {"dual dialogue marks the second cue",
       "<Paragraph><DualDialogue>" + P("Character", T("STEEL")) + P("Dialogue", T("Screw it.")) +
           P("Character", T("BRICK")) + P("Dialogue", T("Screw it.")) + "</DualDialogue></Paragraph>" +
           P("Transition", T("SMASH CUT TO:")),
       "STEEL\nScrew it.\n\nBRICK ^\nScrew it.\n\nSMASH CUT TO:\n"},
      {"references and CDATA", P("Action", T("BRICK &amp; STEEL &#233;&#x41; <![CDATA[<raw> &nbsp;]]>")),
       "BRICK & STEEL \u00e9A <raw> &nbsp;\n"},
      {"nested paragraphs other than dual dialogue are ignored",
       P("Action", T("kept") + "<Inner>" + P("Action", T("lost")) + "</Inner>"), "kept\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Convert(Doc(c.paragraphs)), c.fountain) << c.name;
}

// The Fountain rules read a line by its look; a paragraph whose type the
// file states is written so that it reads back as that type, with a forcing
// mark only where the plain form would be read otherwise.
TEST(FDXTest, StatedTypesReadBack) {
  // In the element strings the brackets hold the speaker, "^" marks the second side of a dual
  // dialogue, and the element's text follows the colon. A forced cue keeps its "@" in the text but
  // not in the speaker's name, while the "!" of action and the "> " of a transition are gone from
  // the text.
  struct Case {
    const char* name;
    std::string paragraphs;             // after a heading paragraph
    std::string fountain;               // written after "INT. PIER - NIGHT\n\n"
    std::vector<std::string> elements;  // after the heading's
  };
  // Traced: "OTTO" is first tried over "NOT AGAIN." and is not read as a cue, so "@OTTO" is tried
  // and taken; over "(beat)" the plain name is enough. "Fade out." first becomes "FADE OUT.:",
  // which does not read as a transition, so the text is written again after "> " without the added
  // colon. "!Bang" becomes "!!Bang" because the reader takes one "!" away and the other belongs to
  // the action.
  const Case cases[] = {
      {"a cue over speech in capitals is forced",
       P("Character", T("OTTO")) + P("Dialogue", T("NOT AGAIN.")),
       "@OTTO\nNOT AGAIN.\n",
       {"cue[OTTO]: @OTTO", "dialogue[OTTO]: NOT AGAIN."}},
      {"speech that looks like a cue stays speech",
       P("Character", T("OTTO")) + P("Dialogue", T("NO")),
       "@OTTO\nNO\n",
       {"cue[OTTO]: @OTTO", "dialogue[OTTO]: NO"}},
      {"a cue the cue rules refuse is forced",
       P("Character", T("Dr. No.")) + P("Dialogue", T("Welcome.")),
       "@DR. NO.\nWelcome.\n",
       {"cue[DR. NO.]: @DR. NO.", "dialogue[DR. NO.]: Welcome."}},
      {"a dual cue over capitals is forced and keeps its mark",
       P("Character", T("BRICK")) + P("Dialogue", T("Now.")) + "<Paragraph><DualDialogue>" +
           P("Character", T("BRICK")) + P("Dialogue", T("GO.")) + P("Character", T("STEEL")) + P("Dialogue", T("GO!")) +
           "</DualDialogue></Paragraph>",
       "BRICK\nNow.\n\n@BRICK\nGO.\n\n@STEEL ^\nGO!\n",
       {"cue[BRICK]: BRICK", "dialogue[BRICK]: Now.", "cue[BRICK]: @BRICK", "dialogue[BRICK]: GO.",
        "cue[STEEL]^: @STEEL", "dialogue[STEEL]^: GO!"}},
      {"a cue that reads as one is written as today",
       P("Character", T("bob")) + P("Dialogue", T("Hi.")),
       "BOB\nHi.\n",
       {"cue[BOB]: BOB", "dialogue[BOB]: Hi."}},
      {"a cue over a parenthetical is written as today",
       P("Character", T("OTTO")) + P("Parenthetical", T("beat")) + P("Dialogue", T("NOT AGAIN.")),
       "OTTO\n(beat)\nNOT AGAIN.\n",
       {"cue[OTTO]: OTTO", "paren[OTTO]: (beat)", "dialogue[OTTO]: NOT AGAIN."}},
      {"a cue with no speech under it cannot read as one",
       P("Character", T("OTTO")) + P("Action", T("He waits.")),
       "OTTO\n\nHe waits.\n",
       {"action: OTTO", "action: He waits."}},
      {"action that would read as a cue is forced",
       P("Action", T("THE LAMP\n") + T("turns slowly over the water.")),
       "!THE LAMP\nturns slowly over the water.\n",
       {"action: THE LAMP", "action: turns slowly over the water."}},
      {"action lines that would read as a heading, transition or centered text",
       P("Action", T("He turns.\n") + T("EXT. YARD - DAY\n") + T("CUT TO:\n") + T("&gt; THE SIGN &lt;")),
       "He turns.\n!EXT. YARD - DAY\n!CUT TO:\n!> THE SIGN <\n",
       {"action: He turns.", "action: EXT. YARD - DAY", "action: CUT TO:", "action: > THE SIGN <"}},
      {"action lines that would read as structure, a lyric or forced action",
       P("Action", T("# 1\n") + T("= two\n") + T("===\n") + T("~la la\n") + T("!Bang")),
       "!# 1\n!= two\n!===\n!~la la\n!!Bang\n",
       {"action: # 1", "action: = two", "action: ===", "action: ~la la", "action: !Bang"}},
      // Forcing the section makes the line above it look like a cue over
      // speech, so that line is forced too.
      {"forcing a line can force the line above it",
       P("Action", T("BOB\n") + T("# the end of it")),
       "!BOB\n!# the end of it\n",
       {"action: BOB", "action: # the end of it"}},
      {"action that reads as action is written as today",
       P("Action", T("BOOM. The door\n") + T("FLIES open.")),
       "BOOM. The door\nFLIES open.\n",
       {"action: BOOM. The door", "action: FLIES open."}},
      {"a transition that would not read as one is forced, its text as written",
       P("Transition", T("Fade out.")),
       "> FADE OUT.\n",
       {"transition: FADE OUT."}},
      {"intercut", P("Transition", T("INTERCUT WITH")), "> INTERCUT WITH\n", {"transition: INTERCUT WITH"}},
      {"fade in inside a scene", P("Transition", T("FADE IN:")), "> FADE IN:\n", {"transition: FADE IN:"}},
      {"a transition that reads as one is written as today",
       P("Transition", T("cut to")),
       "CUT TO:\n",
       {"transition: CUT TO:"}},
  };
  for (const Case& c : cases) {
    // The heading must come first: without it the converter leaves cues and transitions untried,
    // and the reader drops the lines.
    std::string fountain = Convert(Doc(P("Scene Heading", T("INT. PIER - NIGHT")) + c.paragraphs));
    EXPECT_EQ(fountain, "INT. PIER - NIGHT\n\n" + c.fountain) << c.name;
    std::vector<std::string> want = {"heading: INT. PIER - NIGHT"};
    want.insert(want.end(), c.elements.begin(), c.elements.end());
    // Parsed without options, so no stated types help: the marks in the text alone must bring the
    // types back.
    EXPECT_EQ(DescribeAll(FountainParser().Parse(fountain, nullptr)), want) << c.name;
  }
}

// Before the first heading every line is dropped, so only action that would
// open a scene or a section is forced there; the rest is written as today.
TEST(FDXTest, BeforeTheFirstHeading) {
  // "THE LAMP" and "OTTO" stay unmarked because their lines are dropped here however they read.
  // "INT. SHED - DAY" would open a scene and "# 2" a section, so those two lines get "!".
  std::string fountain = Convert(
      Doc(P("Transition", T("FADE IN:")) + P("Action", T("THE LAMP\n") + T("INT. SHED - DAY\n") + T("# 2")) +
          P("Character", T("OTTO")) + P("Dialogue", T("NOT AGAIN.")) + P("Scene Heading", T("INT. PIER - DAY"))));
  EXPECT_EQ(fountain, "FADE IN:\n\nTHE LAMP\n!INT. SHED - DAY\n!# 2\n\nOTTO\nNOT AGAIN.\n\nINT. PIER - DAY\n");
  ParsedScreenplay sp = FountainParser().Parse(fountain, nullptr);
  EXPECT_EQ(DescribeAll(sp), (std::vector<std::string>{"heading: INT. PIER - DAY"}));
  // A section line gives no element, so the comparison above would not show one; it has to be
  // looked for here.
  EXPECT_TRUE(sp.sections.empty());
}

// Two speeches at once, then a normal one by the first speaker. The "^" covers the second cue and
// its dialogue and ends at the next cue, and the parenthetical does not end the speech, so "Two."
// still belongs to STEEL.
TEST(FDXTest, DualDialogueAndPausesParseAsSpeech) {
  std::string xml = Doc(P("Scene Heading", T("INT. ROOM - DAY")) + "<Paragraph><DualDialogue>" +
                        P("Character", T("STEEL")) + P("Dialogue", T("Now.")) + P("Character", T("BRICK")) +
                        P("Dialogue", T("Now.")) + "</DualDialogue></Paragraph>" + P("Character", T("STEEL")) +
                        P("Dialogue", T("One.")) + P("Parenthetical", T("(pause)")) + P("Dialogue", T("Two.")));
  ParsedScreenplay sp = FountainParser().Parse(Convert(xml), nullptr);
  // Stops the test here when the count differs, since scenes[0] is read next.
  ASSERT_EQ(sp.scenes.size(), 1u);
  EXPECT_EQ(Describe(sp.scenes[0]),
            (std::vector<std::string>{"heading: INT. ROOM - DAY", "cue[STEEL]: STEEL", "dialogue[STEEL]: Now.",
                                      "cue[BRICK]^: BRICK", "dialogue[BRICK]^: Now.", "cue[STEEL]: STEEL",
                                      "dialogue[STEEL]: One.", "paren[STEEL]: (pause)", "dialogue[STEEL]: Two."}));
}

// Fountain has no mark that forces speech: what a speech paragraph states
// reaches the reader beside the text, and wins over the line's look. Each
// script is also written in Fountain, with the marks Fountain has; where
// that can say it, both read the same.
TEST(FDXTest, StatedSpeechWinsOverItsLook) {
  struct Case {
    const char* name;
    std::string paragraphs;             // after a heading paragraph
    std::vector<std::string> elements;  // after the heading's
    const char* twin;                   // the Fountain rendering, or null where Fountain cannot say it
  };
  // GET OUT. and the three speech lines after the parenthetical carry no mark in the converted
  // text, so only the stated types make them dialogue. The last case shows the limit: the line
  // OTTO is stated as a cue, but with no speech under it the reader still takes it as action.
  const Case cases[] = {
      {"a cue over speech in capitals",
       P("Character", T("VOICE (O.S.)")) + P("Dialogue", T("GO AWAY!")),
       {"cue[VOICE]: @VOICE (O.S.)", "dialogue[VOICE]: GO AWAY!"},
       "@VOICE (O.S.)\nGO AWAY!\n"},
      {"speech that reads as a transition",
       P("Character", T("MARY")) + P("Dialogue", T("GET OUT.")),
       {"cue[MARY]: MARY", "dialogue[MARY]: GET OUT."},
       nullptr},
      {"speech lines that read as a transition, a heading and a section",
       P("Character", T("ANN")) + P("Parenthetical", T("beat")) +
           P("Dialogue", T("FADE OUT.\n") + T("INT. KITCHEN - DAY\n") + T("# one")),
       {"cue[ANN]: ANN", "paren[ANN]: (beat)", "dialogue[ANN]: FADE OUT.", "dialogue[ANN]: INT. KITCHEN - DAY",
        "dialogue[ANN]: # one"},
       nullptr},
      {"a cue with no speech under it stays what its look says",
       P("Character", T("OTTO")) + P("Action", T("He waits.")),
       {"action: OTTO", "action: He waits."},
       "OTTO\n\nHe waits.\n"},
  };
  for (const Case& c : cases) {
    const std::string xml = Doc(P("Scene Heading", T("INT. PIER - NIGHT")) + c.paragraphs);
    ParseOptions options = DefaultParseOptions();
    // Filled by the converter with one entry for each line, with entry 0 unused so that line
    // numbers from 1 can index it. For the first case that is kUnknown for entry 0, the heading
    // and the blank line, then kCharacter at 3 and kDialogue at 4.
    auto stated = std::make_shared<StatedLineTypes>();
    base::Result<std::string> fountain = ConvertFDXToFountain(xml, stated.get());
    // Has to end the test on failure, because the text is dereferenced below.
    ASSERT_TRUE(fountain.ok()) << c.name;
    // The types belong to this one text: they are matched by line number, so the text must reach
    // the parser unchanged.
    options.stated_types = stated;
    std::vector<std::string> want = {"heading: INT. PIER - NIGHT"};
    want.insert(want.end(), c.elements.begin(), c.elements.end());
    EXPECT_EQ(DescribeAll(FountainParser().Parse(*fountain, &options)), want) << c.name << "\n" << *fountain;
    if (c.twin != nullptr) {
      // The twin is read without options, so its own marks must give the same elements as the
      // stated types did.
      ParsedScreenplay twin = FountainParser().Parse(std::string("INT. PIER - NIGHT\n\n") + c.twin, nullptr);
      EXPECT_EQ(DescribeAll(twin), want) << c.name;
    }
  }
}

TEST(FDXTest, Refusals) {
  struct Case {
    const char* name;
    std::string xml;
    const char* message;
  };
  // Input with no root element parses as XML and is refused only afterwards, so its message lacks
  // the "failed to parse FDX XML" prefix. A root of another name is found after parsing too, but
  // its message is wrapped in that prefix. The bad entity in attribute x is refused although the
  // converter never reads that attribute.
  const Case cases[] = {
      {"another root", "<Script><Content/></Script>",
       "failed to parse FDX XML: expected element type <FinalDraft> but have <Script>"},
      {"no root", "<?xml version=\"1.0\"?>", "invalid FDX: missing <FinalDraft> root element"},
      {"empty", "", "invalid FDX: missing <FinalDraft> root element"},
      {"undefined entity", Doc(P("Action", T("a&nbsp;b"))), "failed to parse FDX XML: invalid character entity &nbsp;"},
      {"bare ampersand", Doc(P("Action", T("AT&T"))),
       "failed to parse FDX XML: invalid character entity & (no semicolon)"},
      {"entity in an attribute", "<FinalDraft x=\"&ext;\"/>",
       "failed to parse FDX XML: invalid character entity &ext;"},
      {"two roots", "<FinalDraft/><FinalDraft/>",
       "failed to parse FDX XML: XML syntax error: more than one root element"},
      {"text after the root", "<FinalDraft/>junk",
       "failed to parse FDX XML: XML syntax error: character data outside the root element"},
  };
  for (const Case& c : cases) {
    base::Result<std::string> r = ConvertFDXToFountain(c.xml);
    // A case that converts by mistake ends the test, as there would be no error to read.
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
  }
  // Kept out of the table because the message goes on with a byte position; only its start is
  // compared.
  base::Result<std::string> broken = ConvertFDXToFountain("<FinalDraft><Content></FinalDraft>");
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().message().starts_with("failed to parse FDX XML: XML syntax error at byte"))
      << broken.error().message();
}

TEST(FDXTest, DoctypeEntitiesAreNeverExpanded) {
  // The document type declares boom, and the text then refers to it. The declaration itself raises
  // no error, but the reference is refused with the same message as an undeclared name, so neither
  // the file nor any replacement text reaches the output.
  std::string xml =
      "<!DOCTYPE FinalDraft [<!ENTITY boom SYSTEM \"file:///etc/passwd\"><!ENTITY big \"xxxxxxxx\">]>"
      "<FinalDraft><Content>" +
      P("Action", T("&boom;")) + "</Content></FinalDraft>";
  base::Result<std::string> r = ConvertFDXToFountain(xml);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "failed to parse FDX XML: invalid character entity &boom;");
}

TEST(FDXTest, SizeCap) {
  // The run of letters alone is 32 * 1048576 = 33554432 bytes, exactly the size accepted; the
  // markup around it takes the document over.
  std::string xml = Doc(P("Action", T(std::string(32u << 20, 'a'))));
  base::Result<std::string> r = ConvertFDXToFountain(xml);
  ASSERT_FALSE(r.ok());
  // The message counts the whole document, markup included, so the expected number comes from
  // xml.size().
  EXPECT_EQ(r.error().message(), "failed to parse FDX XML: input of " + std::to_string(xml.size()) +
                                     " bytes is larger than the 33554432 bytes (32 MiB) accepted");
}

}  // namespace
}  // namespace tools::parser
