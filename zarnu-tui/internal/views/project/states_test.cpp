// The analysis process states: how they are derived and kept in step, the
// background reads of missing analyses, the answers of those reads, the
// labels, and the gates of character and location analysis.
#include <gtest/gtest.h>

#include "zarnu-tui/internal/look/cells_testing.h"
#include "zarnu-tui/internal/views/project/project_testing.h"

namespace tui::project {
namespace {

using Clock = std::chrono::system_clock;

domain::SceneAnalysis sceneWith(std::string summary) {
  domain::SceneAnalysis a;
  a.summary = std::move(summary);
  return a;
}

// The default story is ingested but its index lists nothing, so the scenes start pending and the
// character and location gates are closed. A test that needs them open fills story_.index before
// it calls booted().
class ProjectStatesTest : public ::testing::Test {
 protected:
  ProjectStatesTest() {
    story_.scenes = Scenes(3);
    story_.characters = Characters(2);
    story_.locations = Locations(2);
    story_.status = {"ingested", true, true, true};
  }

  // A screen whose loads have all answered.
  std::unique_ptr<Model> booted() {
    auto m = std::make_unique<Model>(story_, story_.project);
    // Each boot makes a new driver for the new screen, so a test may boot several times; the
    // story, with its index and its set failures, carries over.
    driver_ = std::make_unique<Driver>(*m);
    Boot(*m, *driver_, 100, 30);
    // The reads of the boot itself are dropped, so the tests compare just the calls they cause.
    story_.ClearCalls();
    return m;
  }

  FakeStory story_;
  std::unique_ptr<Driver> driver_;
};

// Each row sets up one scene and checks two answers: what the state derives to as recorded, and
// what a sync then writes. They differ where the record is outdated: "querying" on an indexed
// scene derives as "querying" and syncs to "analyzed".
TEST_F(ProjectStatesTest, SceneDerivationAndSync) {
  struct Case {
    bool ingested;
    const char* recorded;  // "" for none
    bool held, indexed;
    const char* derived;
    const char* synced;
  };
  const Case cases[] = {
      {false, "analyzed", false, true, "blocked", "blocked"},  // before ingest, whatever is known
      {true, "querying", false, true, "querying", "analyzed"},
      {true, "querying", false, false, "querying", "pending"},
      {true, "blocked", false, false, "blocked", "pending"},
      {true, "analyzing", false, true, "analyzing", "analyzing"},
      {true, "failed", true, true, "failed", "failed"},
      {true, "", true, false, "analyzed", "analyzed"},
      {true, "", false, true, "analyzed", "analyzed"},
      {true, "", false, false, "pending", "pending"},
      {true, "mystery", false, false, "mystery", "pending"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.recorded) + (c.ingested ? " ingested" : " not ingested"));
    std::unique_ptr<Model> m = booted();
    ModelTestAccess::pipeline(*m).ingested_complete = c.ingested;
    auto& st = ModelTestAccess::scenes(*m);
    // What the boot recorded is wiped, so that a row depends on nothing but its own columns.
    st = {};
    if (*c.recorded) st.state["s0"] = c.recorded;
    // The text is planted in each row, because the sync of a project that is not ingested has to
    // clear it.
    st.err["s0"] = "old failure";
    if (c.held) st.analysis["s0"].summary = "held";
    if (c.indexed) st.indexed.insert("s0");
    EXPECT_EQ(m->sceneProcessState("s0"), c.derived);
    m->syncSceneProcessStates();
    EXPECT_EQ(m->sceneStates().state.at("s0"), c.synced);
    if (!c.ingested) {
      EXPECT_FALSE(m->sceneStates().err.contains("s0")) << "blocked clears the failure text";
    }
  }

