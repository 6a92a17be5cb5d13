// The drawn frame of a fixture package, read back as cells: header,
// dashboard, layout, the section lists, badges and help lines.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>

#include "base/format.h"
#include "base/strings.h"
#include "zarnu-tui/internal/cli/cli_error.h"
#include "zarnu-tui/internal/look/cells_testing.h"
#include "zarnu-tui/internal/look/width.h"
#include "zarnu-tui/internal/views/project/project_testing.h"
#include "zarnu-tui/internal/zarnud/composite.h"

namespace tui::project {
namespace {

// SGR parameters as text: 48;2 sets a 24-bit background and 38;2 a foreground, then come red,
// green and blue. The tests compare them as strings with a cell's bg and fg, so the spelling has
// to match to the character.
constexpr char kPrimaryBg[] = "48;2;155;143;255";
constexpr char kPrimaryFg[] = "38;2;155;143;255";
constexpr char kSuccessBg[] = "48;2;74;222;128";
constexpr char kSuccessFg[] = "38;2;74;222;128";
constexpr char kErrorBg[] = "48;2;248;113;113";
constexpr char kMutedBg[] = "48;2;156;163;175";

// Goes through mktime, so the parts are read in the zone of the machine running the test. tm
// counts years from 1900 and months from 0: 2024-03-09 becomes tm_year 124 and tm_mon 2. The
// dashboard test expects the same digits back, which holds in any zone as long as the view prints
// local time too.
std::chrono::system_clock::time_point localTime(int year, int month, int day, int h, int m, int s) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  // A negative value leaves it to mktime to work out whether daylight saving applies. A zero would
  // claim standard time and shift a summer date by an hour.
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

// Splits at line breaks and keeps empty lines. The text after the last break is pushed too, so
// "a\nb" gives two lines, "a\n" gives two with the second empty, and "" gives one empty line. Row
// counts compared with a terminal's height therefore also show that the frame has no trailing
// break.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(text.substr(start, nl - start));
  }
  out.push_back(text.substr(start));
  return out;
}

// Holds the story that the models are booted from. A test that wants other data changes story_
// first and boots afterwards; state that a booted model should have is then set through
// ModelTestAccess, keys or fed messages.
class ProjectViewTest : public ::testing::Test {
 protected:
  ProjectViewTest() {
    story_.project.last_modified = localTime(2024, 3, 9, 14, 5, 7);
    story_.config.provider = "mock";
    story_.scenes = Scenes(12);
    // The sluglines are chosen around the 18 columns a scene row leaves them at the narrowest
    // layout. "INT. KITCHEN - DAWN" has 19, so it is cut to 15 and "..." makes 18; the lighthouse
    // is cut to "EXT. LIGHTHOUSE...", again 18.
    story_.scenes[1].slugline = "INT. KITCHEN - DAY";   // 18: whole
    story_.scenes[2].slugline = "INT. KITCHEN - DAWN";  // 19: cut at 38
    story_.scenes[3].slugline = "EXT. LIGHTHOUSE GALLERY - NIGHT";
    story_.characters = Characters(5);
    story_.locations = Locations(4);
    // The counts are written by hand and match the lists above. Tests that put in 40 scenes leave
    // them at 12, so there the Counts line and the list footer speak of different numbers.
    story_.summary = {12, 5, 4, 1};
    story_.status = {"ingested", true, true, true};
    // Marks the twelve scenes as analysed. Erasing one id from scene_ids before booting is enough
    // to make that scene pending and to put the characters behind their gate.
    story_.index = IndexOf(story_.scenes);
    story_.graph = {40, 55, {}, {}};
  }

  // Each call replaces driver_, so keys and messages go to the model booted last. A model booted
  // earlier can still be drawn and read, but driver_ no longer reaches it. The model goes to the
  // caller, while the driver stays with the fixture.
  std::unique_ptr<Model> booted(int width, int height) {
    auto m = std::make_unique<Model>(story_, story_.project);
    driver_ = std::make_unique<Driver>(*m);
    Boot(*m, *driver_, width, height);
    return m;
  }

  // Draws a new frame on each call. The tests draw before they read visibleRows(), the offset or
  // the selection's sizes, as those belong to the layout of a drawn frame.
  static std::string text(Model& m) { return look::StripStyles(m.View()); }

  FakeStory story_;
  std::unique_ptr<Driver> driver_;
};

