// The detail panes: what each opening loads, the loading header, the texts
// of the scene, character, location and screenplay panes with their hints,
// the related scenes, the wrap width of the Markdown and the scroll keys.
#include <gtest/gtest.h>

#include "zarnu-tui/internal/look/cells_testing.h"
#include "zarnu-tui/internal/look/width.h"
#include "zarnu-tui/internal/views/project/project_testing.h"

namespace tui::project {
namespace {

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// The story is changed before a test boots its model. Scene 0 gets a blank duration to reach the
// "n/a" fallback, and scene 1 gets real figures to print.
class ProjectDetailTest : public ScreenTest {
 protected:
  ProjectDetailTest() {
    story_.scenes[0].duration = "  ";
    story_.scenes[1].duration = "1m 30s";
    story_.scenes[1].characters = {"MARA", "JONAH"};
  }
  // Reads the whole text given to the viewport, not the drawn frame, so lines scrolled out of view
  // are found too. The styles are stripped so that plain strings can be compared.
  static std::string pane(const Model& m) { return look::StripStyles(m.detail().content); }
};

// Follows one pane through its loads, then opens two more scenes for the blank text and the failed
// text.
TEST_F(ProjectDetailTest, TheScenePaneWhileItLoadsAndOnceItHas) {
  std::unique_ptr<Model> m = booted();
  d_->Key("tab");
  d_->Key("enter");
  // The queries have already run here, but their answers wait for DeliverAll. That is why the
  // count below is still three.
  EXPECT_EQ(story_.calls,
            (std::vector<std::string>{"QuerySceneByID s0", "QuerySceneText s0", "QuerySceneAnalysis s0"}));
  EXPECT_EQ(m->detail().load_pending, 3);
  // The pane's first text is built before its loads are counted. The tick makes it build again,
  // now with the header.
  d_->Feed(widgets::SpinnerTickMsg{m->detail().spinner.id(), 0, {}});
  std::string text = pane(*m);
  EXPECT_TRUE(contains(text, "Loading scene detail, text and analysis... (3 pending)")) << text;
  EXPECT_TRUE(contains(text, "Loading: metadata, scene text, analysis"));
  EXPECT_TRUE(contains(text, "Loading scene text..."));
  EXPECT_TRUE(contains(text, "Background fetch in progress..."));

  d_->DeliverAll();
  text = pane(*m);
  EXPECT_EQ(m->detail().load_pending, 0);
  EXPECT_FALSE(contains(text, "pending)"));
  // The spaces around PENDING are the badge's own padding, which remains when its styles are
  // stripped.
  for (std::string_view line :
       {"Scene\n\n", "Analysis:  PENDING \n", "Heading: INT. ROOM 0 - DAY\n", "Scene Number: 1\n", "Duration: n/a\n",
        "Word Count: 0\n", "Line Count: 0\n", "Characters: n/a\n", "Scene text\nINT. ROOM - DAY\n", "ID: s0\n",
        "Press a to analyze this scene.\n", "\nPress esc to close detail.\n"}) {
    EXPECT_TRUE(contains(text, line)) << line << "\n" << text;
  }

  // A blank scene text shows no text block; a scene with figures shows them.
  story_.scene_text = " \n\t";
  d_->Key("down");
  EXPECT_EQ(m->ui().cursor, 0) << "the open pane takes the movement keys";
  d_->Key("esc");
  d_->Key("down");
  d_->Key("enter");
  d_->DeliverAll();
  text = pane(*m);
  EXPECT_FALSE(contains(text, "Scene text"));
  EXPECT_TRUE(contains(text, "Duration: 1m 30s\nWord Count: 0\nLine Count: 0\nCharacters: MARA, JONAH\n")) << text;

  // A failed text load, and a not-ingested package's hint.
  story_.Fail("QuerySceneText", base::Error::New("tolq: scene s2 has no text"));
  d_->Key("esc");
  d_->Key("down");
  d_->Key("enter");
  d_->DeliverAll();
  EXPECT_TRUE(contains(pane(*m), "Scene text unavailable: tolq: scene s2 has no text"));
  // Changed directly in the model, which builds no new text. The key and the size message that
  // follow give the pane the chance to do so.
  ModelTestAccess::pipeline(*m).ingested_complete = false;
  d_->Key("a");
  d_->Feed(loop::WindowSizeMsg{100, 30});
  EXPECT_TRUE(contains(pane(*m), "Ingest project before running scene analysis."));
}

// The index tells the screen that s0 is analysed, and the stored analysis supplies the text. Both
// are in place before the model boots.
TEST_F(ProjectDetailTest, AnAnalysedSceneShowsItsDocument) {
  story_.index = IndexOf({story_.scenes[0]});
  domain::SceneAnalysis a;
  a.summary = "Mara hears the frequency for the first time.";
  story_.scene_analyses["s0"] = a;
  std::unique_ptr<Model> m = booted();
  d_->Key("tab");
  d_->Key("enter");
  d_->DeliverAll();
  const std::string text = pane(*m);
  EXPECT_TRUE(contains(text, "Scene Analysis")) << text;
  EXPECT_TRUE(contains(text, "Mara hears the frequency for the first time."));
  EXPECT_TRUE(contains(text, "Analysis source: zarnu-tools bot query-analysis.\nID: s0\n"));
  EXPECT_TRUE(contains(text, "Press a to re-analyze this scene."));
}

TEST_F(ProjectDetailTest, CharacterAndLocationPanes) {
  story_.scenes = Scenes(14);
  // The indices 0 to 13 become 4 to 17, so the first ten scenes must be numbered 5 to 14.
  // Numbering by place in the list would give 1 to 10 and fail.
  for (auto& s : story_.scenes) s.index += 4;  // the numbers are the scenes' own
  std::vector<std::string> ids;
  for (const auto& s : story_.scenes) ids.push_back(s.id);
  // A blank id and one that matches no scene. The heading below still has to say 14, not 16.
  ids.push_back("  ");
  ids.push_back("s99");
  story_.related_ids["c0"] = ids;
  std::unique_ptr<Model> m = booted();
  d_->Key("c");
  // The rows have to be there before "enter", since a pane does not open for a cursor without a
  // row.
  d_->DeliverAll();
  d_->Key("tab");
  d_->Key("enter");
  d_->Feed(widgets::SpinnerTickMsg{m->detail().spinner.id(), 0, {}});
  std::string text = pane(*m);
  EXPECT_TRUE(contains(text, "Loading: analysis, related scenes")) << text;
  EXPECT_TRUE(contains(text, "Loading related scenes..."));
  d_->DeliverAll();
  text = pane(*m);
  for (std::string_view part :
       {"Name: CHARACTER 0\nDialogue Lines: 0\nWords: 0\nScene Count: 1\n", "Dialogue Share: 0.0%\nID: c0\n",
        "Scenes (14)", "5. INT. ROOM 0 - DAY", "14. INT. ROOM 9 - DAY", "...and 4 more",
        "Analyze all scenes before running character analysis."}) {
    EXPECT_TRUE(contains(text, part)) << part << "\n" << text;
  }
  // "...and 4 more" shows only that a rest is counted; this shows that the eleventh scene is
  // really left out.
  EXPECT_FALSE(contains(text, "INT. ROOM 10 - DAY")) << "ten are listed";
  EXPECT_EQ(m->characterProcessState("c0"), kBlocked);
  // Pressing the key while the gate is closed gives the gate's reason as the error of the run.
  d_->Key("a");
  EXPECT_TRUE(contains(pane(*m), "Analyze error: Analyze all scenes before running character analysis."));

  d_->Key("esc");
  d_->Key("l");
  d_->DeliverAll();
  d_->Key("tab");
  d_->Key("enter");
  d_->DeliverAll();
  text = pane(*m);
  EXPECT_TRUE(contains(text, "Location\n\n")) << text;
  EXPECT_TRUE(contains(text, "Name: PLACE 0\nScene Count: 1\nPage Count: 0\nID: l0\n"));
  // Either form will do, because the underscores are Markdown emphasis that a renderer may take
  // away.
  EXPECT_TRUE(contains(text, "_No scenes found._") || contains(text, "No scenes found.")) << text;
}

TEST(RelatedScenesTest, Markdown) {
  std::vector<domain::SceneSummary> twelve = Scenes(12);
  const std::string md = relatedScenesMarkdown("Scenes", twelve);
  // Searching backwards from position 0 can match only at the start, so this checks how the text
  // begins.
  EXPECT_EQ(md.rfind("### Scenes (12)\n\n1. INT. ROOM 0 - DAY\n", 0), 0u) << md;
  EXPECT_TRUE(md.ends_with("10. INT. ROOM 9 - DAY\n\n...and 2 more\n")) << md;
  EXPECT_EQ(relatedScenesMarkdown("Scenes", {}), "### Scenes (0)\n\n_No scenes found._\n");
}

TEST_F(ProjectDetailTest, TheScreenplayPane) {
  struct Case {
    const char* name;
    std::string fountain;
    bool fail;
    std::vector<std::string_view> want;
  };
  const std::vector<Case> cases = {
      {"multi-byte", "ÉTÉ\n", false, {"Screenplay source\n\n", "6 bytes as authored\n\nÉTÉ\n"}},
      {"blank", " \n ", false, {"The authored screenplay is empty."}},
      {"missing",
       "",
       true,
       {"Failed to load detail: tolq: no screenplay",
        "A package is required to carry its authored screenplay. This one does not."}},
  };
  // The cases share one story, and nothing in the loop takes a Fail back, so the failing case
  // stands last. Each case boots a model of its own.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    story_.fountain = c.fountain;
    if (c.fail) story_.Fail("QueryFountain", base::Error::New("tolq: no screenplay"));
    std::unique_ptr<Model> m = booted();
    d_->Key("f");
    // Opening the screenplay must start this one query and no analysis or related scenes.
    EXPECT_EQ(story_.calls, std::vector<std::string>{"QueryFountain"});
    EXPECT_TRUE(contains(pane(*m), "Loading..."));
    d_->DeliverAll();
    for (std::string_view part : c.want) EXPECT_TRUE(contains(pane(*m), part)) << part << "\n" << pane(*m);
  }
}

// The rows of the frame that hold text, from the row where first starts to
// the row where last ends, each from its first letter to its last, with
// the box's borders taken away.
std::vector<std::string> rowsOf(const std::string& frame, std::string_view first, std::string_view last) {
  std::vector<std::string> out;
  bool inside = false;
  size_t start = 0;
  // The last row has no newline after it: nl is then npos, the row is still handled, and the loop
  // ends before start is used again.
  for (size_t nl = 0; nl != std::string::npos; start = nl + 1) {
    nl = frame.find('\n', start);
    std::string row = frame.substr(start, nl == std::string::npos ? nl : nl - start);
    if (!inside && row.find(first) == std::string::npos) continue;
    inside = true;
    // Only the first row is cut at its word, which drops anything drawn to its left. Later rows
    // keep their beginning.
    if (out.empty()) row = row.substr(row.find(first));
    // The order matters: "│ word │" loses its borders first and then the spaces inside them. With
    // the spaces first, those next to the borders would stay.
    for (std::string_view border : {"\u2502", " "}) {
      while (row.starts_with(border)) row.erase(0, border.size());
      while (row.ends_with(border)) row.erase(row.size() - border.size());
    }
    out.push_back(row);
    // If the last word is not in view, the rows go on to the end of the frame. The caller has to
    // check the final row for it.
    if (row.find(last) != std::string::npos) break;
  }
  return out;
}

TEST_F(ProjectDetailTest, ASummaryAnalysedFromTheListWrapsAtThePanesWidth) {
  // "a" on a scene in the list, the analysis arrives, then its pane: the
  // summary is laid out at the pane's width, not at the list's.
  const std::string summary =
      "Alpha keeper tunes the harbour radio through the storm while the lighthouse lamp fails twice, and the "
      "voice on the frequency answers questions nobody asked it aloud before the dawn finally Omega";
  struct Size {
    int width, height;
  };
  for (const Size& size : {Size{80, 24}, Size{120, 40}}) {
    SCOPED_TRACE(size.width);
    std::unique_ptr<Model> m = booted();
    d_->Feed(loop::WindowSizeMsg{size.width, size.height});
    (void)m->View();
    // Taken while the list is drawn, as the width that the summary must not be wrapped at.
    const int list_width = m->selection().content_inner_width;
    d_->Key("tab");
    d_->Key("a");
    // Filled after "a" was pressed and before the answers are delivered, so the analysis arrives
    // while the list is still the view on screen.
    story_.index = IndexOf({story_.scenes[0]});
    story_.scene_analyses["s0"].summary = summary;
    d_->DeliverAll();
    (void)m->View();
    d_->Key("enter");
    d_->DeliverAll();
    // Scrolled until the whole summary is in view (the pane of a short
    // terminal shows a few lines).
    std::string frame = look::StripStyles(m->View());
    std::vector<std::string> rows = rowsOf(frame, "Alpha", "Omega");
    // Scrolls one line at a time until the end is in view. The bound of 80 stops a text that never
    // shows it; if the start has then scrolled away, rows is empty and the check below fails.
    for (int i = 0; i < 80 && (rows.empty() || rows.back().find("Omega") == std::string::npos); ++i) {
      d_->Key("j");
      frame = look::StripStyles(m->View());
      rows = rowsOf(frame, "Alpha", "Omega");
    }
    ASSERT_GE(rows.size(), 2u) << frame;
    // The first check shows that the summary did wrap, this one that its first row is wider than
    // the list allowed. The loop then holds each row to the pane's width.
    EXPECT_GT(look::DisplayWidth(rows[0]), list_width) << frame;
    for (const std::string& row : rows) EXPECT_LE(look::DisplayWidth(row), m->detailWidth()) << row;
  }
}

TEST_F(ProjectDetailTest, WrapWidthAndScrolling) {
  // The Markdown wraps at the pane's width, whatever width the list was
  // last laid out at; a terminal narrower than the least frame gets the
  // pane of that frame.
  const std::string paragraph =
      "A long paragraph of words that must wrap at the width of the detail pane and no wider than that, "
      "however wide or narrow the terminal was when the list beside the sidebar was last drawn for it.";
  struct Size {
    int width, pane;
  };
  // The wider two give the terminal's columns less six: 74 and 114. At 30 the pane is 66, which is
  // what 72 columns would give.
  for (const Size& size : {Size{30, 66}, Size{80, 74}, Size{120, 114}}) {
    SCOPED_TRACE(size.width);
    std::unique_ptr<Model> m = booted();
    (void)m->View();  // the list, laid out at 100 columns
    d_->Feed(loop::WindowSizeMsg{size.width, 30});
    EXPECT_EQ(m->detailWidth(), size.pane);
    const std::string rendered = look::StripStyles(m->renderDetailMarkdown(paragraph));
    size_t start = 0;
    int widest = 0;
    // Measures the lines that end in a newline and keeps the widest.
    for (size_t nl; (nl = rendered.find('\n', start)) != std::string::npos; start = nl + 1) {
      widest = std::max(widest, look::DisplayWidth(rendered.substr(start, nl - start)));
    }
    EXPECT_LE(widest, size.pane) << rendered;
    // Wrapping at words leaves lines a little short, so 12 columns of slack are allowed: in a pane
    // of 114 the widest line must have 103 to 114.
    EXPECT_GT(widest, size.pane - 12) << "the lines take the pane's width\n" << rendered;
  }
  std::unique_ptr<Model> m = booted();
  EXPECT_EQ(m->renderDetailMarkdown(" \n "), "");

  std::string long_text;
  for (int i = 0; i < 100; ++i) long_text += "line " + std::to_string(i) + "\n";
  story_.fountain = long_text;
  // A new model, booted after the text was set. The references taken below point into it, so it
  // must not be replaced again.
  m = booted();
  d_->Key("f");
  d_->DeliverAll();
  (void)m->View();  // sizes the pane
  const widgets::Viewport& vp = m->detail().viewport;
  const int cursor = m->ui().cursor;
  struct Key {
    const char* key;
    int offset;  // -1: the end
  };
  const int page = vp.height() - 0;
  // The steps build on each other, each starting at the offset the last one left. "pgdown" stands
  // at the end so that the resize below finds an offset other than zero to keep.
  for (auto [key, want] : std::vector<Key>{
           {"j", 1}, {"down", 2}, {"k", 1}, {"G", -1}, {"g", 0}, {"end", -1}, {"home", 0}, {"pgdown", page}}) {
    d_->Key(key);
    EXPECT_EQ(vp.YOffset(), want < 0 ? vp.TotalLineCount() - vp.height() : want) << key;
  }
  EXPECT_EQ(m->ui().cursor, cursor) << "the list cursor stays";
  d_->Feed(loop::WindowSizeMsg{100, 30});  // the same text: the offset is kept
  EXPECT_EQ(vp.YOffset(), page);
  d_->Key("esc");
  EXPECT_FALSE(m->ui().detail_open);
  EXPECT_TRUE(d_->Sent().empty()) << "the first esc closes the pane";
  d_->Key("esc");
  EXPECT_EQ(d_->Sent().size(), 1u) << "the second leaves the screen";
}

}  // namespace
}  // namespace tui::project