  // A scene that left the list loses its state, error, count and time.
  std::unique_ptr<Model> m = booted();
  // The reference goes straight to the model's maps, so the checks after the sync see its effect.
  // The id "gone" is not among the three listed scenes.
  auto& st = ModelTestAccess::scenes(*m);
  st.state["gone"] = "failed";
  st.err["gone"] = "x";
  st.retry_count["gone"] = 2;
  st.last_error["gone"] = Clock::now();
  m->syncSceneProcessStates();
  EXPECT_FALSE(st.state.contains("gone") || st.err.contains("gone") || st.retry_count.contains("gone") ||
               st.last_error.contains("gone"));
}

// The derived column applies the gate and the synced one looks at the index first, so a closed
// gate can give "blocked" and "analyzed" for the same character.
TEST_F(ProjectStatesTest, CharacterDerivationAndSyncBehindTheGate) {
  struct Case {
    bool gate_open;
    const char* recorded;
    bool held, indexed;
    const char* derived;
    const char* synced;
  };
  const Case cases[] = {
      {false, "", false, true, "blocked", "analyzed"},       // indexed, yet blocked
      {false, "failed", false, false, "blocked", "failed"},  // the gate wins over what is recorded
      {false, "", true, false, "analyzed", "analyzed"},      // unless an analysis is held
      {false, "querying", true, false, "querying", "analyzed"}, {true, "failed", false, true, "failed", "failed"},
      {true, "", false, true, "analyzed", "analyzed"},          {true, "querying", false, false, "querying", "pending"},
      {true, "", false, false, "pending", "pending"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.recorded) + (c.gate_open ? " open" : " closed"));
    // The gate cannot be set directly. Indexing each scene before the boot makes them all
    // analysed, which opens it; the assertion below confirms that the setup worked.
    if (c.gate_open) story_.index = IndexOf(story_.scenes);
    std::unique_ptr<Model> m = booted();
    ASSERT_EQ(m->characterAnalysisGateReason().empty(), c.gate_open);
    auto& st = ModelTestAccess::characters(*m);
    st = {};
    if (*c.recorded) st.state["c0"] = c.recorded;
    if (c.held) st.analysis["c0"].summary = "held";
    if (c.indexed) st.indexed.insert("c0");
    EXPECT_EQ(m->characterProcessState("c0"), c.derived);
    m->syncCharacterProcessStates();
    EXPECT_EQ(m->characterStates().state.at("c0"), c.synced);
    // The story outlives the row, so a filled index would open the gate for a later row that
    // expects it closed.
    story_.index = {};
  }
  // A character that left the list loses its held analysis too.
  std::unique_ptr<Model> m = booted();
  ModelTestAccess::characters(*m).analysis["gone"].summary = "held";
  ModelTestAccess::characters(*m).state["gone"] = "analyzed";
  m->syncCharacterProcessStates();
  EXPECT_FALSE(m->characterStates().analysis.contains("gone") || m->characterStates().state.contains("gone"));
}

TEST_F(ProjectStatesTest, RotatingSceneRefresh) {
  story_.scenes = Scenes(30);
  story_.index = IndexOf(story_.scenes);
  story_.index.scene_ids.erase("s25");  // not indexed: never read
  std::unique_ptr<Model> m = booted();
  ASSERT_EQ(m->selection().scene_refresh_cursor, 0) << "reset by the scene list";
  // These two commands are thrown away without being run. The cursor still goes from 0 to 12 to
  // 24, and no analysis becomes held, so the scenes at the start of the list are still due for a
  // read.
  m->refreshSceneAnalysisStatesCmd();
  m->refreshSceneAnalysisStatesCmd();
  ASSERT_EQ(m->selection().scene_refresh_cursor, 24);
  ModelTestAccess::scenes(*m).analysis["s27"].summary = "held";  // held: skipped
  ModelTestAccess::scenes(*m).state["s29"] = "analyzing";        // running: skipped
  driver_->Take(m->refreshSceneAnalysisStatesCmd());
  std::vector<std::string> want;
  // From 24 the walk passes over 25, 27 and 29, wraps round at 30 and goes on to 8, where twelve
  // reads are reached.
  for (int i : {24, 26, 28, 0, 1, 2, 3, 4, 5, 6, 7, 8}) want.push_back("QuerySceneAnalysis s" + std::to_string(i));
  EXPECT_EQ(story_.calls, want);
  // The cursor has moved by twelve from 24, which is 36, or 6 in a list of 30. It does not follow
  // the walk, which got as far as 8.
  EXPECT_EQ(m->selection().scene_refresh_cursor, 6);

  story_.scenes = Scenes(5);
  story_.index = IndexOf(story_.scenes);
  m = booted();
  m->refreshSceneAnalysisStatesCmd();
  // A list shorter than the batch wraps within one step: 12 modulo 5 is 2.
  EXPECT_EQ(m->selection().scene_refresh_cursor, 2);
}