// Checks the layout by columns. The sidebar's box takes its width and two edges, two blank columns
// follow, and the content's box fills the rest, with an edge and a blank on either side. At 72
// columns and a sidebar of 26 that box is 72 - 26 - 4 = 42 wide, so 38 are left inside.
TEST_F(ProjectViewTest, FrameHeaderAndDashboardAtThreeSizes) {
  struct Size {
    int width, height, sidebar, inner;
  };
  // Each as tall as the whole dashboard needs (ProjectViewTest.TheFrameFitsTheTerminal
  // has shorter terminals).
  for (const Size& size : {Size{72, 40, 26, 38}, Size{100, 40, 32, 60}, Size{200, 50, 38, 154}}) {
    SCOPED_TRACE(size.width);
    std::unique_ptr<Model> m = booted(size.width, size.height);
    const std::string frame = m->View();
    const std::vector<std::string> rows = lines(look::StripStyles(frame));
    ASSERT_GE(static_cast<int>(rows.size()), size.height);
    // Measured in terminal columns, not bytes: a box-drawing character is one column but three
    // bytes in UTF-8, so size() would give another number.
    for (const std::string& row : rows) ASSERT_EQ(look::DisplayWidth(row), size.width) << row;
    EXPECT_EQ(rows[0].rfind("\u256d", 0), 0u);
    // The corner takes three bytes in UTF-8, hence the last three bytes of the row. The check
    // above it is a starts-with test, as rfind from position 0 can match at the start alone.
    EXPECT_EQ(rows[0].substr(rows[0].size() - 3), "\u256e");
    const std::string all = look::StripStyles(frame);
    // The text inside a badge has a blank on either side, which is why two blanks stand before OFF
    // and one after it.
    for (const char* want : {"Project Dashboard", "Title: The Kestrel Frequency", "Path: /stories/kestrel.tolq",
                             "Modified: 2024-03-09 14:05:07", "AI: provider mock, model default",
                             "Counts: scenes 12  characters 5  locations 4  compositions 1", "Watch:  OFF ",
                             "Scenes: complete 12  pending 0", "Characters: complete 0  pending 5",
                             "Graph: entities 40  relationships 55", "Graph runs: none recorded in the package"}) {
      EXPECT_NE(all.find(want), std::string::npos) << want << "\n" << all;
    }

    // The badges in their colours.
    look::Cells cells = look::ReadCells(frame);
    // A text that isn't found comes back with a negative row. Returning "missing" then avoids an
    // index out of range and makes the failed comparison say what went wrong.
    auto bg = [&](std::string_view what) {
      auto [row, col] = look::Find(cells, what);
      return row < 0 ? std::string("missing") : cells[row][col].bg;
    };
    EXPECT_EQ(bg("INGESTED"), kSuccessBg);
    EXPECT_EQ(bg("COMPLETE"), kSuccessBg);
    EXPECT_EQ(bg("PARTIAL"), kPrimaryBg) << "characters wait for their analyses";
    EXPECT_EQ(bg("OFF"), kMutedBg);

    // The body: the sidebar and the content box, whose right edge is the
    // terminal's last column.
    auto [sections, col] = look::Find(cells, "Sections");
    // Zero is refused as well as the -1 of a failed search, since the row above the title, the top
    // edge of both boxes, is read next.
    ASSERT_GT(sections, 0);
    const std::vector<look::Cell>& top = cells[sections - 1];
    ASSERT_EQ(static_cast<int>(top.size()), size.width);
    EXPECT_EQ(top[0].text, "\u256d");
    // With a sidebar of 26 its box spans columns 0 to 27, columns 28 and 29 are the gap, and the
    // content's box opens at column 30.
    EXPECT_EQ(top[size.sidebar + 1].text, "\u256e");
    EXPECT_EQ(top[size.sidebar + 4].text, "\u256d");
    EXPECT_EQ(top[size.width - 1].text, "\u256e");
    EXPECT_EQ(m->selection().content_inner_width, size.inner);
  }

  // A terminal smaller than 72 x 20 is laid out as 72 x 20 with a body of
  // 10 rows and a list of 6, taller than the terminal; a terminal of 72 x
  // 20 gets a frame that fits it (TheFrameFitsTheTerminal).
  std::unique_ptr<Model> small = booted(50, 10);
  const std::string small_frame = small->View();
  EXPECT_EQ(small->selection().content_rows, 6);
  EXPECT_EQ(small->visibleRows(), 6);
  EXPECT_FALSE(small->selection().fitted);
  EXPECT_GT(look::Height(small_frame), 20);
  std::unique_ptr<Model> least = booted(72, 20);
  EXPECT_EQ(look::Height(least->View()), 20);
  EXPECT_TRUE(least->selection().fitted);
  EXPECT_LT(least->visibleRows(), 6) << "fitted, a list may show fewer rows";
}

