/*
 * Gives the project screen's tests a story package held in memory and a driver that stands in for
 * the event loop. The fake story is services, backend and package inspector in one: requests are
 * logged, may be made to fail by operation name, and are otherwise answered from plain data
 * members that a test can change. The driver runs the screen's commands on the spot but holds back
 * their messages, so the test decides when an answer arrives. The fixture joins the two: it fills
 * the story, boots a model and clears the log, leaving a test to see just the calls made after the
 * boot.
 */
#include "zarnu-tui/internal/views/project/project_testing.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "zarnu-tui/internal/term/keys.h"

namespace tui::project {

FakeStory::FakeStory() {
  project.title = "The Kestrel Frequency";
  // Requests that pass through call are checked against this path, so a model under test has to be
  // built from this project, as booted does.
  project.path = "/stories/kestrel.tolq";
}

// Hands out the fake itself, so a request through either getter reaches the same data and the same
// log; the counters tell how often each was asked for.
domain::Backend& FakeStory::GetBackend() {
  ++backend_gets;
  return *this;
}

domain::PackageInspector& FakeStory::GetPackageInspector() {
  ++inspector_gets;
  return *this;
}

// The common front of the requests below, ParseScreenplay excepted. It logs before it looks for a
// planned failure, so a failing request still appears in the log. A wrong path fails the test but
// does not end the call, since EXPECT_EQ is not fatal.
base::Error FakeStory::call(const base::Context& ctx, const std::string& op, const std::string& path,
                            const std::string& arg) {
  EXPECT_EQ(path, project.path) << op;
  // QuerySceneByID for "s2" is logged as "QuerySceneByID s2"; an empty argument leaves the bare
  // operation name, with no trailing blank.
  calls.push_back(arg.empty() ? op : op + " " + arg);
  // Kept so that a test can look at it after the command has ended, for instance to see whether
  // Stop ended it.
  contexts.push_back(ctx);
  auto it = failures_.find(op);
  // Failures are keyed by operation alone, so a planned one hits that operation for every id. The
  // default Error means success and tests false in the callers' if statements.
  return it == failures_.end() ? base::Error() : it->second;
}

base::Error FakeStory::AnalyzeAllCharacters(const base::Context& ctx, const std::string& path) {
  return call(ctx, "AnalyzeAllCharacters", path);
}
base::Error FakeStory::AnalyzeAllLocations(const base::Context& ctx, const std::string& path) {
  return call(ctx, "AnalyzeAllLocations", path);
}
base::Error FakeStory::AnalyzeAllScenes(const base::Context& ctx, const std::string& path) {
  return call(ctx, "AnalyzeAllScenes", path);
}
base::Result<std::optional<domain::CharacterAnalysis>> FakeStory::AnalyzeCharacter(const base::Context& ctx,
                                                                                   const std::string& path,
                                                                                   const std::string& id) {
  if (base::Error err = call(ctx, "AnalyzeCharacter", path, id)) return err;
  // Success without an analysis in hand. The run does not fill character_analyses either, so a
  // test that wants the next read to find a result must put it there first.
  return std::optional<domain::CharacterAnalysis>();
}
base::Result<std::optional<domain::LocationAnalysis>> FakeStory::AnalyzeLocation(const base::Context& ctx,
                                                                                 const std::string& path,
                                                                                 const std::string& id) {
  if (base::Error err = call(ctx, "AnalyzeLocation", path, id)) return err;
  return std::optional<domain::LocationAnalysis>();
}
base::Error FakeStory::AnalyzeScene(const base::Context& ctx, const std::string& path, const std::string& id) {
  return call(ctx, "AnalyzeScene", path, id);
}
base::Error FakeStory::IngestGraph(const base::Context& ctx, const std::string& path) {
  return call(ctx, "IngestGraph", path);
}
// Goes round call: the path is not checked, no context is kept, a planned failure has no effect
// and the line callback is never invoked.
base::Error FakeStory::ParseScreenplay(const base::Context&, const std::string&, const std::string&,
                                       const domain::LineCallback&) {
  calls.push_back("ParseScreenplay");
  return base::Error();
}

namespace {

template <class A>
base::Result<A> analysisOf(const std::map<std::string, A>& held, const std::string& id) {
  auto it = held.find(id);
  // The wording matters: isAnalysisNotFoundErr looks for "no completed analysis" in the text,
  // which sets a missing analysis apart from a read that failed.
  if (it == held.end()) return base::Error::New("no completed analysis for " + id);
  return it->second;
}

}  // namespace

base::Result<domain::CharacterAnalysis> FakeStory::QueryCharacterAnalysis(const base::Context& ctx,
                                                                          const std::string& path,
                                                                          const std::string& id) {
  // A planned failure wins over the lookup, so it is returned even for an id whose analysis is
  // held.
  if (base::Error err = call(ctx, "QueryCharacterAnalysis", path, id)) return err;
  return analysisOf(character_analyses, id);
}
base::Result<domain::LocationAnalysis> FakeStory::QueryLocationAnalysis(const base::Context& ctx,
                                                                        const std::string& path,
                                                                        const std::string& id) {
  if (base::Error err = call(ctx, "QueryLocationAnalysis", path, id)) return err;
  return analysisOf(location_analyses, id);
}
base::Result<domain::SceneAnalysis> FakeStory::QuerySceneAnalysis(const base::Context& ctx, const std::string& path,
                                                                  const std::string& id) {
  if (base::Error err = call(ctx, "QuerySceneAnalysis", path, id)) return err;
  return analysisOf(scene_analyses, id);
}
base::Result<std::vector<domain::CharacterSummary>> FakeStory::QueryCharacters(const base::Context& ctx,
                                                                               const std::string& path) {
  if (base::Error err = call(ctx, "QueryCharacters", path)) return err;
  // Copied when the command runs: a later change to the list shows in the next load, not in a
  // message already held by the driver.
  return characters;
}
base::Result<std::vector<domain::LocationSummary>> FakeStory::QueryLocations(const base::Context& ctx,
                                                                             const std::string& path) {
  if (base::Error err = call(ctx, "QueryLocations", path)) return err;
  return locations;
}
base::Result<std::vector<domain::SceneSummary>> FakeStory::QueryScenes(const base::Context& ctx,
                                                                       const std::string& path) {
  if (base::Error err = call(ctx, "QueryScenes", path)) return err;
  return scenes;
}
base::Result<domain::GraphSummary> FakeStory::QueryGraphSummary(const base::Context& ctx, const std::string& path) {
  if (base::Error err = call(ctx, "QueryGraphSummary", path)) return err;
  return graph;
}
base::Result<domain::SceneSummary> FakeStory::QuerySceneByID(const base::Context& ctx, const std::string& path,
                                                             const std::string& id) {
  if (base::Error err = call(ctx, "QuerySceneByID", path, id)) return err;
  for (const domain::SceneSummary& s : scenes) {
    if (s.id == id) return s;
  }
  // An unknown scene is an error, whereas an unknown id in the related-scene queries below gives
  // an empty list.
  return base::Error::New("scene not found: " + id);
}
base::Result<std::vector<std::string>> FakeStory::QuerySceneIDsByCharacterID(const base::Context& ctx,
                                                                             const std::string& path,
                                                                             const std::string& id) {
  if (base::Error err = call(ctx, "QuerySceneIDsByCharacterID", path, id)) return err;
  // One map serves characters and locations alike, which works because the sample ids differ in
  // their prefix, as in "c0" and "l0".
  auto it = related_ids.find(id);
  return it == related_ids.end() ? std::vector<std::string>() : it->second;
}
base::Result<std::vector<std::string>> FakeStory::QuerySceneIDsByLocationID(const base::Context& ctx,
                                                                            const std::string& path,
                                                                            const std::string& id) {
  if (base::Error err = call(ctx, "QuerySceneIDsByLocationID", path, id)) return err;
  auto it = related_ids.find(id);
  return it == related_ids.end() ? std::vector<std::string>() : it->second;
}
// Takes a name, not an id, so the log entry carries the name. The answer is an empty list whatever
// the story's scenes are.
base::Result<std::vector<domain::SceneSummary>> FakeStory::QueryScenesByCharacter(const base::Context& ctx,
                                                                                  const std::string& path,
                                                                                  const std::string& name) {
  if (base::Error err = call(ctx, "QueryScenesByCharacter", path, name)) return err;
  return std::vector<domain::SceneSummary>();
}
base::Result<std::vector<domain::SceneSummary>> FakeStory::QueryScenesByLocation(const base::Context& ctx,
                                                                                 const std::string& path,
                                                                                 const std::string& name) {
  if (base::Error err = call(ctx, "QueryScenesByLocation", path, name)) return err;
  return std::vector<domain::SceneSummary>();
}
base::Result<domain::ProjectSummary> FakeStory::QueryProjectSummary(const base::Context& ctx, const std::string& path) {
  if (base::Error err = call(ctx, "QueryProjectSummary", path)) return err;
  return summary;
}
base::Result<domain::PackageStatus> FakeStory::QueryPackageStatus(const base::Context& ctx, const std::string& path) {
  if (base::Error err = call(ctx, "QueryPackageStatus", path)) return err;
  return status;
}
base::Result<domain::AnalysisIndex> FakeStory::QueryAnalysisIndex(const base::Context& ctx, const std::string& path) {
  if (base::Error err = call(ctx, "QueryAnalysisIndex", path)) return err;
  return index;
}
base::Result<std::string> FakeStory::QueryFountain(const base::Context& ctx, const std::string& path) {
  if (base::Error err = call(ctx, "QueryFountain", path)) return err;
  return fountain;
}
base::Result<domain::GraphRecords> FakeStory::QueryGraphRecords(const base::Context& ctx, const std::string& path) {
  if (base::Error err = call(ctx, "QueryGraphRecords", path)) return err;
  return records;
}
base::Result<std::string> FakeStory::QuerySceneText(const base::Context& ctx, const std::string& path,
                                                    const std::string& id) {
  if (base::Error err = call(ctx, "QuerySceneText", path, id)) return err;
  return scene_text;
}
base::Result<std::string> FakeStory::QueryStateDigest(const base::Context& ctx, const std::string& path) {
  if (base::Error err = call(ctx, "QueryStateDigest", path)) return err;
  // Read at the time of the call, so a test can imitate a changed package by setting another
  // digest between two checks.
  return digest;
}

// Ids, indexes and sluglines count from 0: Scenes(3) gives s0, s1 and s2, the last being "INT.
// ROOM 2 - DAY". Zero or a negative n gives an empty list.
std::vector<domain::SceneSummary> Scenes(int n) {
  std::vector<domain::SceneSummary> out;
  for (int i = 0; i < n; ++i) {
    domain::SceneSummary s;
    s.id = base::Sprintf("s%d", i);
    s.index = i;
    s.slugline = base::Sprintf("INT. ROOM %d - DAY", i);
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<domain::CharacterSummary> Characters(int n) {
  std::vector<domain::CharacterSummary> out;
  for (int i = 0; i < n; ++i) {
    domain::CharacterSummary c;
    c.id = base::Sprintf("c%d", i);
    c.name = base::Sprintf("CHARACTER %d", i);
    c.scene_count = 1;
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<domain::LocationSummary> Locations(int n) {
  std::vector<domain::LocationSummary> out;
  for (int i = 0; i < n; ++i) {
    domain::LocationSummary l;
    l.id = base::Sprintf("l%d", i);
    l.name = base::Sprintf("PLACE %d", i);
    l.scene_count = 1;
    out.push_back(std::move(l));
  }
  return out;
}

// Lists the given entities as analysed without supplying any analysis: a read of one still answers
// "no completed analysis" until the test fills the matching map.
domain::AnalysisIndex IndexOf(const std::vector<domain::SceneSummary>& scenes,
                              const std::vector<domain::CharacterSummary>& characters,
                              const std::vector<domain::LocationSummary>& locations) {
  domain::AnalysisIndex index;
  for (const auto& s : scenes) index.scene_ids.insert(s.id);
  for (const auto& c : characters) index.character_ids.insert(c.id);
  for (const auto& l : locations) index.location_ids.insert(l.id);
  return index;
}

// A factory that always fails, to be set before Init, for a screen that has to do without file
// watching and fall back on its poll.
Model::WatcherFactory NoWatcher() {
  return
      [] { return base::Result<std::unique_ptr<watch::Watcher>>(base::Error::New("watch: no watcher in this test")); };
}

void Driver::Take(const loop::Cmd& cmd) {
  switch (cmd.kind()) {
    case loop::Cmd::Kind::kNone:
      return;
    case loop::Cmd::Kind::kRun:
      // Runs on the test's own thread, so a command that waits for an event would block the test
      // here. An empty message is dropped.
      if (loop::Msg msg = cmd.fn()(); msg.has_value()) held_.push_back(std::move(msg));
      return;
    case loop::Cmd::Kind::kTick:
      // Timers are counted, not fired; otherwise a spinner that sets its next tick again and again
      // could keep DeliverAll from ending.
      ++ticks_;
      return;
    case loop::Cmd::Kind::kBatch:
      // Parts are taken in order, nested batches included, so their messages queue up in the order
      // of the commands.
      for (const loop::Cmd& part : cmd.batch()) Take(part);
      return;
    case loop::Cmd::Kind::kMessage:
      // Kept apart from held_, so DeliverAll does not feed these back to the screen.
      sent_.push_back(cmd.message());
      return;
  }
}

void Driver::Key(std::string_view name) { Feed(term::Key(name)); }

void Driver::DeliverAll() {
  // The queue is tested anew after each message, so answers added while one is being fed are
  // delivered too, behind those already waiting.
  while (!held_.empty()) {
    loop::Msg msg = std::move(held_.front());
    // Taken off before Feed, which leaves the queue free to grow meanwhile.
    held_.pop_front();
    Feed(msg);
  }
}

void Boot(Model& m, Driver& d, int width, int height) {
  // The size comes first, so that the boot loads are handled with the test's geometry instead of
  // the default 80 by 24. A command returned here is discarded.
  m.Update(loop::WindowSizeMsg{width, height});
  d.Take(m.Init());
  d.DeliverAll();
}

ScreenTest::ScreenTest() {
  story_.scenes = Scenes(3);
  story_.characters = Characters(2);
  story_.locations = Locations(2);
  // An ingested package makes the boot load the graph summary as well, six loads in place of five.
  story_.status = {"ingested", true, true, true};
}

std::unique_ptr<Model> ScreenTest::booted() {
  // The model keeps a reference to story_, so it must not outlive the fixture. It lives on the
  // heap, so the address given to the driver stays valid when the pointer is returned; use d_ only
  // while the caller holds the model.
  auto m = std::make_unique<Model>(story_, story_.project);
  d_ = std::make_unique<Driver>(*m);
  Boot(*m, *d_, 100, 30);
  // Drops the boot's own requests, so a test can compare the log with exactly what its keys and
  // messages caused.
  story_.ClearCalls();
  return m;
}

}  // namespace tui::project