TEST_F(ProjectStatesTest, VisibleRowsRefreshFallsBackToTheFirstRows) {
  story_.scenes = Scenes(50);
  story_.characters = Characters(10);
  story_.index = IndexOf(story_.scenes, story_.characters);
  std::unique_ptr<Model> m = booted();
  driver_->Key("tab");
  // Scrolling the scene list to its last row pushes the shared offset to 40, past the end of the
  // ten characters.
  for (int i = 0; i < 49; ++i) driver_->Key("j");
  ASSERT_EQ(m->ui().offset, 40);
  story_.ClearCalls();
  driver_->Take(m->refreshCharacterAnalysisStatesCmd());
  std::vector<std::string> want;
  // All ten are expected, from the first row on, because the fallback window is cut to the length
  // of the list.
  for (int i = 0; i < 10; ++i) want.push_back("QueryCharacterAnalysis c" + std::to_string(i));
  EXPECT_EQ(story_.calls, want);

  // The gate closed: no reads.
  ModelTestAccess::scenes(*m).state["s3"] = "failed";
  story_.ClearCalls();
  // One failed scene is enough to close the gate, and the refresh then returns an empty command.
  driver_->Take(m->refreshCharacterAnalysisStatesCmd());
  EXPECT_TRUE(story_.calls.empty());
}

TEST(FormatElapsedTest, Table) {
  using std::chrono::milliseconds;
  // The pairs sit on both sides of each change of unit, and 59900 milliseconds shows that a part
  // of a second is cut off. The last row shows that hours do not turn into days.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0s"},         {59'900, "59s"},   {60'000, "1m"},      {3'599'000, "59m"},
      {3'600'000, "1h"}, {7'199'000, "1h"}, {90'000'000, "25h"},
  };
  for (const auto& [ms, want] : cases) EXPECT_EQ(formatElapsed(milliseconds(ms)), want) << ms;
}

TEST_F(ProjectStatesTest, FailuresCountAndAge) {
  std::unique_ptr<Model> m = booted();
  Clock::time_point now = Clock::now();
  // The clock reads the local variable by reference, so moving that variable forward ages the
  // failures without waiting.
  m->SetClock([&] { return now; });
  driver_->Feed(SceneAnalysisLoadedMsg{"s1", std::nullopt, false, base::Error::New("permission denied")});
  EXPECT_EQ(m->sceneProcessState("s1"), "failed");
  EXPECT_EQ(m->stateLabel("failed", "s1", "scenes"), "failed (retry 1, 0s ago)");
  now += std::chrono::minutes(5);
  driver_->Feed(SceneAnalysisLoadedMsg{"s1", std::nullopt, false, base::Error::New("permission denied")});
  now += std::chrono::minutes(2);
  // Seven minutes have passed since the first failure, but the age is measured from the latest
  // one, two minutes ago.
  EXPECT_EQ(m->stateLabel("failed", "s1", "scenes"), "failed (retry 2, 2m ago)");
  EXPECT_EQ(m->sceneStates().err.at("s1"), "permission denied");
  // Setting the count by hand leaves the time of the last error unset, which gives the label
  // without an age.
  ModelTestAccess::characters(*m).retry_count["c0"] = 1;
  EXPECT_EQ(m->stateLabel("failed", "c0", "characters"), "failed (retry 1)");
  EXPECT_EQ(m->stateLabel("failed", "c1", "characters"), "failed");
  // This section keeps no analysis states, so the failures of "s1" are not looked up.
  EXPECT_EQ(m->stateLabel("failed", "s1", "source"), "failed");
  EXPECT_EQ(m->stateLabel("mystery", "s1", "scenes"), "unknown");

  // A later success keeps the count.
  driver_->Feed(SceneAnalysisLoadedMsg{"s1", sceneWith("x"), false, base::Error()});
  EXPECT_EQ(m->sceneProcessState("s1"), "analyzed");
  // Success clears the failure text and the state but not the count, so a later failure goes on
  // counting from 2.
  EXPECT_EQ(m->sceneStates().retry_count.at("s1"), 2);
}

