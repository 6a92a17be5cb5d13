// Following the package's files: the folders watched, the events that
// count, the throttle with the refresh owed at the end of a window, the
// digest answers, the poll that stands in for the watch, and a real watcher
// on a temporary package from its first event to its stop.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "zarnu-tui/internal/views/project/project_testing.h"

namespace tui::project {
namespace {

using Clock = std::chrono::system_clock;

bool has(const std::vector<std::string>& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// The timers of a batch (or the one command).
std::vector<loop::Cmd> ticksOf(const loop::Cmd& cmd) {
  if (cmd.kind() == loop::Cmd::Kind::kTick) return {cmd};
  std::vector<loop::Cmd> out;
  if (cmd.kind() == loop::Cmd::Kind::kBatch) {
    for (const loop::Cmd& c : cmd.batch()) {
      for (loop::Cmd& t : ticksOf(c)) out.push_back(std::move(t));
    }
  }
  return out;
}

int countTicks(const loop::Cmd& cmd) { return static_cast<int>(ticksOf(cmd).size()); }

class ProjectWatchingTest : public ScreenTest {
 protected:
  // A booted screen on the test's clock.
  std::unique_ptr<Model> booted() {
    std::unique_ptr<Model> m = ScreenTest::booted();
    m->SetClock([this] { return now_; });
    return m;
  }

  Clock::time_point now_ = Clock::time_point(std::chrono::hours(1000));
};

TEST_F(ProjectWatchingTest, TheFoldersWatched) {
  struct Case {
    const char* name;
    std::vector<std::string> dirs;  // made below the package, in order
    std::vector<std::string> want;  // watched, below the package ("" is the package)
  };
  const std::vector<Case> cases = {
      {"the package alone", {}, {""}},
      {"nested analysis folders and .zarnu",
       {"analysis", "analysis/scenes", "analysis/scenes/old", "analysis/characters", ".zarnu", "media"},
       {"", "/analysis", "/analysis/characters", "/analysis/scenes", "/analysis/scenes/old", "/.zarnu"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::ScopedTempDir dir;
    for (const std::string& d : c.dirs) ASSERT_EQ(mkdir((dir.path() + "/" + d).c_str(), 0755), 0);
    story_.project.path = dir.path();
    Model m(story_, story_.project);
    std::vector<std::string> want;
    for (const std::string& w : c.want) want.push_back(dir.path() + w);
    EXPECT_EQ(m.projectWatchPaths(), want);
  }
  {
    SCOPED_TRACE("linked folders below the package");
    base::ScopedTempDir dir, elsewhere;
    ASSERT_EQ(mkdir((elsewhere.path() + "/analysis").c_str(), 0755), 0);
    ASSERT_EQ(symlink((elsewhere.path() + "/analysis").c_str(), (dir.path() + "/analysis").c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.path().c_str(), (dir.path() + "/.zarnu").c_str()), 0);
    story_.project.path = dir.path();
    EXPECT_EQ(Model(story_, story_.project).projectWatchPaths(), std::vector<std::string>{dir.path()});
  }
  story_.project.path = "  ";
  Model blank(story_, story_.project);
  EXPECT_TRUE(blank.projectWatchPaths().empty());
  EXPECT_TRUE(blank.Init());
  EXPECT_NE(blank.watchStatusBadge().find("OFF"), std::string::npos) << "no watcher for a blank path";
  EXPECT_TRUE(blank.shouldUsePollingFallback());
}

TEST_F(ProjectWatchingTest, WhichEventsCount) {
  Model m(story_, story_.project);  // "/stories/kestrel.tolq"
  struct Case {
    std::string path;
    uint32_t op;
    bool want;
  };
  const std::vector<Case> cases = {
      {"/stories/kestrel.tolq", watch::kWrite, true},
      {"/stories/kestrel.tolq/analysis/scenes/s1.json", watch::kCreate, true},
      {"/stories//kestrel.tolq/./analysis/../story.json", watch::kRemove, true},
      {"/stories/kestrel.tolq-old/story.json", watch::kCreate, false},
      {"/stories/other/story.json", watch::kCreate, false},
      {"  ", watch::kCreate, false},
      {"/stories/kestrel.tolq/story.json", watch::kChmod, false},
      {"/stories/kestrel.tolq/story.json", watch::kWrite | watch::kChmod, false},
  };
  for (const Case& c : cases) EXPECT_EQ(m.shouldProcessWatchEvent(c.path, c.op), c.want) << c.path << " " << c.op;
}

TEST(ProjectWatchFollowTest, TheFoldersFollowedAsTheyAppear) {
  struct Case {
    std::string path;
    bool want;
  };
  const std::vector<Case> cases = {
      {"/p/k.tolq/analysis", true},
      {"/p/k.tolq/analysis/scene", true},
      {"/p/k.tolq/analysis/scene/scene_01", true},
      {"/p/k.tolq//analysis/./character", true},
      {"/p/k.tolq/.zarnu", true},
      {"/p/k.tolq", false},
      {"/p/k.tolq/.zarnu/cache", false},
      {"/p/k.tolq/analysis-old", false},
      {"/p/k.tolq/story", false},
      {"/p/k.tolq/media/analysis", false},
      {"/p/k.tolq-old/analysis", false},
      {"/p/k.tolq/analysis/../story", false},
  };
  for (const std::string package : {"/p/k.tolq", "/p/k.tolq/"}) {
    for (const Case& c : cases) EXPECT_EQ(followsPackageFolder(package, c.path), c.want) << package << " " << c.path;
  }
}

// A refresh is the analysis index and the digest asked for; a window-end
// timer is fired by making its message at the step's time.
TEST_F(ProjectWatchingTest, OneRefreshPer600MillisecondsAndTheOwedOneAsTheWindowEnds) {
  enum What { kEvent, kModeChange, kTimer, kLeave };
  struct Step {
    int at_ms;  // on the test's clock, from the case's start
    What what;  // kTimer: the last window-end timer set fires
    bool refresh;
    int timer_ms;  // the delay of the window-end timer the step sets; -1: none
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"one event", {{0, kEvent, true, -1}}},
      {"events at 0 and 100 ms", {{0, kEvent, true, -1}, {100, kEvent, false, 500}, {600, kTimer, true, -1}}},
      {"events at 0 and 600 ms", {{0, kEvent, true, -1}, {600, kEvent, true, -1}}},
      {"a burst sets one timer, and each window owes its own",
       {{0, kEvent, true, -1},
        {100, kEvent, false, 500},
        {300, kEvent, false, -1},
        {599, kEvent, false, -1},
        {600, kTimer, true, -1},
        {700, kEvent, false, 500},
        {1200, kTimer, true, -1}}},
      {"an event dropped and the screen left",
       {{0, kEvent, true, -1},
        {100, kEvent, false, 500},
        {150, kLeave, false, -1},
        {200, kEvent, false, -1},
        {600, kTimer, false, -1}}},
      {"an event after the window pays what was owed",
       {{0, kEvent, true, -1}, {100, kEvent, false, 500}, {700, kEvent, true, -1}, {710, kTimer, false, -1}}},
      {"a late timer inside a later window waits for its end",
       {{0, kEvent, true, -1},
        {100, kEvent, false, 500},
        {700, kEvent, true, -1},
        {750, kEvent, false, -1},
        {760, kTimer, false, 540},
        {1300, kTimer, true, -1}}},
      {"a clock set back ends the window", {{0, kEvent, true, -1}, {-1000, kEvent, true, -1}}},
      {"mode changes neither refresh, nor take the window, nor owe",
       {{0, kEvent, true, -1}, {100, kModeChange, false, -1}, {600, kModeChange, false, -1}, {610, kEvent, true, -1}}},
  };
  const std::string file = story_.project.path + "/analysis/scenes/s1.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Model> m = booted();
    const Clock::time_point start = now_;
    loop::Cmd timer;
    for (const Step& s : c.steps) {
      SCOPED_TRACE(s.at_ms);
      now_ = start + std::chrono::milliseconds(s.at_ms);
      story_.ClearCalls();
      loop::Cmd cmd;
      switch (s.what) {
        case kEvent:
        case kModeChange:
          cmd = m->Update(ProjectWatchEventMsg{file, s.what == kEvent ? watch::kWrite : watch::kChmod, {}});
          break;
        case kTimer:
          ASSERT_TRUE(timer);
          cmd = m->Update(timer.tick_fn()(now_));
          break;
        case kLeave:
          cmd = m->Update(term::Key("b"));
          break;
      }
      d_->Take(cmd);
      const std::vector<std::string> refresh = {"QueryAnalysisIndex", "QueryStateDigest"};
      EXPECT_EQ(story_.calls, s.refresh ? refresh : std::vector<std::string>());
      const std::vector<loop::Cmd> ticks = ticksOf(cmd);
      ASSERT_EQ(ticks.size(), s.timer_ms < 0 ? 0u : 1u);
      if (s.timer_ms >= 0) {
        EXPECT_EQ(ticks[0].delay(), std::chrono::milliseconds(s.timer_ms));
        timer = ticks[0];
      }
    }
  }
}

TEST_F(ProjectWatchingTest, DigestAnswers) {
  std::unique_ptr<Model> m = booted();
  const std::vector<std::string> story_reload = {"QueryPackageStatus", "QueryProjectSummary", "QueryScenes",
                                                 "QueryCharacters",    "QueryLocations",      "QueryGraphSummary",
                                                 "QueryGraphRecords"};
  d_->Feed(StateDigestMsg{"d1", {}});
  EXPECT_EQ(story_.calls, story_reload) << "the first digest reloads the story";
  EXPECT_TRUE(m->data().scenes.loading);
  EXPECT_EQ(m->data().scenes.value.size(), 3u) << "the lists stay until the answers replace them";
  d_->DeliverAll();
  story_.ClearCalls();
  d_->Feed(StateDigestMsg{"d1", {}});
  for (const std::string& call : story_.calls) EXPECT_EQ(call.rfind("Query", 0), 0u) << call;
  EXPECT_FALSE(has(story_.calls, "QueryScenes")) << "an equal digest refreshes only the analysis states";
  story_.ClearCalls();
  d_->Feed(StateDigestMsg{"", base::Error::New("digest: context deadline exceeded")});
  EXPECT_EQ(std::vector<std::string>(story_.calls.begin(), story_.calls.begin() + 7), story_reload);
  EXPECT_EQ(m->watch().last_err.message(), "digest: context deadline exceeded");
  d_->DeliverAll();
  d_->Feed(StateDigestMsg{"d1", {}});
  EXPECT_FALSE(m->watch().last_err) << "the next good digest clears the error";
}

TEST_F(ProjectWatchingTest, ThePollStandsInForTheWatch) {
  std::unique_ptr<Model> m = booted();  // no watcher: the poll runs
  ASSERT_TRUE(m->watch().polling_active);
  loop::Cmd tick = m->Update(SceneStatePollTickMsg{});
  EXPECT_EQ(countTicks(tick), 1) << "re-armed";

  // A tick reads the index again: an analysis written since shows.
  ASSERT_EQ(m->sceneProcessState("s1"), kPending);
  story_.index.scene_ids.insert("s1");
  d_->Take(tick);
  d_->DeliverAll();
  EXPECT_EQ(m->sceneProcessState("s1"), kAnalyzed);

  // A watch error while polling adds no second chain.
  EXPECT_EQ(countTicks(m->Update(ProjectWatchEventMsg{"", 0, base::Error::New("watch: read failed")})), 0);

  // With a pane loading, the tick only re-arms.
  d_->Key("tab");
  d_->Key("enter");
  ASSERT_GT(m->detail().load_pending, 0);
  story_.ClearCalls();
  d_->Feed(SceneStatePollTickMsg{});
  EXPECT_TRUE(story_.calls.empty());
  EXPECT_EQ(d_->Ticks() > 0, true);

  // Not polling: a tick ends the chain.
  ModelTestAccess::watch(*m).polling_active = false;
  EXPECT_FALSE(m->Update(SceneStatePollTickMsg{}));
}

TEST(WatchQueueTest, AFullScreenQueueDropsEvents) {
  watch::Queue<ProjectWatchEventMsg> q(kWatchQueueRoom);
  for (size_t i = 0; i < kWatchQueueRoom; ++i) ASSERT_TRUE(trySendWatchEvent(q, {"/p/" + std::to_string(i), 1, {}}));
  EXPECT_FALSE(trySendWatchEvent(q, {"/p/dropped", 1, {}}));
  EXPECT_EQ(q.Pop()->path, "/p/0");
  EXPECT_TRUE(trySendWatchEvent(q, {"/p/last", 1, {}})) << "room again once the screen took one";
}

// The first command of cmd that blocks (the wait for a file event), taken
// out; the rest is given to the driver.
loop::Cmd takeAllButTheWait(Driver& d, const loop::Cmd& cmd, size_t wait_at) {
  EXPECT_EQ(cmd.kind(), loop::Cmd::Kind::kBatch);
  loop::Cmd wait;
  for (size_t i = 0; i < cmd.batch().size(); ++i) {
    if (i == wait_at) {
      wait = cmd.batch()[i];
    } else {
      d.Take(cmd.batch()[i]);
    }
  }
  EXPECT_EQ(wait.kind(), loop::Cmd::Kind::kRun);
  return wait;
}

std::future<loop::Msg> run(const loop::Cmd& wait) { return std::async(std::launch::async, wait.fn()); }

TEST_F(ProjectWatchingTest, ARealWatcherFromTheFirstEventToItsStop) {
  base::ScopedTempDir dir;
  ASSERT_EQ(mkdir((dir.path() + "/analysis").c_str(), 0755), 0);
  story_.project.path = dir.path();
  Model m(story_, story_.project);
  Driver d(m);
  m.SetWatcherFactory(nullptr);  // the real one
  loop::Cmd init = m.Init();
  ASSERT_EQ(init.batch().size(), 8u) << "no poll tick beside a watcher";
  std::future<loop::Msg> next = run(takeAllButTheWait(d, init, 7));
  d.DeliverAll();
  EXPECT_NE(m.watchStatusBadge().find("ACTIVE"), std::string::npos);
  EXPECT_FALSE(m.watch().polling_active);

  std::ofstream(dir.path() + "/analysis/s1.json") << "{}";
  ASSERT_EQ(next.wait_for(base::ScaledBound(std::chrono::seconds(5))), std::future_status::ready);
  const loop::Msg event = next.get();
  EXPECT_EQ(std::any_cast<ProjectWatchEventMsg>(event).path, dir.path() + "/analysis/s1.json");
  story_.ClearCalls();
  const loop::Cmd wait = takeAllButTheWait(d, m.Update(event), 0);
  next = run(wait);
  EXPECT_TRUE(has(story_.calls, "QueryAnalysisIndex") && has(story_.calls, "QueryStateDigest")) << story_.calls.size();

  d.Key("b");  // leaves the screen and stops the watcher
  // Events still queued come first (the write after the create), then the
  // end.
  ProjectWatchEventMsg last;
  for (int i = 0; i < 5 && !last.err; ++i) {
    if (i > 0) next = run(wait);  // the same queue
    ASSERT_EQ(next.wait_for(base::ScaledBound(std::chrono::seconds(5))), std::future_status::ready);
    last = std::any_cast<ProjectWatchEventMsg>(next.get());
  }
  EXPECT_EQ(last.err.message(), "project watcher stopped");
  EXPECT_NE(m.watchStatusBadge().find("OFF"), std::string::npos);
  EXPECT_FALSE(m.watch().events);
}

// Stop, at the end of the run, ends the context of every read and run the
// screen started, and its watch; leaving the screen ends none of those
// contexts.
TEST_F(ProjectWatchingTest, StopEndsTheScreensReadsRunsAndWatchAndLeavingDoesNot) {
  base::ScopedTempDir dir;
  story_.project.path = dir.path();
  Model m(story_, story_.project);
  Driver d(m);
  Boot(m, d, 100, 30);
  m.SetWatcherFactory(nullptr);  // the real one, from the next start
  d.Key("A");                    // a run
  ASSERT_TRUE(has(story_.calls, "AnalyzeAllScenes"));
  d.Key("b");
  d.DropAll();
  loop::Cmd init = m.Init();  // back on the screen: the watch starts again
  std::future<loop::Msg> wait = run(takeAllButTheWait(d, init, init.batch().size() - 1));
  ASSERT_NE(m.watchStatusBadge().find("ACTIVE"), std::string::npos);
  ASSERT_EQ(story_.contexts.size(), story_.calls.size());
  for (const base::Context& ctx : story_.contexts) EXPECT_FALSE(ctx.Done()) << "left, not stopped";

  m.Stop();
  for (size_t i = 0; i < story_.contexts.size(); ++i) EXPECT_TRUE(story_.contexts[i].Done()) << story_.calls[i];
  ASSERT_EQ(wait.wait_for(base::ScaledBound(std::chrono::seconds(5))), std::future_status::ready);
  EXPECT_EQ(std::any_cast<ProjectWatchEventMsg>(wait.get()).err.message(), "project watcher stopped");
  EXPECT_NE(m.watchStatusBadge().find("OFF"), std::string::npos);
}

}  // namespace
}  // namespace tui::project