// Draws five kinds of body at four terminal sizes and asks for exactly the terminal's rows and
// columns each time. The second half pins the order in which the list and the dashboard give up
// rows as the terminal gets shorter.
TEST_F(ProjectViewTest, TheFrameFitsTheTerminal) {
  story_.scenes = Scenes(40);
  story_.index.scene_ids.erase("s4");  // characters behind their gate: a gate line under the list
  // A screen to draw, with the steps that lead to it from a freshly booted model. A new model is
  // booted for each pair of size and body, so one body's keys don't carry over into the next.
  struct Body {
    const char* name;
    std::function<void(Model&, Driver&)> open;
  };
  const Body bodies[] = {
      {"scenes", [](Model&, Driver&) {}},
      {"characters", [](Model&, Driver& d) { d.Key("c"); }},
      {"locations", [](Model&, Driver& d) { d.Key("l"); }},
      {"detail",
       [](Model&, Driver& d) {
         // The sidebar has the focus after booting. Tab hands it to the list, so that enter opens
         // the detail of the row under the cursor.
         d.Key("tab");
         d.Key("enter");
         d.DeliverAll();
       }},
      {"boot", [](Model& m, Driver&) { ModelTestAccess::boot(m).loading = true; }},
  };
  struct Size {
    int width, height;
  };
  for (const Size& size : {Size{72, 20}, Size{80, 24}, Size{100, 30}, Size{120, 40}}) {
    for (const Body& body : bodies) {
      SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " " + body.name);
      std::unique_ptr<Model> m = booted(size.width, size.height);
      body.open(*m, *driver_);
      const std::string shown = text(*m);
      const std::vector<std::string> rows = lines(shown);
      ASSERT_EQ(static_cast<int>(rows.size()), size.height) << shown;
      for (const std::string& row : rows) EXPECT_EQ(look::DisplayWidth(row), size.width) << row;
      // The help line is last, broken between its items only.
      const std::vector<std::string> help = look::HelpRows(shown);
      ASSERT_FALSE(help.empty()) << shown;
      // Joining the help rows with the separator has to give back the unbroken text. A break
      // inside an item would put a separator in the middle of it and fail here.
      EXPECT_EQ(base::Join(help, "  |  "), m->contextHelpText()) << shown;
      EXPECT_EQ(help.back().substr(help.back().size() - 6), "q quit");
      // The detail and the boot screen have no list to count. The name is wrapped in a string_view
      // because comparing two char pointers with != would compare addresses, not letters.
      if (std::string_view(body.name) != "detail" && std::string_view(body.name) != "boot") {
        EXPECT_GE(m->visibleRows(), 1);
        EXPECT_NE(shown.find("\u25cf "), std::string::npos) << "a row of the list";
        // From 80 x 24 on, the list's footer stays in view too.
        if (size.width >= 80) {
          EXPECT_NE(shown.find("Showing 1-"), std::string::npos) << shown;
        }
      }
    }
  }

  // The list gives up its rows down to 6 before the dashboard gives up a
  // line; then the dashboard and the header give up lines, the list keeping
  // its 6 rows, and the sections, the title and the AI line stay.
  std::unique_ptr<Model> m = booted(100, 32);
  std::string shown = text(*m);
  EXPECT_NE(shown.find("Graph runs: none recorded in the package"), std::string::npos) << shown;
  EXPECT_EQ(m->visibleRows(), 6) << shown;
  m = booted(100, 31);
  shown = text(*m);
  EXPECT_EQ(shown.find("Graph runs:"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Graph: entities 40"), std::string::npos) << shown;
  EXPECT_EQ(m->visibleRows(), 6) << shown;
  m = booted(80, 24);
  shown = text(*m);
  EXPECT_GE(m->visibleRows(), 6) << shown;
  EXPECT_NE(shown.find("Showing 1-" + std::to_string(m->visibleRows()) + " of 40"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Graph runs:"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Modified:"), std::string::npos) << shown;
  for (const char* kept : {"Scenes", "Characters", "Locations", "Title: The Kestrel Frequency", "AI: provider mock"}) {
    EXPECT_NE(shown.find(kept), std::string::npos) << kept << "\n" << shown;
  }
  // As tall as the layout needs, the frame is laid out as before.
  m = booted(100, 60);
  shown = text(*m);
  EXPECT_FALSE(m->selection().fitted);
  EXPECT_GE(m->visibleRows(), 6);
  EXPECT_EQ(look::Height(m->View()), 60);
}

// Scrolls by the smallest step: the offset changes when the cursor would otherwise be out of view,
// and then by one. Both directions are walked, because a window that kept the cursor at one edge
// would pass on the way down and fail on the way up.
TEST_F(ProjectViewTest, TheWindowMovesOnlyWhenTheCursorLeavesIt) {
  story_.scenes = Scenes(40);
  story_.index = IndexOf(story_.scenes);
  for (auto [width, height] : {std::pair{80, 24}, std::pair{72, 20}, std::pair{120, 40}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    std::unique_ptr<Model> m = booted(width, height);
    driver_->Key("tab");
    m->View();
    const int rows = m->visibleRows();
    // Down through the rows in view (a frame drawn after each key, as the
    // program does), then once past the last.
    for (int cursor = 1; cursor <= rows; ++cursor) {
      driver_->Key("down");
      const std::string shown = text(*m);
      // The expected offsets are worked out from the row count taken before the loop, so a layout
      // that changed between two keys has to stop the test here.
      ASSERT_EQ(m->visibleRows(), rows) << shown;
      ASSERT_EQ(m->ui().cursor, cursor);
      // With 6 rows in view, cursor 5 is still the last visible row and the footer reads 1-6.
      // Cursor 6 pushes the offset to 1 and the footer to 2-7.
      const int offset = cursor < rows ? 0 : 1;
      ASSERT_EQ(m->ui().offset, offset) << shown;
      ASSERT_NE(shown.find(base::Sprintf("Showing %d-%d of 40", offset + 1, offset + rows)), std::string::npos)
          << shown;
      ASSERT_NE(shown.find(base::Sprintf("\u25b6 \u25cf analyzed INT. ROOM %d - DAY", cursor)), std::string::npos)
          << shown;
    }
    // Back up: the window stays until the cursor leaves it at its top.
    for (int cursor = rows - 1; cursor >= 0; --cursor) {
      // The way up starts with the offset at 1. Down to cursor 1 the row is still in view and the
      // offset stays; cursor 0 lies above the window and pulls it back to 0, hence the minimum of
      // cursor and 1.
      driver_->Key("up");
      // Drawn for the sake of drawing, its text dropped: the offset is checked after a frame, as
      // on the way down.
      text(*m);
      ASSERT_EQ(m->ui().offset, std::min(cursor, 1)) << cursor;
    }
  }
}

// A failed row carries its retry count and the age of the failure before the slugline, which makes
// it wider than its neighbours. If it wrapped, it would take a second line and push the legend and
// footer down.
TEST_F(ProjectViewTest, AFailedRowStaysOneLine) {
  story_.scenes = Scenes(40);
  story_.scenes[2].slugline = "INT. KEEPER'S COTTAGE - RADIO ROOM - NIGHT";
  story_.index = IndexOf(story_.scenes);
  for (auto [width, height] : {std::pair{72, 40}, std::pair{80, 24}, std::pair{120, 40}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    std::unique_ptr<Model> m = booted(width, height);
    EntityStates<domain::SceneAnalysis>& scenes = ModelTestAccess::scenes(*m);
    scenes.state["s2"] = "failed";
    scenes.retry_count["s2"] = 12;
    // 75 minutes show as "1h ago", so ages are cut to whole hours. The value lies well inside that
    // hour, and a slow run doesn't tip it over to another label.
    scenes.last_error["s2"] = std::chrono::system_clock::now() - std::chrono::minutes(75);
    driver_->Key("tab");
    for (int i = 0; i < 2; ++i) driver_->Key("down");  // marked: wider still
    const std::string shown = text(*m);
    const std::vector<std::string> rows = lines(shown);
    // Each row of the window is one line, so the footer stays in view.
    int first = -1, legend = -1;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (first < 0 && rows[i].find("\u25cf analyzed INT. ROOM 0 - DAY") != std::string::npos) first = i;
      if (rows[i].find("Legend: ") != std::string::npos) legend = i;
    }
    ASSERT_GE(first, 0) << shown;
    // The legend follows straight after the last list row, so the distance from the first scene
    // equals the number of visible rows. A row wrapped onto a second line would make it one more.
    EXPECT_EQ(legend - first, m->visibleRows()) << shown;
    EXPECT_NE(shown.find(base::Sprintf("Showing 1-%d of 40", m->visibleRows())), std::string::npos) << shown;
    EXPECT_NE(shown.find("\u25b6 \u25cf failed (retry 12, 1h ago) INT."), std::string::npos) << shown;
  }
}

// Puts the same failed tool run into each of the seven error fields in turn and reads its
// dashboard line back out of the frame. In the narrower terminals just the innermost cause is
// expected, without the chain of function names before it.
TEST_F(ProjectViewTest, AFailedRunShowsInOneLine) {
  story_.scenes = Scenes(40);
  // What a tool run leaves: its log lines, its verdict last; and an error
  // of one line.
  const std::string cause = "connection refused (Couldn't connect to server)";
  // The output mixes a log line and a JSON list with the verdict, which comes last. Neither of the
  // first two may turn up in the dashboard in its place.
  const base::Error tool_err = cli::NewCLIError(
      "analyze-all-scenes",
      "{\"level\":\"warn\",\"msg\":\"Provider call failed\"}\n[\n  {\"status\": \"failed\"}\n]\n"
      "\u2717 handleBotCommandWithHandler: scene analysis: Execute: Analyze: callLLMWithRetry: dial tcp: " +
          cause,
      base::Error::New("exit status 1"));
  const std::string verdict = cli::FailureLine(tool_err);
  struct Case {
    const char* label;
    std::function<base::Error&(Model&)> field;
  };
  // The trailing return types keep the references. Without them the lambdas would return copies,
  // and the error could not be set in the model through them.
  const Case cases[] = {
      {"Ingest error: ", [](Model& m) -> base::Error& { return ModelTestAccess::pipeline(m).ingest_err; }},
      {"Analyze-all-scenes error: ", [](Model& m) -> base::Error& { return ModelTestAccess::runs(m).analyze_all_err; }},
      {"Analyze-all-characters error: ",
       [](Model& m) -> base::Error& { return ModelTestAccess::runs(m).analyze_all_characters_err; }},
      {"Analyze-all-locations error: ",
       [](Model& m) -> base::Error& { return ModelTestAccess::runs(m).analyze_all_locations_err; }},
      {"Analyze-scene error: ", [](Model& m) -> base::Error& { return ModelTestAccess::runs(m).analyze_err; }},
      {"Analyze-character error: ",
       [](Model& m) -> base::Error& { return ModelTestAccess::runs(m).character_analyze_err; }},
      {"Analyze-location error: ",
       [](Model& m) -> base::Error& { return ModelTestAccess::runs(m).location_analyze_err; }},
  };
  for (auto [width, height] : {std::pair{80, 24}, std::pair{120, 40}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " " + c.label);
      std::unique_ptr<Model> m = booted(width, height);
      c.field(*m) = tool_err;
      const std::string shown = text(*m);
      const std::vector<std::string> rows = lines(shown);
      ASSERT_EQ(static_cast<int>(rows.size()), height) << shown;
      // One line, inside the dashboard's box: the label and the verdict's
      // cause, whole or its middle cut (its start in at least half the
      // room, "...", its end).
      const int row = [&] {
        for (size_t i = 0; i < rows.size(); ++i) {
          if (rows[i].find(c.label) != std::string::npos) return static_cast<int>(i);
        }
        return -1;
      }();
      ASSERT_GE(row, 0) << shown;
      const std::string inside = rows[row].substr(rows[row].find(c.label));
      // The box's right edge is searched from the end and with the blank before it, so what lies
      // between label and edge is the message and its padding.
      const size_t edge = inside.rfind(" \u2502");
      ASSERT_NE(edge, std::string::npos) << rows[row];
      std::string shown_cause = inside.substr(std::strlen(c.label), edge - std::strlen(c.label));
      // Drops the padding. If nothing but blanks were left, find_last_not_of would give npos,
      // adding 1 would wrap to 0, and the whole string would be erased.
      shown_cause.erase(shown_cause.find_last_not_of(' ') + 1);
      // The 4 are the box's two edges and the blank inside each. The cause is 47 columns wide: at
      // 80 columns "Analyze-all-locations error: " takes 29 and leaves exactly 47, so it stands
      // whole, while the characters' label takes 30, leaves 46, and the cause is cut.
      const int room = width - 4 - look::DisplayWidth(c.label);
      const size_t dots = shown_cause.find("...");
      if (look::DisplayWidth(cause) <= room) {
        EXPECT_EQ(shown_cause, cause) << rows[row];
      } else {
        ASSERT_NE(dots, std::string::npos) << rows[row];
        EXPECT_EQ(look::DisplayWidth(shown_cause), room) << "cut to the box's width\n" << rows[row];
        EXPECT_TRUE(cause.starts_with(shown_cause.substr(0, dots))) << rows[row];
        // Doubled rather than halving the room, so that an odd room isn't rounded down. In a room
        // of 46 the start must have at least 23 columns; with "..." and the end the line fills all
        // 46.
        EXPECT_GE(2 * look::DisplayWidth(shown_cause.substr(0, dots)), room) << rows[row];
        EXPECT_TRUE(cause.ends_with(shown_cause.substr(dots + 3))) << rows[row];
      }
      EXPECT_GE(m->visibleRows(), 6) << shown;
    }
  }

  // Wide enough, the verdict stands whole; without one, an error's first
  // line.
  std::unique_ptr<Model> m = booted(200, 50);
  ModelTestAccess::runs(*m).analyze_all_err = tool_err;
  ModelTestAccess::runs(*m).analyze_all_locations_err = base::Error::New("provider down\nsee the log");
  // Called directly, the dashboard comes without its box and the frame's padding, so whole lines
  // can be compared. The line break expected after "provider down" shows that "see the log" was
  // dropped.
  const std::string dashboard = look::StripStyles(m->viewProjectDashboard());
  EXPECT_NE(dashboard.find("Analyze-all-scenes error: " + verdict + "\nAnalyze-all-locations error: provider down\n"),
            std::string::npos)
      << dashboard;
}

// At 100 x 30 there isn't room for all lines. A graph error that wraps ErrNoCLIAdapter keeps its
// line even if the list falls below 6 rows; any other graph error gives up its line and the list
// keeps its 6.
TEST_F(ProjectViewTest, WithoutTheToolTheGraphLineStaysAsTheErrorLinesDo) {
  // An ingested package whose graph summary the missing tool cannot give,
  // and one whose graph line is an error of the tool's own.
  struct Case {
    base::Error err;
    bool stays;
  };
  // %w keeps ErrNoCLIAdapter in the error's chain behind the added text. The second error is a
  // plain one with no such cause, and that is the difference between the two cases.
  const Case cases[] = {
      {base::Errorf("graph summary: %w", zarnud::ErrNoCLIAdapter()), true},
      {base::Error::New("unknown subcommand: graph"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err.message());
    // Set before booting, since the graph summary is asked for while the model boots.
    story_.Fail("QueryGraphSummary", c.err);
    std::unique_ptr<Model> m = booted(100, 30);
    ModelTestAccess::runs(*m).analyze_err = base::Error::New("CLI adapter not available");
    const std::string shown = text(*m);
    const std::string line = "Graph: " + c.err.message();
    ASSERT_EQ(look::Height(shown), 30) << shown;
    EXPECT_NE(shown.find("Analyze-scene error: CLI adapter not available"), std::string::npos) << shown;
    if (c.stays) {
      EXPECT_NE(shown.find(line), std::string::npos) << shown;
      EXPECT_GE(m->visibleRows(), 1) << shown;
    } else {
      EXPECT_EQ(shown.find(line), std::string::npos) << shown;
      EXPECT_GE(m->visibleRows(), 6) << shown;
    }
  }
}

TEST_F(ProjectViewTest, SectionLists) {
  std::unique_ptr<Model> m = booted(72, 40);
  std::string shown = text(*m);
  EXPECT_NE(shown.find("  \u25cf analyzed INT. ROOM 0 - DAY"), std::string::npos) << shown;
  // The blank after DAY shows that the 18-column slugline was left whole; the next check sees the
  // 19-column one cut.
  EXPECT_NE(shown.find("\u25cf analyzed INT. KITCHEN - DAY "), std::string::npos);
  EXPECT_NE(shown.find("\u25cf analyzed INT. KITCHEN - ...  "), std::string::npos);
  EXPECT_NE(shown.find("EXT. LIGHTHOUSE..."), std::string::npos);
  look::Cells cells = look::ReadCells(m->View());
  auto [row, col] = look::Find(cells, "\u25cf analyzed INT. ROOM 0");
  ASSERT_GE(row, 0);
  EXPECT_EQ(cells[row][col].fg, kSuccessFg);
  // The mark, when there is one, stands two columns left of the bullet, with a blank between them.
  EXPECT_EQ(cells[row][col - 2].bg, "") << "no mark while the sidebar has the focus";

  // The content takes the focus: the row is marked on the primary colour,
  // the sidebar's row turns to a bullet.
  driver_->Key("tab");
  cells = look::ReadCells(m->View());
  std::tie(row, col) = look::Find(cells, "\u25b6 \u25cf analyzed INT. ROOM 0");
  ASSERT_GE(row, 0);
  EXPECT_EQ(cells[row][col].bg, kPrimaryBg);
  // SGR 30 is a black foreground, here for text on the primary colour.
  EXPECT_EQ(cells[row][col].fg, "30");
  EXPECT_NE(look::StripStyles(m->View()).find("\u2022 Scenes"), std::string::npos);
  driver_->Key("shift+tab");
  cells = look::ReadCells(m->View());
  std::tie(row, col) = look::Find(cells, "\u25b6 Scenes");
  ASSERT_GE(row, 0);
  EXPECT_EQ(cells[row][col].fg, kPrimaryFg);
  EXPECT_TRUE(cells[row][col].bold);

  // Characters behind the gate, at a width that fits the gate line.
  story_.index.scene_ids.erase("s4");
  m = booted(200, 50);
  driver_->Key("c");
  shown = text(*m);
  EXPECT_NE(shown.find("  \u25cf blocked CHARACTER 0"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Legend: \u25cf blocked  \u25cf pending  \u25cf querying  \u25cf analyzing  \u25cf complete  "
                       "\u25cf failed"),
            std::string::npos);
  EXPECT_NE(shown.find("Character analysis gate: Analyze all scenes before running character analysis."),
            std::string::npos);
  EXPECT_NE(shown.find("Showing 1-5 of 5"), std::string::npos);
  EXPECT_NE(shown.find("Scenes: complete 11  pending 1"), std::string::npos);
}

// With an empty index the rows are pending. The box shows 12, so after 21 steps down the cursor is
// on row 21 and the offset is 21 - 12 + 1 = 10. Rooms 10 to 21 are in view, which the footer
// counts from one as 11-22; rooms 9 and 22 lie just outside.
TEST_F(ProjectViewTest, TheListWindowAndItsFooter) {
  story_.scenes = Scenes(40);
  story_.index = {};
  std::unique_ptr<Model> m = booted(200, 36);
  m->View();
  ASSERT_EQ(m->selection().content_rows, 12);
  driver_->Key("tab");
  for (int i = 0; i < 21; ++i) driver_->Key("j");
  ASSERT_EQ(m->ui().offset, 10);
  const std::string shown = text(*m);
  EXPECT_NE(shown.find("Showing 11-22 of 40"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("INT. ROOM 9 - DAY"), std::string::npos);
  EXPECT_NE(shown.find("\u25cf pending INT. ROOM 10 - DAY"), std::string::npos);
  EXPECT_NE(shown.find("\u25cf pending INT. ROOM 21 - DAY"), std::string::npos);
  EXPECT_EQ(shown.find("INT. ROOM 22 - DAY"), std::string::npos);

  // A failed list shows its error and no footer; a loading one its text.
  ModelTestAccess::data(*m).scenes.err = base::Error::New("scenes unreadable");
  EXPECT_EQ(look::StripStyles(m->viewScenes()), "Failed to load scenes: scenes unreadable\nPress r to retry.\n");
  // The error from above is still set, so this also shows that loading takes precedence over a
  // failure.
  ModelTestAccess::data(*m).scenes.loading = true;
  // "Loading scenes..." is 17 columns wide. Its line break is styled with the text, so the empty
  // second line is padded to the same 17.
  EXPECT_EQ(look::StripStyles(m->viewScenes()), "Loading scenes...\n" + std::string(17, ' '))
      << "the closing line break inside the styled text";
  ModelTestAccess::data(*m).locations.value.clear();
  EXPECT_EQ(look::StripStyles(m->viewLocations()).rfind("No locations found.\n", 0), 0u);
}

// Looks for two faults of a layout: rows left empty below the footer, and legend entries or badges
// broken across lines. Stripped pieces are searched in the whole frame, where a piece split over
// two rows can't match.
TEST_F(ProjectViewTest, TheListFillsItsBoxAndLegendEntriesAndBadgesStayWhole) {
  story_.scenes = Scenes(40);
  story_.characters = Characters(60);
  story_.index = IndexOf(story_.scenes);
  story_.index.scene_ids.erase("s4");  // characters behind their gate: a gate line under the list
  struct Case {
    int width, height;
    const char* key;  // the section
  };
  const Case cases[] = {{72, 40, "s"}, {80, 24, "s"}, {120, 40, "s"}, {120, 40, "c"}, {100, 60, "c"}, {200, 50, "s"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.key);
    std::unique_ptr<Model> m = booted(c.width, c.height);
    ModelTestAccess::pipeline(*m).stage_recorded = false;  // a badge with a blank inside
    driver_->Key(c.key);
    const std::string shown = text(*m);
    const std::vector<std::string> rows = lines(shown);
    // The footer is the box's last row: the next row is the bottom edge of
    // the sidebar's box and of the content's.
    size_t footer = 0;
    while (footer < rows.size() && rows[footer].find("Showing 1-") == std::string::npos) ++footer;
    // Catches a missing footer as well, for then the index equals the number of rows, and it
    // guards the read of the next row.
    ASSERT_LT(footer + 1, rows.size()) << shown;
    const std::string& edge = rows[footer + 1];
    // Two lower left corners in one row mean that the sidebar's box and the content's end
    // together, directly under the footer.
    const size_t corner = edge.find("\u2570");
    EXPECT_NE(corner, std::string::npos) << shown;
    EXPECT_NE(edge.find("\u2570", corner + 1), std::string::npos) << shown;
    int first = 0, last = 0, count = 0;
    // The search for "Showing " skips the sidebar's part of the row. Three converted numbers mean
    // the footer has its full form.
    ASSERT_EQ(std::sscanf(rows[footer].substr(rows[footer].find("Showing ")).c_str(), "Showing %d-%d of %d", &first,
                          &last, &count),
              3);
    EXPECT_EQ(last, m->visibleRows());
    EXPECT_LT(last, count) << "a list longer than its box";
    // Every entry of the legend stands whole on one row.
    for (const std::string& entry : Model::stateLegendEntries()) {
      EXPECT_NE(shown.find(look::StripStyles(entry)), std::string::npos) << entry << "\n" << shown;
    }
    // Each badge of the pipeline line stands whole beside its label.
    for (const std::string& badge :
         {"Stage " + m->stageBadge(), "Parsed " + Model::statusBadge(true), "Addressable " + Model::statusBadge(true),
          "Analyzed " + m->analyzedProjectBadge()}) {
      EXPECT_NE(shown.find(look::StripStyles(badge)), std::string::npos) << badge << "\n" << shown;
    }
  }
}

// Covers the running line, the graph lines and the error lines. Most are read from
// viewProjectDashboard() itself, which gives the lines without the frame's box.
TEST_F(ProjectViewTest, ActivityAndGraphLines) {
  std::unique_ptr<Model> m = booted(200, 50);
  EXPECT_EQ(m->runningActivityLine(), "");
  ModelTestAccess::pipeline(*m).ingesting = true;
  ModelTestAccess::scenes(*m).state["s1"] = "analyzing";
  ModelTestAccess::scenes(*m).state["s2"] = "analyzing";
  EXPECT_EQ(look::StripStyles(m->runningActivityLine()),
            " RUNNING  ingest | active analyses: scenes 2  chars 0  locs 0");
  look::Cells cells = look::ReadCells(m->View());
  auto [row, col] = look::Find(cells, "RUNNING");
  ASSERT_GE(row, 0);
  EXPECT_EQ(cells[row][col].bg, kPrimaryBg);

  // Stale runs, a type breakdown and undefined assertions.
  domain::GraphRecords records;
  // A default run record counts as a run but not as a current one, hence "1 (0 current)".
  // Observations are shown as current over total, here 3/9.
  records.runs = {domain::GraphRunSummary{}};
  records.current_by_type = {{"scene", 5}, {"character", 2}};
  records.observations = 9;
  records.current_observations = 3;
  records.undefined_currency_assertions = 1;
  driver_->Feed(GraphRecordsLoadedMsg{records, base::Error()});
  // The summary fails while the records arrived, and the two don't affect each other: the error
  // stands on the Graph line and the runs stand below it.
  driver_->Feed(GraphSummaryLoadedMsg{std::nullopt, base::Error::New("unknown subcommand: graph")});
  std::string dashboard = look::StripStyles(m->viewProjectDashboard());
  EXPECT_NE(dashboard.find("Graph: unknown subcommand: graph\nGraph runs: 1 (0 current)  observations 3/9 current  "
                           "[character 2, scene 5]  +1 assertions of undefined currency  \u2014 stale, re-run to "
                           "refresh"),
            std::string::npos)
      << dashboard;
  EXPECT_EQ(dashboard.back(), 'h') << "no trailing line break";

  // The last flag turned off takes the package back to before its ingest. The graph lines give way
  // to a hint and the 12 scenes count as blocked, although the index had them analysed and two
  // were analyzing.
  driver_->Feed(PackageStatusMsg{{"parsed", true, true, false}, base::Error()});
  dashboard = look::StripStyles(m->viewProjectDashboard());
  EXPECT_NE(dashboard.find("Graph: available after ingest"), std::string::npos);
  EXPECT_EQ(dashboard.find("Graph runs"), std::string::npos);
  EXPECT_NE(dashboard.find("Scenes: complete 0  pending 0  blocked 12"), std::string::npos) << dashboard;
  ModelTestAccess::pipeline(*m).ingest_err = base::Error::New("ingest failed");
  ModelTestAccess::runs(*m).analyze_all_locations_err = base::Error::New("provider down");
  dashboard = look::StripStyles(m->viewProjectDashboard());
  EXPECT_NE(dashboard.find("Ingest error: ingest failed\nAnalyze-all-locations error: provider down\n"),
            std::string::npos);
}

// A table of states, each set on a freshly booted model, with the two badges and the help items
// they lead to. Help fragments that contain the separator also fix the order of neighbouring
// items.
TEST_F(ProjectViewTest, BadgesAndHelpLines) {
  struct Case {
    const char* name;
    std::function<void(Model&)> setup;
    const char* stage;     // stripped stage badge
    const char* analyzed;  // stripped analysed-project badge
    std::vector<std::string> help_has, help_lacks;
  };
  auto pipeline = [](Model& m) -> Model::Pipeline& { return ModelTestAccess::pipeline(m); };
  // Forgets what the screen knows of the scene analyses.
  auto unanalyzed = [](Model& m) { ModelTestAccess::scenes(m) = {}; };
  // An empty list has nothing left to analyse. With the scenes done, emptying these two turns the
  // project badge from PARTIAL to COMPLETE.
  auto emptyLists = [](Model& m) {
    ModelTestAccess::data(m).characters.value.clear();
    ModelTestAccess::data(m).locations.value.clear();
  };
  const Case cases[] = {
      {"recorded parse",
       [&](Model& m) {
         pipeline(m).stage = "parsed";
         pipeline(m).ingested_complete = false;
       },
       " PARSED ",
       " BLOCKED ",
       {"f source  |  i ingest  |  r refresh"},
       {"a analyze", "A analyze all scenes"}},
      {"inferred stage, every list analysed or empty",
       [&](Model& m) {
         // Only the stage's name and origin change; ingested_complete stays true. So the badge
         // reads "PARSED (INFERRED)" while the project is not blocked and ingest isn't offered.
         pipeline(m).stage = "parsed";
         pipeline(m).stage_recorded = false;
         emptyLists(m);
       },
       " PARSED (INFERRED) ",
       " COMPLETE ",
       {"a re-analyze selected scene  |  A analyze all scenes  |  r refresh"},
       {"i ingest"}},
      {"status failed",
       [&](Model& m) { pipeline(m).status_err = base::Error::New("x"); },
       " UNKNOWN ",
       " PARTIAL ",
       {},
       {}},
      {"status loading", [&](Model& m) { pipeline(m).status_loading = true; }, " READING ", " PARTIAL ", {}, {}},
      {"no stage", [&](Model& m) { pipeline(m).stage.clear(); }, " NONE ", " PARTIAL ", {}, {}},
      {"ingesting",
       [&](Model& m) {
         // The package isn't ingested, which would normally offer "i ingest", but a running ingest
         // takes that item away.
         pipeline(m).ingested_complete = false;
         pipeline(m).ingesting = true;
       },
       " INGESTED ",
       " BLOCKED ",
       {},
       {"i ingest"}},
      {"one character only",
       [&](Model& m) {
         // With the scenes forgotten, one analysed character is enough to move the badge from
         // PENDING to PARTIAL.
         unanalyzed(m);
         ModelTestAccess::characters(m).analysis["c1"].summary = "held";
         ModelTestAccess::characters(m).state["c1"] = "analyzed";
       },
       " INGESTED ",
       " PARTIAL ",
       {},
       {}},
      {"a scene analysis running",
       [&](Model& m) {
         unanalyzed(m);
         // A running scene analysis counts as a start, so the badge is PARTIAL with nothing
         // finished. It takes away the single analysis but not the bulk one.
         ModelTestAccess::runs(m).analyzing_scene = true;
       },
       " INGESTED ",
       " PARTIAL ",
       {"f source  |  A analyze all scenes"},
       {"a analyze"}},
      {"nothing analysed", unanalyzed, " INGESTED ", " PENDING ", {"a analyze selected scene"}, {}},
      {"no scenes",
       [&](Model& m) {
         // With all three lists empty the badge says PENDING, not COMPLETE: empty characters and
         // locations count as done just beside analysed scenes.
         ModelTestAccess::data(m).scenes.value.clear();
         emptyLists(m);
       },
       " INGESTED ",
       " PENDING ",
       {},
       {"a analyze selected scene", "A analyze all scenes"}},
      {"characters running in bulk",
       [](Model& m) { ModelTestAccess::runs(m).analyzing_all_characters = true; },
       " INGESTED ",
       " PARTIAL ",
       {"a re-analyze selected scene"},
       {"A analyze all scenes"}},
      {"characters behind the gate",
       [](Model& m) {
         // The scene is removed from both places that mark it as analysed. The gate then hides the
         // bulk run for characters, while analysing the selected one is still offered.
         ModelTestAccess::scenes(m).indexed.erase("s0");
         ModelTestAccess::scenes(m).state.erase("s0");
         ModelTestAccess::selection(m).ui.section = "characters";
       },
       " INGESTED ",
       " PARTIAL ",
       {"a analyze selected character"},
       {"C analyze all characters"}},
      {"characters open",
       [](Model& m) {
         ModelTestAccess::selection(m).ui.section = "characters";
         ModelTestAccess::characters(m).state["c0"] = "analyzed";
       },
       " INGESTED ",
       " PARTIAL ",
       {"a re-analyze selected character  |  C analyze all characters"},
       {}},
      {"locations, a bulk run elsewhere",
       [](Model& m) {
         ModelTestAccess::selection(m).ui.section = "locations";
         // This flag is the scenes' bulk run, yet it also hides the bulk run for locations.
         ModelTestAccess::runs(m).analyzing_all = true;
       },
       " INGESTED ",
       " PARTIAL ",
       {"a analyze selected location"},
       {"L analyze all locations"}},
  };
  story_.characters = Characters(2);
  story_.locations = Locations(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Model> m = booted(100, 30);
    c.setup(*m);
    EXPECT_EQ(look::StripStyles(m->stageBadge()), c.stage);
    EXPECT_EQ(look::StripStyles(m->analyzedProjectBadge()), c.analyzed);
    const std::string help = m->contextHelpText();
    // Start and end of the help line are the same in all these states; what the cases vary lies
    // between them.
    EXPECT_EQ(help.rfind("enter open detail  |  s/c/l sections  |  f source", 0), 0u) << help;
    EXPECT_TRUE(help.ends_with("r refresh  |  ctrl+l console  |  b back  |  q quit")) << help;
    for (const std::string& want : c.help_has) EXPECT_NE(help.find(want), std::string::npos) << want << ": " << help;
    for (const std::string& lack : c.help_lacks) EXPECT_EQ(help.find(lack), std::string::npos) << lack << ": " << help;
  }

  // The badges' colours.
  std::unique_ptr<Model> m = booted(100, 30);
  ModelTestAccess::pipeline(*m).stage_recorded = false;
  // Column 1 is the first letter, after the blank that opens the badge.
  EXPECT_EQ(look::ReadCells(m->stageBadge())[0][1].bg, kMutedBg);
  // stage_recorded is still false here, so the error's colour is shown to win over that of an
  // inferred stage.
  ModelTestAccess::pipeline(*m).status_err = base::Error::New("x");
  EXPECT_EQ(look::ReadCells(m->stageBadge())[0][1].bg, kErrorBg);
  EXPECT_EQ(look::ReadCells(Model::statusBadge(false))[0][1].bg, kMutedBg);

  // The detail pane's help: its own keys, the verb of the entity shown.
  ModelTestAccess::selection(*m).ui.detail_open = true;
  ModelTestAccess::detail(*m).type = "scenes";
  ModelTestAccess::detail(*m).id = "s0";
  EXPECT_EQ(m->contextHelpText(),
            "esc/b close detail  |  j/k scroll  |  pgup/pgdown page  |  a re-analyze scene  |  r refresh  |  ctrl+l "
            "console  |  q quit");
  // A source isn't an entity to analyse, so the "a" item drops out and the rest of the line stays
  // as it was.
  ModelTestAccess::detail(*m).type = "source";
  ModelTestAccess::detail(*m).id = "";
  EXPECT_EQ(m->contextHelpText(),
            "esc/b close detail  |  j/k scroll  |  pgup/pgdown page  |  r refresh  |  ctrl+l console  |  q quit");
}

}  // namespace
}  // namespace tui::project
