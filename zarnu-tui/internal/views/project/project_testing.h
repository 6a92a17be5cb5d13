// Test support for the project screen: a story that answers as backend,
// inspector and services at once and records every call, a driver that
// runs the screen's commands at once but holds each answer until the test
// delivers it, and a door to the screen's state for setting up cases that
// no message reaches. For tests only; used on the test's thread.
//
//   project::FakeStory story;
//   story.scenes = project::Scenes(12);
//   project::Model m(story, story.project);
//   project::Driver d(m);
//   d.Take(m.Init());                 // the loads run; their answers wait
//   d.Deliver<project::PackageStatusMsg>();
//   d.DeliverAll();
#ifndef ZARNU_TUI_INTERNAL_VIEWS_PROJECT_PROJECT_TESTING_H_
#define ZARNU_TUI_INTERNAL_VIEWS_PROJECT_PROJECT_TESTING_H_

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "zarnu-tui/internal/domain/contracts.h"
#include "zarnu-tui/internal/views/project/project.h"

namespace tui::project {

class FakeStory : public app::ProjectServices, public domain::Backend, public domain::PackageInspector {
 public:
  FakeStory();

  // The answers.
  domain::Project project;  // path "/stories/kestrel.tolq"
  domain::Config config;
  domain::ProjectSummary summary;
  std::vector<domain::SceneSummary> scenes;
  std::vector<domain::CharacterSummary> characters;
  std::vector<domain::LocationSummary> locations;
  domain::AnalysisIndex index;
  domain::PackageStatus status;
  domain::GraphSummary graph;
  domain::GraphRecords records;
  std::string scene_text = "INT. ROOM - DAY\n";  // every scene's text
  std::string fountain = "INT. ROOM - DAY\n";    // the authored screenplay
  std::string digest = "digest";
  // Scene ids by character or location id, for the related scenes.
  std::map<std::string, std::vector<std::string>> related_ids;
  // Analyses by id; a missing one answers "no completed analysis".
  std::map<std::string, domain::SceneAnalysis> scene_analyses;
  std::map<std::string, domain::CharacterAnalysis> character_analyses;
  std::map<std::string, domain::LocationAnalysis> location_analyses;

  // The operation (its name, as "QueryScenes") fails with err from now on.
  void Fail(const std::string& op, base::Error err) { failures_[op] = std::move(err); }
  void Heal(const std::string& op) { failures_.erase(op); }

  // The calls, oldest first: the operation's name and, for calls about one
  // entity, a blank and the id or name ("QuerySceneAnalysis s3"). Every call
  // checks the path it is given.
  std::vector<std::string> calls;
  // The context of each call, in the same order.
  std::vector<base::Context> contexts;
  // What RunContext answers: the context the screen's runs derive from.
  base::Context run_context = base::Background();
  void ClearCalls() {
    calls.clear();
    contexts.clear();
  }
  // How often the backend and the inspector were asked for.
  int backend_gets = 0, inspector_gets = 0;

  domain::Backend& GetBackend() override;
  domain::Config GetConfig() override { return config; }
  domain::PackageInspector& GetPackageInspector() override;

  base::Error AnalyzeAllCharacters(const base::Context&, const std::string& path) override;
  base::Error AnalyzeAllLocations(const base::Context&, const std::string& path) override;
  base::Error AnalyzeAllScenes(const base::Context&, const std::string& path) override;
  base::Result<std::optional<domain::CharacterAnalysis>> AnalyzeCharacter(const base::Context&, const std::string& path,
                                                                          const std::string& id) override;
  base::Result<std::optional<domain::LocationAnalysis>> AnalyzeLocation(const base::Context&, const std::string& path,
                                                                        const std::string& id) override;
  base::Error AnalyzeScene(const base::Context&, const std::string& path, const std::string& id) override;
  base::Context RunContext() override { return run_context; }
  std::string GetCLIPath() override { return "zarnu-tools"; }
  base::Error IngestGraph(const base::Context&, const std::string& path) override;
  base::Error ParseScreenplay(const base::Context&, const std::string&, const std::string&,
                              const domain::LineCallback&) override;
  base::Result<domain::CharacterAnalysis> QueryCharacterAnalysis(const base::Context&, const std::string& path,
                                                                 const std::string& id) override;
  base::Result<domain::LocationAnalysis> QueryLocationAnalysis(const base::Context&, const std::string& path,
                                                               const std::string& id) override;
  base::Result<domain::SceneAnalysis> QuerySceneAnalysis(const base::Context&, const std::string& path,
                                                         const std::string& id) override;
  base::Result<std::vector<domain::CharacterSummary>> QueryCharacters(const base::Context&,
                                                                      const std::string& path) override;
  base::Result<std::vector<domain::LocationSummary>> QueryLocations(const base::Context&,
                                                                    const std::string& path) override;
  base::Result<std::vector<domain::SceneSummary>> QueryScenes(const base::Context&, const std::string& path) override;
  base::Result<domain::GraphSummary> QueryGraphSummary(const base::Context&, const std::string& path) override;
  base::Result<domain::SceneSummary> QuerySceneByID(const base::Context&, const std::string& path,
                                                    const std::string& id) override;
  base::Result<std::vector<std::string>> QuerySceneIDsByCharacterID(const base::Context&, const std::string& path,
                                                                    const std::string& id) override;
  base::Result<std::vector<std::string>> QuerySceneIDsByLocationID(const base::Context&, const std::string& path,
                                                                   const std::string& id) override;
  base::Result<std::vector<domain::SceneSummary>> QueryScenesByCharacter(const base::Context&, const std::string& path,
                                                                         const std::string& name) override;
  base::Result<std::vector<domain::SceneSummary>> QueryScenesByLocation(const base::Context&, const std::string& path,
                                                                        const std::string& name) override;
  void SetAnalysisOptions(const std::string&, const std::string&) override {}
  base::Result<domain::ProjectSummary> QueryProjectSummary(const base::Context&, const std::string& path) override;
  base::Result<domain::PackageStatus> QueryPackageStatus(const base::Context&, const std::string& path) override;
  base::Result<domain::AnalysisIndex> QueryAnalysisIndex(const base::Context&, const std::string& path) override;
  base::Result<std::string> QueryFountain(const base::Context&, const std::string& path) override;
  base::Result<domain::GraphRecords> QueryGraphRecords(const base::Context&, const std::string& path) override;
  base::Result<std::string> QuerySceneText(const base::Context&, const std::string& path,
                                           const std::string& id) override;
  base::Result<std::string> QueryStateDigest(const base::Context&, const std::string& path) override;

