// Analysis runs from the keys to the document: the states a scene passes
// through when the daemon accepts a run and when the tool runs it, the
// reads each completion starts, the bulk runs and the ingest.
#include <gtest/gtest.h>

#include "zarnu-tui/internal/views/project/project_testing.h"

namespace tui::project {
namespace {

domain::SceneAnalysis sceneAnalysis(const std::string& summary) {
  domain::SceneAnalysis a;
  a.summary = summary;
  return a;
}

class ProjectRunsTest : public ScreenTest {
 protected:
  ProjectRunsTest() { story_.scenes = Scenes(4); }
};

// Each step delivers one held answer (or changes the story) and the scene
// shows the state given after it.
TEST_F(ProjectRunsTest, TheRoadOfOneSceneRun) {
  enum Step { kStatus, kRead, kIndex };
  struct Case {
    const char* name;
    bool tool;  // the analysis is written before the run ends
    std::vector<std::pair<Step, std::string_view>> after_completion;
  };
  const std::vector<Case> cases = {
      {"the daemon accepts", false, {{kRead, kPending}, {kStatus, kPending}, {kIndex, kAnalyzed}}},
      {"the tool runs it", true, {{kRead, kAnalyzed}, {kStatus, kAnalyzed}}},
      {"the tool, the status answering first", true, {{kStatus, kPending}, {kRead, kAnalyzed}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    story_.scene_analyses.clear();
    story_.index = {};
    std::unique_ptr<Model> m = booted();
    d_->DropAll();
    d_->Key("tab");
    d_->Key("a");
    EXPECT_EQ(m->sceneProcessState("s0"), kAnalyzing);
    EXPECT_TRUE(m->runs().analyzing_scene);
    EXPECT_EQ(story_.calls, std::vector<std::string>{"AnalyzeScene s0"});
    story_.ClearCalls();
    d_->Key("a");
    EXPECT_TRUE(story_.calls.empty()) << "one scene run at a time";

    if (c.tool) story_.scene_analyses["s0"] = sceneAnalysis("A storm.");
    ASSERT_TRUE(d_->Deliver<AnalyzeSceneCompletedMsg>());
    EXPECT_EQ(m->sceneProcessState("s0"), kQuerying);
    EXPECT_FALSE(m->runs().analyzing_scene);
    EXPECT_EQ(story_.calls, (std::vector<std::string>{"QueryPackageStatus", "QuerySceneAnalysis s0"}));
    for (auto [step, want] : c.after_completion) {
      if (step == kStatus) {
        ASSERT_TRUE(d_->Deliver<PackageStatusMsg>());
      } else if (step == kRead) {
        ASSERT_TRUE(d_->Deliver<SceneAnalysisLoadedMsg>());
      } else {
        story_.scene_analyses["s0"] = sceneAnalysis("A storm.");
        d_->Feed(AnalysisIndexLoadedMsg{IndexOf({story_.scenes[0]}), {}});
      }
      EXPECT_EQ(m->sceneProcessState("s0"), want) << step;
    }
  }
}

TEST_F(ProjectRunsTest, AFailedRunAndACompletionForAnotherPane) {
  std::unique_ptr<Model> m = booted();
  d_->Key("tab");
  d_->Key("a");  // s0, from the list
  d_->Key("down");
  d_->Key("enter");  // the pane of s1
  d_->DeliverAll();
  ASSERT_EQ(m->detail().id, "s1");
  const std::string pane = m->detail().content;
  story_.ClearCalls();
  d_->Feed(AnalyzeSceneCompletedMsg{"s0", base::Error::New("bot: provider refused")});
  EXPECT_EQ(m->detail().content, pane) << "the pane of another scene is left alone";
  EXPECT_EQ(m->sceneProcessState("s0"), kFailed);
  EXPECT_EQ(m->sceneStates().err.at("s0"), "bot: provider refused");
  EXPECT_EQ(story_.calls, std::vector<std::string>{"QueryPackageStatus"}) << "no read after a failure";

  // The same failure for the scene the pane shows reaches the pane.
  d_->Feed(AnalyzeSceneCompletedMsg{"s1", base::Error::New("bot: provider refused")});
  EXPECT_NE(m->detail().content.find("Analyze error: bot: provider refused"), std::string::npos);
  EXPECT_NE(m->detail().content.find("Scene state error: bot: provider refused"), std::string::npos);
}

TEST_F(ProjectRunsTest, ReRunningAHeldSceneThroughTheDaemonShowsTheOldContent) {
  story_.index = IndexOf({story_.scenes[0]});
  story_.scene_analyses["s0"] = sceneAnalysis("The first reading.");
  std::unique_ptr<Model> m = booted();
  d_->Key("tab");
  d_->Key("enter");
  d_->DeliverAll();
  ASSERT_NE(m->detail().content.find("The first reading."), std::string::npos);
  d_->Key("a");
  EXPECT_NE(m->detail().content.find("Running scene analysis with zarnu-tools bot..."), std::string::npos);
  d_->DeliverAll();  // the daemon accepted; the job has not written yet
  EXPECT_EQ(m->sceneProcessState("s0"), kAnalyzed);
  EXPECT_NE(m->detail().content.find("The first reading."), std::string::npos);
  EXPECT_NE(m->detail().content.find("Press a to re-analyze this scene."), std::string::npos);
}

TEST_F(ProjectRunsTest, CharacterRunsReadOnceAndWaitBehindTheGate) {
  std::unique_ptr<Model> m = booted();
  d_->Key("c");
  d_->DeliverAll();
  d_->Key("tab");
  story_.ClearCalls();
  d_->Key("C");
  d_->Key("a");
  EXPECT_TRUE(story_.calls.empty()) << "the scenes are not all analysed";
  EXPECT_EQ(m->characterProcessState("c0"), kBlocked);
  EXPECT_EQ(m->runs().character_analyze_err.message(), "Analyze all scenes before running character analysis.");

  d_->Feed(AnalysisIndexLoadedMsg{IndexOf(story_.scenes), {}});
  d_->Key("a");
  EXPECT_EQ(m->characterProcessState("c0"), kAnalyzing);
  ASSERT_TRUE(d_->Deliver<AnalyzeCharacterCompletedMsg>());
  EXPECT_EQ(m->characterProcessState("c0"), kQuerying);
  EXPECT_EQ(d_->Held<CharacterAnalysisLoadedMsg>(), 1);
  EXPECT_EQ(story_.calls, (std::vector<std::string>{"AnalyzeCharacter c0", "QueryCharacterAnalysis c0"}));
}

// A read of the item that answers while the item's own run goes on (the
// pane's read, started as it opened, or the poll's) leaves it "analyzing",
// in the state and on the pane, whatever the read found; the run's end
// then decides.
TEST_F(ProjectRunsTest, AReadAnsweringDuringTheItemsRunKeepsItAnalyzing) {
  struct Answer {
    const char* name;
    bool not_found, empty;
    const char* err;
  };
  const Answer answers[] = {
      {"not found", true, false, ""},
      {"no content", false, true, ""},
      {"a failed read", false, false, "permission denied"},
  };
  for (const char* section : {"s", "c", "l"}) {
    for (const Answer& a : answers) {
      SCOPED_TRACE(std::string(section) + ", " + a.name);
      std::unique_ptr<Model> m = booted();
      d_->Feed(AnalysisIndexLoadedMsg{IndexOf(story_.scenes), {}});  // opens the gates
      d_->Key(section);
      d_->DeliverAll();
      d_->Key("tab");
      d_->Key("enter");
      d_->DeliverAll();
      d_->Key("a");
      const base::Error err = *a.err ? base::Error::New(a.err) : base::Error();
      std::string_view state;
      if (*section == 's') {
        std::optional<domain::SceneAnalysis> got;
        if (a.empty) got = sceneAnalysis("  ");
        d_->Feed(SceneAnalysisLoadedMsg{"s0", got, a.not_found, err});
        state = m->sceneProcessState("s0");
      } else if (*section == 'c') {
        std::optional<domain::CharacterAnalysis> got;
        if (a.empty) got = domain::CharacterAnalysis();
        d_->Feed(CharacterAnalysisLoadedMsg{"c0", got, a.not_found, err});
        state = m->characterProcessState("c0");
      } else {
        std::optional<domain::LocationAnalysis> got;
        if (a.empty) got = domain::LocationAnalysis();
        d_->Feed(LocationAnalysisLoadedMsg{"l0", got, a.not_found, err});
        state = m->locationProcessState("l0");
      }
      EXPECT_EQ(state, kAnalyzing);
      EXPECT_NE(m->detail().content.find("ANALYZING"), std::string::npos) << m->detail().content;
    }
  }
}

// A screen left and replaced keeps its runs going (its end cancels
// nothing), and they end with the context the shell gives the screens,
// which the program's quit ends.
TEST_F(ProjectRunsTest, TheRunsOfAReplacedScreenEndWithTheShellsContext) {
  auto [shell, quit] = base::WithCancel(base::Background());
  story_.run_context = shell;
  std::unique_ptr<Model> m = booted();
  d_->Key("tab");
  d_->Key("a");
  ASSERT_EQ(story_.calls, std::vector<std::string>{"AnalyzeScene s0"});
  const base::Context run = story_.contexts.back();
  d_.reset();
  m.reset();
  EXPECT_FALSE(run.Done()) << "leaving the screen cancels nothing";
  quit();
  EXPECT_TRUE(run.Done());
}

TEST_F(ProjectRunsTest, BulkRunsAndTheIngest) {
  struct Case {
    const char* key;
    std::string_view section;
    std::vector<std::string> calls;  // the run, then what its end asks
  };
  story_.index = IndexOf(story_.scenes);
  // The index lists every scene and no character or location: the scene
  // refresh reads the scenes the screen does not hold yet, the others read
  // nothing.
  const std::vector<Case> cases = {
      {"A",
       kScenes,
       {"AnalyzeAllScenes", "QueryPackageStatus", "QueryAnalysisIndex", "QuerySceneAnalysis s0",
        "QuerySceneAnalysis s1", "QuerySceneAnalysis s2", "QuerySceneAnalysis s3"}},
      {"C", kCharacters, {"AnalyzeAllCharacters", "QueryAnalysisIndex"}},
      {"L", kLocations, {"AnalyzeAllLocations", "QueryAnalysisIndex"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    std::unique_ptr<Model> m = booted();
    d_->Key(c.section == kScenes ? "s" : c.section == kCharacters ? "c" : "l");
    d_->DeliverAll();
    story_.ClearCalls();
    d_->Key(c.key);
    d_->Key(c.key);  // a second press while it runs starts nothing
    ASSERT_TRUE(d_->Deliver<AnalyzeAllScenesCompletedMsg>() || d_->Deliver<AnalyzeAllCharactersCompletedMsg>() ||
                d_->Deliver<AnalyzeAllLocationsCompletedMsg>());
    EXPECT_EQ(story_.calls, c.calls);
  }

  // "A" does nothing in another section or with a pane open.
  std::unique_ptr<Model> m = booted();
  d_->Key("c");
  d_->Key("A");
  d_->Key("s");
  d_->Key("f");
  d_->Key("A");
  EXPECT_FALSE(m->runs().analyzing_all);

  // An ingest that fails still reloads the status, the summary and the index.
  story_.status = {"parsed", true, true, false};
  m = booted();
  story_.Fail("IngestGraph", base::Error::New("graph: ingest failed"));
  d_->Key("i");
  EXPECT_TRUE(m->pipeline().ingesting);
  story_.ClearCalls();
  ASSERT_TRUE(d_->Deliver<IngestCompletedMsg>());
  EXPECT_FALSE(m->pipeline().ingesting);
  EXPECT_EQ(m->pipeline().ingest_err.message(), "graph: ingest failed");
  EXPECT_EQ(story_.calls,
            (std::vector<std::string>{"QueryPackageStatus", "QueryProjectSummary", "QueryAnalysisIndex"}));
  story_.status = {"ingested", true, true, true};
  m = booted();
  d_->Key("i");
  EXPECT_TRUE(story_.calls.empty()) << "an ingested package is not ingested again";
}

}  // namespace
}  // namespace tui::project