// Answers are fed in directly, with no read behind them, so each kind of reply can be tried on its
// own. The order matters: dropping the analysis of s0 closes the gates that the character and
// location answers further down rely on.
TEST_F(ProjectStatesTest, ReadAnswers) {
  story_.index = IndexOf(story_.scenes);
  std::unique_ptr<Model> m = booted();
  domain::SceneAnalysis scene;
  scene.summary = "A quiet scene.";
  driver_->Feed(SceneAnalysisLoadedMsg{"s0", scene, false, base::Error()});
  ASSERT_TRUE(m->sceneStates().analysis.contains("s0"));
  EXPECT_EQ(m->sceneProcessState("s0"), "analyzed");

  // Not found drops a scene's held analysis.
  driver_->Feed(SceneAnalysisLoadedMsg{"s0", std::nullopt, true, base::Error()});
  EXPECT_FALSE(m->sceneStates().analysis.contains("s0") || m->sceneStates().indexed.contains("s0"));
  EXPECT_EQ(m->sceneProcessState("s0"), "pending");

  // An analysis without content counts as none.
  driver_->Feed(SceneAnalysisLoadedMsg{"s1", sceneWith("  "), false, base::Error()});
  EXPECT_EQ(m->sceneProcessState("s1"), "pending");
  EXPECT_FALSE(m->sceneStates().indexed.contains("s1"));

  // Neither an analysis nor an error: nothing changes.
  const auto before = m->sceneStates().state;
  driver_->Feed(SceneAnalysisLoadedMsg{"s2", std::nullopt, false, base::Error()});
  // The whole map is compared, so a change to another scene would be noticed too.
  EXPECT_EQ(m->sceneStates().state, before);

  // Not found leaves a character whose analysis is held analysed; an
  // empty one is forgotten behind the closed gate.
  domain::CharacterAnalysis held;
  held.traits = {"wary"};
  // The first answer makes the analysis held; the second then reports that there is none. For a
  // scene that pair ends in "pending", for a character it must not.
  driver_->Feed(CharacterAnalysisLoadedMsg{"c0", held, false, base::Error()});
  driver_->Feed(CharacterAnalysisLoadedMsg{"c0", std::nullopt, true, base::Error()});
  EXPECT_EQ(m->characterProcessState("c0"), "analyzed");
  domain::CharacterAnalysis goals_only;
  goals_only.goals = {"leave"};
  // Goals alone do not count as content, so this answer is handled as an empty analysis.
  driver_->Feed(CharacterAnalysisLoadedMsg{"c1", goals_only, false, base::Error()});
  EXPECT_EQ(m->characterStates().state.at("c1"), "blocked");
  driver_->Feed(LocationAnalysisLoadedMsg{"l0", std::nullopt, true, base::Error()});
  // Nothing is held for this location, so not found forgets it, and the closed gate makes it
  // "blocked" instead of "pending".
  EXPECT_EQ(m->locationStates().state.at("l0"), "blocked");
  driver_->Feed(LocationAnalysisLoadedMsg{"l1", std::nullopt, false, base::Error::New("disk error")});
  // The recorded state is checked because the derived one would be "blocked": the gate is closed
  // and no analysis is held.
  EXPECT_EQ(m->locationStates().state.at("l1"), "failed");
}

// The text of the error decides whether a read failed or just found nothing. The match ignores
// letter case and surrounding words, and no error at all is not a "not found".
TEST_F(ProjectStatesTest, AnalysisReadsTellNoAnalysisFromAFailure) {
  EXPECT_TRUE(isAnalysisNotFoundErr(base::Error::New("no completed analysis for s3")));
  EXPECT_TRUE(isAnalysisNotFoundErr(base::Error::New("  Scene NOT FOUND  ")));
  EXPECT_TRUE(isAnalysisNotFoundErr(base::Error::New("No analysis yet")));
  EXPECT_FALSE(isAnalysisNotFoundErr(base::Error::New("permission denied")));
  EXPECT_FALSE(isAnalysisNotFoundErr(base::Error()));

  story_.index = IndexOf(story_.scenes);
  // One scene of the three has an analysis behind its index entry; the reads of the other two come
  // back as not found.
  story_.scene_analyses["s1"].summary = "kept";
  std::unique_ptr<Model> m = booted();
  driver_->Take(m->refreshAllSceneAnalysisStatesCmd());
  EXPECT_EQ(story_.calls.size(), 3u);
  driver_->DeliverAll();
  EXPECT_EQ(m->sceneProcessState("s0"), "pending") << "the story has no analysis of s0";
  EXPECT_EQ(m->sceneProcessState("s1"), "analyzed");
  EXPECT_TRUE(m->sceneStates().err.empty());
  story_.Fail("QuerySceneAnalysis", base::Error::New("permission denied"));
  // With the analysis gone, s1 is indexed but not held, which makes it due for a read again. Its
  // recorded "analyzed" does not prevent that.
  ModelTestAccess::scenes(*m).analysis.clear();
  story_.ClearCalls();
  driver_->Take(m->refreshAllSceneAnalysisStatesCmd());
  EXPECT_EQ(story_.calls, std::vector<std::string>{"QuerySceneAnalysis s1"}) << "the index no longer lists s0, s2";
  driver_->DeliverAll();
  EXPECT_EQ(m->sceneProcessState("s1"), "failed");
}

