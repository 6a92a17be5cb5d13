// The screen's start, its boot, the package status and the loads, and the
// keys that move through it, driven through a story that holds its answers.
#include <gtest/gtest.h>

#include <algorithm>

#include "zarnu-tui/internal/look/cells_testing.h"
#include "zarnu-tui/internal/messages/messages.h"
#include "zarnu-tui/internal/views/project/project_testing.h"

namespace tui::project {
namespace {

// These are SGR parameters for a 24-bit background, 48;2 followed by red, green and blue, in the
// form the cells report their bg.
constexpr char kPrimaryBg[] = "48;2;155;143;255";
constexpr char kSuccessBg[] = "48;2;74;222;128";
constexpr char kErrorBg[] = "48;2;248;113;113";
constexpr char kMutedBg[] = "48;2;156;163;175";

class ProjectModelTest : public ::testing::Test {
 protected:
  // The summary's first three numbers agree with the lengths of the lists. The last flag of the
  // status is the one that says ingested.
  ProjectModelTest() {
    story_.scenes = Scenes(12);
    story_.characters = Characters(5);
    story_.locations = Locations(4);
    story_.summary = {12, 5, 4, 1};
    story_.status = {"ingested", true, true, true};
  }

  // The boot's loads but the package status.
  static void deliverAllButTheStatus(Driver& d) {
    // With the status still held back, a test can look at the boot in its last waiting state. The
    // results are not checked here; the count of five finished loads in the caller would show a
    // missing one.
    d.Deliver<SummaryLoadedMsg>();
    d.Deliver<ScenesLoadedMsg>();
    d.Deliver<CharactersLoadedMsg>();
    d.Deliver<LocationsLoadedMsg>();
    d.Deliver<AnalysisIndexLoadedMsg>();
  }

  FakeStory story_;
};

// The first half looks at the batch before any command has run, the second half at what running it
// does.
TEST_F(ProjectModelTest, InitLoadsInOrderAndTakesTheInspectorAtOnce) {
  Model m(story_, story_.project);
  m.SetWatcherFactory(NoWatcher());
  loop::Cmd init = m.Init();
  ASSERT_EQ(init.kind(), loop::Cmd::Kind::kBatch);
  // Init() pushes nine commands in this case. The watch poll is empty without a watcher and is not
  // kept, which leaves eight with the poll tick last.
  ASSERT_EQ(init.batch().size(), 8u);
  EXPECT_EQ(init.batch()[7].kind(), loop::Cmd::Kind::kTick) << "without a watcher, the first poll tick";
  EXPECT_EQ(init.batch()[7].delay(), std::chrono::seconds(2));
  EXPECT_TRUE(m.watch().polling_active);
  EXPECT_EQ(m.watchStatusBadge().find("OFF") != std::string::npos, true);
  ASSERT_EQ(init.batch()[0].kind(), loop::Cmd::Kind::kTick);
  const loop::Msg tick = init.batch()[0].tick_fn()(std::chrono::system_clock::now());
  EXPECT_EQ(std::any_cast<widgets::SpinnerTickMsg>(tick).id, m.boot().spinner.id()) << "the boot spinner's tick";
  EXPECT_NE(m.boot().spinner.id(), m.detail().spinner.id());
  // The two kinds of load differ in when they reach for their service: the inspector while the
  // command is built, the backend only once the command runs. Moving either would change these
  // counts.
  EXPECT_EQ(story_.inspector_gets, 2) << "the index and status loads took the inspector when built";
  EXPECT_EQ(story_.backend_gets, 0) << "no backend command has started";

  Driver d(m);
  // Taking the batch runs the loads but holds their answers, so the calls are recorded while the
  // model still counts everything as loading.
  d.Take(init);
  EXPECT_EQ(story_.calls, (std::vector<std::string>{"QueryProjectSummary", "QueryScenes", "QueryCharacters",
                                                    "QueryLocations", "QueryAnalysisIndex", "QueryPackageStatus"}));
  // Summary, scenes, characters and locations go to the backend; the index and the status went to
  // the inspector.
  EXPECT_EQ(story_.backend_gets, 4);
  // One tick is the boot spinner's and the other the first scene state poll.
  EXPECT_EQ(d.Ticks(), 2);
  EXPECT_TRUE(m.boot().loading);
  EXPECT_TRUE(m.data().characters.loading && m.data().locations.loading);
}

TEST_F(ProjectModelTest, BootRowsProgressAndCentring) {
  Model m(story_, story_.project);
  Driver d(m);
  m.Update(loop::WindowSizeMsg{30, 40});
  d.Take(m.Init());
  std::vector<BootRow> rows = m.bootOperationRows();
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], (BootRow{"Project Summary", "running", ""}));
  EXPECT_EQ(rows[4], (BootRow{"Analysis Index", "running", ""}));
  EXPECT_EQ(rows[5], (BootRow{"Graph Metrics", "blocked", "available after ingest"}));
  // A blocked row is not pending: the graph metrics are left out until the status says they will
  // be loaded.
  EXPECT_EQ(m.bootPendingOperations(),
            (std::vector<std::string>{"summary", "scenes", "characters", "locations", "analysis index"}));

