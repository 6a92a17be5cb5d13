/*
 * Checks the Markdown text of the three analysis documents byte for byte, then the tests for
 * content, then what the scene and character documents look like as rendered cells. Three fixture
 * rows feed the document builders, and a constant beside them holds the opening lines each row
 * must produce, so an expected string is that opening plus whatever the analysis record adds. The
 * first three tests are tables whose case name is printed on a mismatch. The last one changes the
 * output settings of the look library before rendering and sets them to their defaults at its end.
 */
#include "zarnu-tui/internal/views/project/analysis_markdown.h"

#include <gtest/gtest.h>

#include "zarnu-tui/internal/look/cells_testing.h"
#include "zarnu-tui/internal/look/color.h"
#include "zarnu-tui/internal/render/markdown.h"

namespace tui::project {
namespace {

domain::SceneSummary sceneRow() {
  domain::SceneSummary s;
  s.id = "scene_01";
  // Counted from zero: index 2 has to come out as "Scene Number: 3" in kSceneTop.
  s.index = 2;
  s.slugline = "INT. KESTREL STATION - NIGHT";
  return s;
}

// These three figures are repeated in kCharacterTop, so the two must be changed together.
domain::CharacterSummary characterRow() {
  domain::CharacterSummary c;
  c.name = "MARA";
  c.dialogue_lines = 42;
  c.words = 610;
  c.scene_count = 9;
  return c;
}

domain::LocationSummary locationRow() {
  domain::LocationSummary l;
  l.name = "KESTREL STATION";
  l.scene_count = 4;
  l.page_count = 7;
  return l;
}

// The whole document for a record with nothing to show. It ends in a single newline, so a section
// expected after it starts with "\n####" to get its blank line, while a further field line follows
// on directly.
const std::string kSceneTop =
    "### Scene Analysis\n\n- **Heading:** INT. KESTREL STATION - NIGHT\n- **Scene Number:** 3\n";
// The name is a level-two heading here, whereas the scene and location documents carry theirs in a
// field line below the title.
const std::string kCharacterTop =
    "## MARA\n\n### Character Analysis\n\n- **Dialogue Lines:** 42\n- **Words:** 610\n- **Scene Count:** 9\n";
const std::string kLocationTop =
    "### Location Analysis\n\n- **Name:** KESTREL STATION\n- **Scene Count:** 4\n- **Page Count:** 7\n";

// Each case starts from an empty record and sets only the fields it is about, so any other line in
// the result is a failure.
TEST(AnalysisMarkdownTest, SceneDocuments) {
  struct Case {
    const char* name;
    domain::SceneAnalysis a;
    std::string want;
  };
  std::vector<Case> cases;
  {
    // A list alone has to open the Evaluation heading, with no string field to help it.
    Case c{"only strengths", {}, kSceneTop + "\n#### Evaluation\n\n**Strengths**\n- taut\n- quiet\n"};
    c.a.strengths = {"taut", "quiet"};
    cases.push_back(c);
  }
  {
    Case c{"stakes without themes", {}, kSceneTop + "\n#### Narrative\n\n- **Stakes:** her post\n"};
    c.a.stakes = "her post";
    cases.push_back(c);
  }
  {
    Case c{"two themes joined", {}, kSceneTop + "\n#### Narrative\n\n- **Themes:** faith, isolation\n"};
    c.a.themes = {"faith", "isolation"};
    cases.push_back(c);
  }
  {
    // Spaces, a tab and a newline all trim to nothing, so neither the Narrative nor the Summary
    // heading may appear.
    Case c{"blank strings give no line and no heading", {}, kSceneTop};
    c.a.stakes = "   ";
    c.a.pacing = "\t\n";
    c.a.summary = " ";
    cases.push_back(c);
  }
  {
    // Trimming only decides whether a value is blank. " 3A " is written whole, which gives two
    // spaces after the label, one from the label and one from the value, and one before the line
    // end.
    Case c{"values as stored, untrimmed and unescaped",
           {},
           kSceneTop +
               "- **Reported Scene Number:**  3A \n- **Analysis Title:** The *Signal*\n"
               "\n#### Summary\n\nMara *hears* it.\n"};
    c.a.scene_number = " 3A ";
    c.a.title = "The *Signal*";
    c.a.summary = "Mara *hears* it.";
    cases.push_back(c);
  }
  {
    // One or two fields per section fix the order of the sections. Development Areas brings its
    // own leading newline, so directly after the Evaluation heading it stands below two empty
    // lines, where Strengths would stand below one.
    Case c{"every section",
           {},
           kSceneTop +
               "\n#### Narrative\n\n- **Role:** turn\n- **Theme Details:** d\n\n##### Plot Beats\n\n- b1\n- \n"
               "\n#### Structure\n\n- **Heading:** EXT. PIER\n- **Length (Pages):** 2\n"
               "\n#### Technical\n\n- **Time of Day:** night\n"
               "\n#### Characters\n\n- **Speaking:** MARA, JONAS\n\n##### Non-Speaking Notes\n\n- a gull\n"
               "\n#### Continuity\n\n- **Sets Up:** the storm\n"
               "\n#### Evaluation\n\n\n**Development Areas**\n- pace\n"
               "\n#### Symbolism\n\n- **Location Significance:** edge\n"};
    c.a.narrative_role = "turn";
    c.a.theme_details = "d";
    c.a.plot_beats = {"b1", ""};  // an empty item is still written
    // The record's own heading goes under Structure and does not replace the row's slugline in the
    // opening lines, so both are shown.
    c.a.heading = "EXT. PIER";
    c.a.length_pages = "2";
    c.a.time_of_day = "night";
    c.a.speaking_chars = {"MARA", "JONAS"};
    c.a.non_speaking_details = {"a gull"};
    c.a.sets_up = {"the storm"};
    c.a.development_areas = {"pace"};
    c.a.location_significance = "edge";
    cases.push_back(c);
  }
  for (const Case& c : cases) EXPECT_EQ(sceneAnalysisMarkdown(sceneRow(), c.a), c.want) << c.name;
}

// The texts are built while the table is filled, since the two document functions take different
// record types and could not share one call in the loop.
TEST(AnalysisMarkdownTest, CharacterAndLocationDocuments) {
  struct Case {
    const char* name;
    std::string got, want;
  };
  domain::CharacterAnalysis end_state;
  // With no arc there is no heading either: the line joins straight on to the figures.
  end_state.end_state = "in charge";
  domain::CharacterAnalysis importance;
  importance.summary = "restless";
  // The importance line follows the summary text directly, without a blank line or a heading
  // between them.
  importance.narrative_importance = "lead";
  domain::CharacterAnalysis nested;
  nested.dialogue_patterns = {"asks back", "counts"};
  nested.themes = {"faith"};
  // Two leading spaces are kept, so three stand between the label and the word in the expected
  // text.
  nested.thematic_role = "  listener ";
  nested.symbolic_elements = {"headphones"};
  // Set late but written early: turning points and goals precede the dialogue and theme sections
  // whatever the order of assignment. They are sections of their own, while patterns and themes
  // are nested bullets under a label.
  nested.key_turning_points = {"the recording"};
  nested.goals = {"the truth"};
  domain::LocationAnalysis environment_only;
  environment_only.environment = "salt wind";
  domain::LocationAnalysis location;
  location.atmosphere = "humming";
  location.symbols = {"the mast", ""};
  const Case cases[] = {
      {"end state without an arc", characterAnalysisMarkdown(characterRow(), end_state),
       kCharacterTop + "- **End State:** in charge\n"},
      {"importance without a narrative role", characterAnalysisMarkdown(characterRow(), importance),
       kCharacterTop + "\n#### Summary\n\nrestless\n- **Importance:** lead\n"},
      {"nested lists", characterAnalysisMarkdown(characterRow(), nested),
       kCharacterTop + "\n##### Key Turning Points\n\n- the recording\n"
                       "\n##### Goals\n\n- the truth\n"
                       "\n#### Dialogue Analysis\n\n- **Repeated Patterns:**\n  - asks back\n  - counts\n"
                       "\n#### Themes and Symbolism\n\n- **Themes:**\n  - faith\n- **Thematic Role:**   listener \n"
                       "- **Symbolic Elements:**\n  - headphones\n"},
      {"empty character record", characterAnalysisMarkdown(characterRow(), {}), kCharacterTop},
      {"location with only an environment", locationAnalysisMarkdown(locationRow(), environment_only), kLocationTop},
      {"location sections", locationAnalysisMarkdown(locationRow(), location),
       kLocationTop + "\n#### Atmosphere\n\nhumming\n\n#### Symbols\n\n- the mast\n- \n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(AnalysisMarkdownTest, HasContentTests) {
  domain::SceneAnalysis scene_list;
  scene_list.visual_symbols = {"x"};
  domain::SceneAnalysis scene_string;
  // A field of the last scene section, so a check that stops at the earlier sections would miss
  // it.
  scene_string.location_significance = "y";
  domain::SceneAnalysis scene_blank;
  scene_blank.summary = "  ";
  domain::CharacterAnalysis traits;
  traits.traits = {"brave"};
  domain::CharacterAnalysis arc;
  arc.arc = "rises";
  domain::CharacterAnalysis goals_only;  // goals are not read
  goals_only.goals = {"escape"};
  goals_only.background = "coast";
  domain::LocationAnalysis symbols;
  // One empty item is enough, because a list is judged by its length and not by the text of its
  // items. A blank string field, as in scene_blank, does not count.
  symbols.symbols = {""};
  domain::LocationAnalysis atmosphere;
  atmosphere.atmosphere = "cold";
  domain::LocationAnalysis environment_only;  // the environment is not read
  environment_only.environment = "wind";
  struct Case {
    const char* name;
    bool got, want;
  };
  // The predicates take pointers, so the empty records need names whose address can be passed.
  const domain::SceneAnalysis empty_scene;
  const domain::CharacterAnalysis empty_character;
  const domain::LocationAnalysis empty_location;
  const Case cases[] = {
      {"no scene record", hasSceneAnalysisContent(nullptr), false},
      {"empty scene record", hasSceneAnalysisContent(&empty_scene), false},
      {"scene with a list", hasSceneAnalysisContent(&scene_list), true},
      {"scene with its last string", hasSceneAnalysisContent(&scene_string), true},
      {"scene with a blank summary", hasSceneAnalysisContent(&scene_blank), false},
      {"no character record", hasCharacterAnalysisContent(nullptr), false},
      {"empty character record", hasCharacterAnalysisContent(&empty_character), false},
      {"character with traits", hasCharacterAnalysisContent(&traits), true},
      {"character with an arc", hasCharacterAnalysisContent(&arc), true},
      {"character with only goals and a background", hasCharacterAnalysisContent(&goals_only), false},
      {"no location record", hasLocationAnalysisContent(nullptr), false},
      {"empty location record", hasLocationAnalysisContent(&empty_location), false},
      {"location with an empty symbol", hasLocationAnalysisContent(&symbols), true},
      {"location with an atmosphere", hasLocationAnalysisContent(&atmosphere), true},
      {"location with only an environment", hasLocationAnalysisContent(&environment_only), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(AnalysisMarkdownTest, RenderedDocumentsAsThePaneShowsThem) {
  // True colour is needed for the exact foreground compared below, written as the parameters
  // 38;2;red;green;blue.
  look::SetOutput({look::Profile::kTrueColor, true});
  domain::SceneAnalysis scene;
  scene.summary = "Mara hears the *frequency* again and will not let it go.";
  scene.strengths = {"taut"};
  domain::CharacterAnalysis character;
  character.dialogue_patterns = {"answers a question with a question whenever she is cornered"};
  render::MarkdownRenderer r;
  // The dialogue pattern is 59 characters long, so it must wrap at 24 columns and fits on one row
  // at 80.
  for (int width : {24, 80}) {
    look::Cells s = look::ReadCells(r.Render(sceneAnalysisMarkdown(sceneRow(), scene), width));
    auto [trow, tcol] = look::Find(s, "Scene Analysis");
    // Find gives row -1 when the text is absent, so the row is asserted before it is used as an
    // index.
    ASSERT_EQ(trow, 0);
    EXPECT_TRUE(s[trow][tcol].bold);
    EXPECT_EQ(s[trow][tcol].fg, "38;2;155;143;255");
    auto [hrow, hcol] = look::Find(s, "Heading:");
    ASSERT_GE(hrow, 0);
    EXPECT_TRUE(s[hrow][hcol].bold);
    auto [erow, ecol] = look::Find(s, "frequency");
    ASSERT_GE(erow, 0);
    EXPECT_TRUE(s[erow][ecol].italic);
    // Both the emphasis marks and the bold marks around labels must be consumed by the renderer.
    EXPECT_EQ(look::Find(s, "*").first, -1);

    look::Cells c = look::ReadCells(r.Render(characterAnalysisMarkdown(characterRow(), character), width));
    auto [prow, pcol] = look::Find(c, "answers");
    ASSERT_GE(prow, 0);
    // A nested item is indented by two cells, which puts its bullet in column 2.
    EXPECT_EQ(c[prow][2].text, "◦");
    if (width == 24) {
      // Four spaces are the indent of two, the bullet and the space after it.
      EXPECT_EQ(look::RowText(c[prow + 1]).substr(0, 4), "    ");  // hangs under the text
    }
  }
  look::SetOutput({});
}

}  // namespace
}  // namespace tui::project
