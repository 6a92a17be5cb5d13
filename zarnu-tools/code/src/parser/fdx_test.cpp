#include "zarnu-tools/code/src/parser/fdx.h"

#include <gtest/gtest.h>

#include "zarnu-tools/code/src/parser/fountain.h"
#include "zarnu-tools/code/src/parser/testdata_testing.h"

namespace tools::parser {
namespace {

std::string Doc(const std::string& paragraphs) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FinalDraft DocumentType=\"Script\" Version=\"1\"><Content>" +
         paragraphs + "</Content></FinalDraft>";
}

std::string P(const char* type, const std::string& runs) {
  return std::string("<Paragraph Type=\"") + type + "\">" + runs + "</Paragraph>";
}

std::string T(const std::string& text) { return "<Text>" + text + "</Text>"; }

std::string Convert(const std::string& xml) {
  base::Result<std::string> r = ConvertFDXToFountain(xml);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? *r : "";
}

TEST(FDXTest, ParagraphTypes) {
  struct Case {
    const char* name;
    std::string paragraphs;
    const char* fountain;
  };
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
      {"a run ending in a line feed breaks the line",
       P("Action", T("One.\r\n") + T("Two.\n") + T("Three.")), "One.\nTwo.\nThree.\n"},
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

TEST(FDXTest, DualDialogueAndPausesParseAsSpeech) {
  std::string xml = Doc(P("Scene Heading", T("INT. ROOM - DAY")) + "<Paragraph><DualDialogue>" +
                        P("Character", T("STEEL")) + P("Dialogue", T("Now.")) + P("Character", T("BRICK")) +
                        P("Dialogue", T("Now.")) + "</DualDialogue></Paragraph>" + P("Character", T("STEEL")) +
                        P("Dialogue", T("One.")) + P("Parenthetical", T("(pause)")) + P("Dialogue", T("Two.")));
  ParsedScreenplay sp = FountainParser().Parse(Convert(xml), nullptr);
  ASSERT_EQ(sp.scenes.size(), 1u);
  EXPECT_EQ(Describe(sp.scenes[0]),
            (std::vector<std::string>{"heading: INT. ROOM - DAY", "cue[STEEL]: STEEL", "dialogue[STEEL]: Now.",
                                      "cue[BRICK]^: BRICK", "dialogue[BRICK]^: Now.", "cue[STEEL]: STEEL",
                                      "dialogue[STEEL]: One.", "paren[STEEL]: (pause)", "dialogue[STEEL]: Two."}));
}

TEST(FDXTest, Refusals) {
  struct Case {
    const char* name;
    std::string xml;
    const char* message;
  };
  const Case cases[] = {
      {"another root", "<Script><Content/></Script>",
       "failed to parse FDX XML: expected element type <FinalDraft> but have <Script>"},
      {"no root", "<?xml version=\"1.0\"?>", "invalid FDX: missing <FinalDraft> root element"},
      {"empty", "", "invalid FDX: missing <FinalDraft> root element"},
      {"undefined entity", Doc(P("Action", T("a&nbsp;b"))),
       "failed to parse FDX XML: invalid character entity &nbsp;"},
      {"bare ampersand", Doc(P("Action", T("AT&T"))),
       "failed to parse FDX XML: invalid character entity & (no semicolon)"},
      {"entity in an attribute", "<FinalDraft x=\"&ext;\"/>", "failed to parse FDX XML: invalid character entity &ext;"},
      {"two roots", "<FinalDraft/><FinalDraft/>", "failed to parse FDX XML: XML syntax error: more than one root element"},
      {"text after the root", "<FinalDraft/>junk",
       "failed to parse FDX XML: XML syntax error: character data outside the root element"},
  };
  for (const Case& c : cases) {
    base::Result<std::string> r = ConvertFDXToFountain(c.xml);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
  }
  base::Result<std::string> broken = ConvertFDXToFountain("<FinalDraft><Content></FinalDraft>");
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().message().starts_with("failed to parse FDX XML: XML syntax error at byte"))
      << broken.error().message();
}

TEST(FDXTest, DoctypeEntitiesAreNeverExpanded) {
  std::string xml =
      "<!DOCTYPE FinalDraft [<!ENTITY boom SYSTEM \"file:///etc/passwd\"><!ENTITY big \"xxxxxxxx\">]>"
      "<FinalDraft><Content>" + P("Action", T("&boom;")) + "</Content></FinalDraft>";
  base::Result<std::string> r = ConvertFDXToFountain(xml);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "failed to parse FDX XML: invalid character entity &boom;");
}

TEST(FDXTest, SizeCap) {
  std::string xml = Doc(P("Action", T(std::string(32u << 20, 'a'))));
  base::Result<std::string> r = ConvertFDXToFountain(xml);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "failed to parse FDX XML: input of " + std::to_string(xml.size()) +
                                     " bytes is larger than the 33554432 bytes (32 MiB) accepted");
}

}  // namespace
}  // namespace tools::parser