  // The status says ingested: six loads, the graph among them.
  ASSERT_TRUE(d.Deliver<PackageStatusMsg>());
  EXPECT_EQ(m.bootProgress(), std::make_pair(0, 6));
  EXPECT_EQ(m.bootOperationRows()[5], (BootRow{"Graph Metrics", "running", ""}));
  EXPECT_EQ(m.bootPendingOperations().back(), "analysis index");
  // The pending list names the graph metrics before the analysis index, while the rows put them
  // last.
  EXPECT_EQ(m.bootPendingOperations()[4], "graph metrics");

  // One of six at width 30: a 16-wide bar with 2 of it filled.
  story_.Fail("QueryProjectSummary", base::Error::New("summary unreadable"));
  // The first summary answer is still held and was a success. It is dropped so that the second
  // start's failing answer is the one delivered.
  d.DropAll();
  d.Take(m.Init());
  ASSERT_TRUE(d.Deliver<SummaryLoadedMsg>());
  EXPECT_EQ(m.bootOperationRows()[0], (BootRow{"Project Summary", "error", "summary unreadable"}));
  std::string shown = look::StripStyles(m.viewBootLoading(0));
  // A failed load counts as finished, hence one of six. A sixth of 16 cells is 2.67 and is cut to
  // 2, and 16.67 percent is cut to 16. The total stays at six because the earlier status still
  // holds after the second Init().
  EXPECT_NE(shown.find("[##--------------] 16%  (1/6)"), std::string::npos) << shown;
  m.Update(loop::WindowSizeMsg{200, 40});
  shown = look::StripStyles(m.viewBootLoading(0));
  // On the wide screen the bar has 30 cells, and a sixth of them is exactly 5.
  EXPECT_NE(shown.find("[#####-------------------------] 16%  (1/6)"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Pending: scenes, characters, locations, graph metrics, analysis index"), std::string::npos);
  EXPECT_NE(shown.find("Project Summary       ERROR   summary unreadable"), std::string::npos) << shown;

  // The badges in their colours.
  look::Cells cells = look::ReadCells(m.viewBootLoading(0));
  // The lambda holds cells by reference, so after the reassignment below it searches the new
  // badges. A text that is not found gives "missing", which fails the comparison instead of
  // reading a cell at a negative row.
  auto bg = [&](std::string_view text) {
    auto [row, col] = look::Find(cells, text);
    return row < 0 ? std::string("missing") : cells[row][col].bg;
  };
  EXPECT_EQ(bg("ERROR"), kErrorBg);
  EXPECT_EQ(bg("RUNNING"), kPrimaryBg);
  EXPECT_EQ(Model::bootStateBadge("queued"), Model::bootStateBadge("running"));
  cells = look::ReadCells(Model::bootStateBadge("blocked") + Model::bootStateBadge("done"));
  EXPECT_EQ(bg("BLOCKED"), kMutedBg);
  EXPECT_EQ(bg("DONE"), kSuccessBg);
  EXPECT_EQ(cells[0][1].fg, "30");
  EXPECT_TRUE(cells[0][1].bold);

  // An error of three lines makes the text 18 line breaks: 5 above it in
  // a height of 30, none in 19.
  story_.Fail("QueryProjectSummary", base::Error::New("one\ntwo\nthree"));
  d.DropAll();
  d.Take(m.Init());
  ASSERT_TRUE(d.Deliver<SummaryLoadedMsg>());
  const std::string text = m.viewBootLoading(0);
  ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 18);
  // Eighteen breaks make 19 lines. In a height of 30 that leaves 11 rows, and half of them, cut to
  // 5, go above the text. A height of 19 leaves none.
  EXPECT_EQ(m.viewBootLoading(30), std::string(5, '\n') + text);
  EXPECT_EQ(m.viewBootLoading(19), text);

  // With no operations there is nothing to divide by, and the bar stays empty.
  EXPECT_EQ(Model::bootProgressBar(3, 0, 10), "[----------]");
  EXPECT_EQ(Model::bootProgressBar(9, 6, 4), "[########]") << "at least 8 wide, never over-full";
}

// The boot ends only when the status has come and, for an ingested package, the graph summary as
// well. Each case gets its own story and model, so nothing carries over from one to the next.
TEST_F(ProjectModelTest, WhenTheBootEnds) {
  struct Case {
    const char* name;
    bool ingested;
    bool index_fails;
  };
  for (const Case& c :
       {Case{"not ingested", false, false}, Case{"ingested", true, false}, Case{"failed index", false, true}}) {
    SCOPED_TRACE(c.name);
    FakeStory story;
    story.scenes = Scenes(3);
    // The text is "parsed" in all the cases, so it is the last flag and not the text that decides
    // about the graph loads.
    story.status = {"parsed", true, true, c.ingested};
    if (c.index_fails) story.Fail("QueryAnalysisIndex", base::Error::New("index unreadable"));
    Model m(story, story.project);
    Driver d(m);
    d.Take(m.Init());
    deliverAllButTheStatus(d);
    EXPECT_TRUE(m.boot().loading) << "the package status is outstanding";
    // The status has no row of its own: five loads are finished, yet the boot goes on.
    EXPECT_EQ(m.bootProgress().first, 5);
    ASSERT_TRUE(d.Deliver<PackageStatusMsg>());
    if (!c.ingested) {
      EXPECT_FALSE(m.boot().loading);
      EXPECT_EQ(m.bootProgress(), std::make_pair(5, 5));
      EXPECT_EQ(d.HeldCount(), 0u) << "no graph load";
      if (c.index_fails) {
        // A failed index leaves the indexed sets as they were, here empty, and its row still reads
        // as done. This is the effect of handleAnalysisIndexLoaded() setting its flag whatever the
        // result.
        EXPECT_EQ(m.bootOperationRows()[4], (BootRow{"Analysis Index", "done", "0 scenes, 0 chars, 0 locs"}));
      }
      continue;
    }
    EXPECT_TRUE(m.boot().loading) << "waiting for the graph summary";
    // The status has just added the graph summary to the total, so progress goes from five of five
    // to five of six.
    EXPECT_EQ(m.bootProgress(), std::make_pair(5, 6));
    ASSERT_TRUE(d.Deliver<GraphSummaryLoadedMsg>());
    EXPECT_FALSE(m.boot().loading) << "the graph records are not waited for";
    EXPECT_EQ(d.Held<GraphRecordsLoadedMsg>(), 1);
  }
}

TEST_F(ProjectModelTest, PackageStatusStartsTheGraphLoadsOnceAndClearsThem) {
  Model m(story_, story_.project);
  Driver d(m);
  Boot(m, d, 100, 30);
  // Looking backwards from position 0 can only match at the start, so this counts the calls that
  // begin with QueryGraph: one for the summary and one for the records.
  auto graphCalls = [&] {
    return std::count_if(story_.calls.begin(), story_.calls.end(),
                         [](const std::string& c) { return c.rfind("QueryGraph", 0) == 0; });
  };
  EXPECT_EQ(graphCalls(), 2);
  ASSERT_TRUE(m.data().graph_summary.value.has_value());
  ASSERT_TRUE(m.data().graph_records.value.has_value());

  story_.ClearCalls();
  // The loads hang on the change to ingested and not on each status that says so. Otherwise every
  // status poll would load the graph again.
  d.Feed(PackageStatusMsg{story_.status, base::Error()});
  EXPECT_EQ(graphCalls(), 0) << "still ingested: no reload";

  // Losing the ingested state drops the graph data at once and blocks the scenes, though their
  // list is still there.
  d.Feed(PackageStatusMsg{{"parsed", true, true, false}, base::Error()});
  EXPECT_FALSE(m.data().graph_summary.value.has_value());
  EXPECT_FALSE(m.data().graph_records.value.has_value());
  EXPECT_FALSE(m.data().graph_summary.loading || m.data().graph_records.loading);
  EXPECT_EQ(m.sceneProcessState("s0"), "blocked");

  d.Feed(PackageStatusMsg{story_.status, base::Error()});
  // The calls were cleared before the drop, so these two belong to the second change alone.
  EXPECT_EQ(graphCalls(), 2) << "ingested again";
  EXPECT_TRUE(m.data().graph_summary.loading && m.data().graph_records.loading) << "flagged before the loads run";

  // A failed status changes nothing but its error.
  d.DeliverAll();
  // The failed answer carries an empty status whose ingested flag is false. Taking it at its word
  // would clear the graph data, so the error has to be looked at first.
  d.Feed(PackageStatusMsg{{}, base::Error::New("status unreadable")});
  EXPECT_TRUE(m.pipeline().ingested_complete);
  EXPECT_EQ(m.pipeline().status_err.message(), "status unreadable");
}

TEST_F(ProjectModelTest, ListAnswers) {
  // A failed scene list: empty, its error, no reads, the selection at 0.
  story_.Fail("QueryScenes", base::Error::New("scenes unreadable"));
  story_.index = IndexOf(story_.scenes);
  Model m(story_, story_.project);
  Driver d(m);
  Boot(m, d, 100, 30);
  EXPECT_TRUE(m.data().scenes.value.empty());
  EXPECT_EQ(m.data().scenes.err.message(), "scenes unreadable");
  EXPECT_EQ(m.ui().cursor, 0);
  // The match is tied to position 0, so npos means that the call does not begin with
  // QuerySceneAnalysis.
  for (const std::string& call : story_.calls) EXPECT_EQ(call.rfind("QuerySceneAnalysis", 0), std::string::npos);

  // A list that comes while the package is not known as ingested drops
  // the held analyses and reads none.
  story_.Heal("QueryScenes");
  ModelTestAccess::scenes(m).analysis["s1"].summary = "held";
  // The flag is set directly and not through a status message, so whatever is dropped below is
  // dropped by the list's own handling.
  ModelTestAccess::pipeline(m).ingested_complete = false;
  story_.ClearCalls();
  d.Feed(ScenesLoadedMsg{story_.scenes, base::Error()});
  EXPECT_TRUE(m.sceneStates().analysis.empty());
  EXPECT_EQ(d.HeldCount(), 0u);

  // Characters recorded as blocked before the scenes came are brought in
  // step when the scenes open their gate.
  story_.index = IndexOf(story_.scenes);
  for (const domain::SceneSummary& s : story_.scenes) story_.scene_analyses[s.id].summary = "read";
  // A second model with its own driver starts from nothing, so the order of its deliveries can be
  // chosen freely.
  Model late(story_, story_.project);
  Driver dl(late);
  dl.Take(late.Init());
  // The elements of a braced list are evaluated from left to right, so the status, the index and
  // the characters arrive in that order and ahead of the scenes.
  for (bool ok :
       {dl.Deliver<PackageStatusMsg>(), dl.Deliver<AnalysisIndexLoadedMsg>(), dl.Deliver<CharactersLoadedMsg>()}) {
    ASSERT_TRUE(ok);
  }
  // Here at() also proves that a state was recorded: it throws when the id has none.
  ASSERT_EQ(late.characterStates().state.at("c0"), "blocked");
  dl.DeliverAll();
  EXPECT_EQ(late.characterStates().state.at("c0"), "pending");
  // The recorded state and the one worked out on request have to agree, which they would not if
  // only the characters' own load updated the record.
  EXPECT_EQ(late.characterProcessState("c0"), "pending");

  // Unknown messages change nothing.
  EXPECT_FALSE(m.Update(std::string("stray")));
}

// The same tick is given twice, during the boot and after it. An answer to the second would keep
// the loop waking for a spinner no longer drawn.
TEST_F(ProjectModelTest, SpinnerTicksAfterTheBootAskForNothing) {
  Model m(story_, story_.project);
  Driver d(m);
  loop::Cmd init = m.Init();
  const loop::Msg tick = init.batch()[0].tick_fn()(std::chrono::system_clock::now());
  EXPECT_TRUE(m.Update(tick)) << "the boot spinner asks for its next tick";
  d.Take(init);
  d.DeliverAll();
  ASSERT_FALSE(m.boot().loading);
  EXPECT_FALSE(m.Update(tick));
}

TEST(ClampAndAdjustTest, Table) {
  struct Case {
    int cursor, offset, length, visible;
    int want_cursor, want_offset;
  };
  // In the second row the cursor goes from 25 to 19, the last index, which is now above the offset
  // of 20, so the offset follows to 19. With 0 rows taken as 1, cursor 3 lies past a window that
  // starts at 1, and the offset becomes 3 - 1 + 1 = 3.
  const Case cases[] = {
      {5, 2, 0, 6, 0, 0},       // an empty list
      {25, 20, 20, 6, 19, 19},  // past the end
      {-3, 0, 5, 6, 0, 0},      // negative
      {2, 4, 20, 6, 2, 2},      // above the window
      {9, 0, 20, 6, 9, 4},      // below it: the least scroll
      {3, 1, 20, 0, 3, 3},      // a window of 0 rows counts as 1
      {4, 2, 20, 6, 4, 2},      // in view: unchanged
  };
  for (const Case& c : cases) {
    UIState s;
    s.cursor = c.cursor;
    s.offset = c.offset;
    UIState got = clampAndAdjust(s, c.length, c.visible);
    EXPECT_EQ(got.cursor, c.want_cursor) << c.cursor << "/" << c.length;
    EXPECT_EQ(got.offset, c.want_offset) << c.cursor << "/" << c.length;
  }
  UIState s;
  s.nav_cursor = 2;
  // The move would give 3, but with three rows the last index is 2.
  EXPECT_EQ(reduceUI(s, MoveNavAction{1, 3}).nav_cursor, 2);
  EXPECT_EQ(reduceUI(s, SetNavCursorAction{-4}).nav_cursor, 0);
  EXPECT_EQ(reduceUI(s, MoveSelectionAction{3, 0, 6}), s) << "an empty list keeps 0, 0";
}

TEST_F(ProjectModelTest, SelectionMovesAndStaysInTheList) {
  story_.scenes = Scenes(20);
  Model m(story_, story_.project);
  Driver d(m);
  // Below 72 x 20 the list keeps its least window of 6 rows (at 72 x 20 the
  // frame fits the terminal, and the list gives up rows: ProjectViewTest).
  Boot(m, d, 50, 10);
  // visibleRows() reads the rows and the fitted flag held in the selection, so the screen is drawn
  // before it is asked.
  m.View();
  ASSERT_EQ(m.visibleRows(), 6);

  // The navigation rows stop at both ends; the section waits for enter.
  d.Key("up");
  EXPECT_EQ(m.ui().nav_cursor, 0);
  // Four steps over three rows: the last two have no effect.
  for (int i = 0; i < 4; ++i) d.Key("j");
  EXPECT_EQ(m.ui().nav_cursor, 2);
  EXPECT_EQ(m.ui().section, "scenes");
  d.Key("enter");
  EXPECT_EQ(m.ui().section, "locations");
  d.Key("s");
  EXPECT_EQ(m.ui().nav_cursor, 0);

  // The same movement keys now act on the list, since tab has moved the focus to the content.
  d.Key("tab");
  for (int i = 0; i < 5; ++i) d.Key("down");
  // Six rows from offset 0 show indexes 0 to 5, so the window has not moved yet. The next step to
  // 6 scrolls by one: 6 - 6 + 1 = 1.
  EXPECT_EQ(std::make_pair(m.ui().cursor, m.ui().offset), std::make_pair(5, 0));
  d.Key("down");
  EXPECT_EQ(std::make_pair(m.ui().cursor, m.ui().offset), std::make_pair(6, 1));
  for (int i = 0; i < 20; ++i) d.Key("j");
  EXPECT_EQ(m.ui().cursor, 19);
  d.Key("down");
  EXPECT_EQ(m.ui().cursor, 19);

  // The list shrinks under the cursor.
  for (int i = 0; i < 4; ++i) d.Key("k");
  ASSERT_EQ(m.ui().cursor, 15);
  // Cursor 15 in a list of 4 is brought back to 3, and the offset has to follow or the window
  // would start past the end.
  d.Feed(ScenesLoadedMsg{Scenes(4), base::Error()});
  EXPECT_EQ(m.ui().cursor, 3);
  EXPECT_LE(m.ui().offset, 3);
  d.Key("shift+tab");
  EXPECT_EQ(m.ui().focus, Focus::kNav);
  // The navigation still stands on the scenes, so enter picks the section already shown. Its
  // selection starts again at the top all the same.
  d.Key("enter");
  EXPECT_EQ(std::make_pair(m.ui().cursor, m.ui().offset), std::make_pair(0, 0));
}

TEST_F(ProjectModelTest, SectionsLoadOnceAndRefreshReloads) {
  story_.Fail("QueryCharacters", base::Error::New("characters unreadable"));
  Model m(story_, story_.project);
  Driver d(m);
  Boot(m, d, 100, 30);
  story_.ClearCalls();
  // Neither section needs a load: the locations are there already, and the characters carry an
  // error.
  d.Key("c");
  d.Key("l");
  d.Key("c");
  EXPECT_TRUE(story_.calls.empty()) << "a failed list is not reloaded by switching to it";
  EXPECT_EQ(m.ui().section, "characters");

  story_.Heal("QueryCharacters");
  d.Key("r");
  // The order is that of refreshEverything(), and only the list of the section on screen is among
  // the calls. The graph loads are there because the package is ingested.
  EXPECT_EQ(story_.calls, (std::vector<std::string>{"QueryPackageStatus", "QueryProjectSummary", "QueryCharacters",
                                                    "QueryAnalysisIndex", "QueryGraphSummary", "QueryGraphRecords"}));
  EXPECT_TRUE(m.data().summary.loading && !m.data().summary.value);
  // The key press itself empties the list and clears the old error, before any answer is
  // delivered.
  EXPECT_TRUE(m.data().characters.loading && m.data().characters.value.empty() && !m.data().characters.err);
  d.DeliverAll();
  EXPECT_EQ(m.data().characters.value.size(), 5u);
  EXPECT_FALSE(m.boot().loading) << "a reload never brings the boot back";

  // Not ingested: the graph data is cleared instead of loaded.
  d.Feed(PackageStatusMsg{{"parsed", true, true, false}, base::Error()});
  story_.ClearCalls();
  d.Key("r");
  EXPECT_EQ(story_.calls, (std::vector<std::string>{"QueryPackageStatus", "QueryProjectSummary", "QueryCharacters",
                                                    "QueryAnalysisIndex"}));

  // b leaves for the project list, with no data.
  d.Key("b");
  // With no detail pane open, b leaves the screen; with one open it would only close it.
  ASSERT_EQ(d.Sent().size(), 1u);
  const auto& change = std::any_cast<const messages::ViewChangeMsg&>(d.Sent()[0]);
  EXPECT_EQ(change.view_name, "welcome");
  EXPECT_FALSE(change.data.has_value());
}

}  // namespace
}  // namespace tui::project