 private:
  // Records the call; the operation's set error, or none.
  base::Error call(const base::Context& ctx, const std::string& op, const std::string& path,
                   const std::string& arg = "");

  std::map<std::string, base::Error> failures_;
};

// n scenes "s0".."s<n-1>" with index i and slugline "INT. ROOM <i> - DAY".
std::vector<domain::SceneSummary> Scenes(int n);
// n characters "c0".. named "CHARACTER <i>"; n locations "l0".. named
// "PLACE <i>".
std::vector<domain::CharacterSummary> Characters(int n);
std::vector<domain::LocationSummary> Locations(int n);
// An index that lists every id of the rows given.
domain::AnalysisIndex IndexOf(const std::vector<domain::SceneSummary>& scenes,
                              const std::vector<domain::CharacterSummary>& characters = {},
                              const std::vector<domain::LocationSummary>& locations = {});

// A watcher factory that always fails with "watch: no watcher in this
// test".
Model::WatcherFactory NoWatcher();

// Runs the commands a screen gives: functions at once (so the story
// records the calls in the order the commands were given), holding their
// messages; timers are counted, not fired; messages given as they are
// (navigation) are kept in Sent. The screen gets NoWatcher, so that no
// command waits for file events (a test that wants a watcher sets its own
// factory afterwards and runs that wait itself).
class Driver {
 public:
  explicit Driver(Model& model) : model_(model) { model.SetWatcherFactory(NoWatcher()); }

  void Take(const loop::Cmd& cmd);
  // Feeds msg to the screen and takes what it gives.
  void Feed(const loop::Msg& msg) { Take(model_.Update(msg)); }
  void Key(std::string_view name);
  // Delivers the oldest held answer of type T; false when none is held.
  template <class T>
  bool Deliver() {
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      if (std::any_cast<T>(&*it)) {
        loop::Msg msg = std::move(*it);
        held_.erase(it);
        Feed(msg);
        return true;
      }
    }
    return false;
  }
  // Delivers every held answer, those that arrive meanwhile too.
  void DeliverAll();
  // Drops the held answers.
  void DropAll() { held_.clear(); }

  // The held answers' count, of one type.
  template <class T>
  int Held() const {
    int n = 0;
    for (const loop::Msg& m : held_) n += std::any_cast<T>(&m) != nullptr;
    return n;
  }
  size_t HeldCount() const { return held_.size(); }
  int Ticks() const { return ticks_; }
  const std::vector<loop::Msg>& Sent() const { return sent_; }

 private:
  Model& model_;
  std::deque<loop::Msg> held_;
  std::vector<loop::Msg> sent_;
  int ticks_ = 0;
};

// A door to the screen's state, for cases that no message of this screen
// reaches (a recorded "analyzing", a running ingest).
class ModelTestAccess {
 public:
  static Model::Pipeline& pipeline(Model& m) { return m.pipeline_; }
  static Model::Runs& runs(Model& m) { return m.runs_; }
  static Model::Selection& selection(Model& m) { return m.sel_; }
  static Model::PackageData& data(Model& m) { return m.data_; }
  static Model::Detail& detail(Model& m) { return m.detail_; }
  static Model::Watch& watch(Model& m) { return m.watch_; }
  static Model::Boot& boot(Model& m) { return m.boot_; }
  static EntityStates<domain::SceneAnalysis>& scenes(Model& m) { return m.scene_states_; }
  static EntityStates<domain::CharacterAnalysis>& characters(Model& m) { return m.character_states_; }
  static EntityStates<domain::LocationAnalysis>& locations(Model& m) { return m.location_states_; }
};

// A booted screen of story at width x height: Init, the size, every answer.
void Boot(Model& m, Driver& d, int width, int height);

// A fixture with a story of 3 scenes, 2 characters and 2 locations in an
// ingested package (a test's constructor may change it) and a booted screen
// of it at 100x30 on demand, its calls cleared.
class ScreenTest : public ::testing::Test {
 protected:
  ScreenTest();
  std::unique_ptr<Model> booted();

  FakeStory story_;
  std::unique_ptr<Driver> d_;
};

}  // namespace tui::project

#endif  // ZARNU_TUI_INTERNAL_VIEWS_PROJECT_PROJECT_TESTING_H_