// The rows follow the order of the checks in the gate, and some break two rules at once to show
// which one is reported. Each setup changes a freshly booted model, so the rows do not affect each
// other.
TEST_F(ProjectStatesTest, GateReasonsInOrder) {
  struct Case {
    const char* name;
    std::function<void(Model&)> setup;
    const char* character;
  };
  const Case cases[] = {
      {"nothing",
       [](Model& m) {
         ModelTestAccess::pipeline(m).ingested_complete = false;
         // The scenes are emptied as well, to show that the missing ingest is reported ahead of
         // the empty list.
         ModelTestAccess::data(m).scenes.value.clear();
       },
       "Ingest project before running character analysis."},
      {"loading", [](Model& m) { ModelTestAccess::data(m).scenes.loading = true; },
       "Loading scenes before character analysis."},
      {"loading and failed",
       [](Model& m) {
         ModelTestAccess::data(m).scenes.loading = true;  // the earlier rule wins
         ModelTestAccess::data(m).scenes.err = base::Error::New("x");
       },
       "Loading scenes before character analysis."},
      {"error", [](Model& m) { ModelTestAccess::data(m).scenes.err = base::Error::New("x"); },
       "Resolve scene loading errors before character analysis."},
      {"empty", [](Model& m) { ModelTestAccess::data(m).scenes.value.clear(); },
       "No scenes available for character analysis."},
      {"one pending",
       [](Model& m) {
         ModelTestAccess::scenes(m).indexed.erase("s2");
         // Without the sync, the recorded "analyzed" of s2 would outlive its index entry and the
         // gate would stay open.
         m.syncSceneProcessStates();
       },
       "Analyze all scenes before running character analysis."},
      {"blank id",
       [](Model& m) {
         ModelTestAccess::data(m).scenes.value[1].id = " ";
         // With the blank id in the index, the scene would derive as analysed, so it is the check
         // for blank ids alone that keeps the gate closed.
         ModelTestAccess::scenes(m).indexed.insert(" ");
       },
       "Analyze all scenes before running character analysis."},
      {"all analysed", [](Model& m) { EXPECT_TRUE(m.allScenesAnalyzedFromState()); }, ""},
  };
  story_.index = IndexOf(story_.scenes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Model> m = booted();
    c.setup(*m);
    EXPECT_EQ(m->characterAnalysisGateReason(), c.character);
    std::string location = c.character;
    // The two gates share their wording, so the expected location text is made by replacing the
    // nine letters of "character". The row for the open gate has an empty text and stays as it is.
    if (size_t at = location.find("character"); at != std::string::npos) location.replace(at, 9, "location");
    EXPECT_EQ(m->locationAnalysisGateReason(), location);
    if (c.name == std::string("one pending") || c.name == std::string("blank id")) {
      EXPECT_FALSE(m->allScenesAnalyzedFromState());
    }
  }
}

TEST(ProjectStateLooksTest, BadgesDotsAndLegend) {
  const std::pair<const char*, const char*> badges[] = {
      {"failed", "FAILED"},       {"blocked", "BLOCKED"}, {"analyzed", "COMPLETE"}, {"querying", "QUERYING"},
      {"analyzing", "ANALYZING"}, {"pending", "PENDING"}, {"mystery", "PENDING"},
  };
  for (const auto& [state, text] : badges) EXPECT_EQ(Model::processStateLabel(state), text);
  // The expected values for querying and analyzing are the second of each adaptive pair, for
  // example #38BDF8 as 56;189;248. Failed and blocked share one colour, and an unknown state takes
  // that of pending.
  const std::pair<const char*, const char*> colours[] = {
      {"failed", "248;113;113"},  {"blocked", "248;113;113"},  {"pending", "156;163;175"}, {"analyzed", "74;222;128"},
      {"querying", "56;189;248"}, {"analyzing", "251;191;36"}, {"mystery", "156;163;175"},
  };
  for (const auto& [state, rgb] : colours) {
    look::Cells dot = look::ReadCells(Model::stateDot(state));
    EXPECT_EQ(dot[0][0].fg, std::string("38;2;") + rgb) << state;
    EXPECT_TRUE(dot[0][0].bold);
    look::Cells badge = look::ReadCells(Model::sceneStateStyle(state).Render("X"));
    // The badge's padding fills cell 0, so the letter is in cell 1. The state's colour is the
    // background here, while on the dot it is the foreground.
    EXPECT_EQ(badge[0][1].bg, std::string("48;2;") + rgb) << state;
    // This is the terminal code for black text, the same for each state.
    EXPECT_EQ(badge[0][1].fg, "30");
  }
  // The styles are stripped first, so this checks the order of the entries, the wording and the
  // two spaces between them, not the colours.
  EXPECT_EQ(look::StripStyles(Model::stateLegend()),
            "\u25cf blocked  \u25cf pending  \u25cf querying  \u25cf analyzing  \u25cf complete  \u25cf failed");
}

}  // namespace
}  // namespace tui::project
