// The shell with fake screens: keys, navigation, sizes, where screen results
// go, and the services.
#include "zarnu-tui/internal/app/app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "base/env_testing.h"
#include "base/fileio.h"
#include "base/mkdirall.h"
#include "base/tempdir_testing.h"
#include "zarnu-tui/internal/activity/activity.h"
#include "zarnu-tui/internal/domain/domain_testing.h"
#include "zarnu-tui/internal/term/keys.h"
#include "zarnu-tui/internal/zarnud/zarnud_testing.h"

namespace tui::app {
namespace {

using loop::Cmd;
using loop::Msg;

// A message a fake screen's command yields.
struct Done {
  std::string what;
};

// A screen that records what reaches it and its Stop. Key "x" answers with a command
// that yields Done{"x"}; key "t" with a timer that does; key "v" with a
// command that asks for the project route.
class FakeScreen : public loop::Model {
 public:
  explicit FakeScreen(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  Cmd Init() override {
    log_->push_back(name_ + " init" + (width_ ? " at " + std::to_string(width_) : ""));
    return Cmd();
  }
  Cmd Update(const Msg& msg) override {
    if (const auto* key = std::any_cast<term::KeyMsg>(&msg)) {
      log_->push_back(name_ + " key " + key->name);
      if (key->name == "x") return Cmd([] { return Msg(Done{"x"}); });
      if (key->name == "t") {
        return loop::Tick(std::chrono::milliseconds(1), [](auto) { return Msg(Done{"tick"}); });
      }
      if (key->name == "v") return Cmd::Message(messages::ViewChangeMsg{"project", std::any()});
    } else if (const auto* done = std::any_cast<Done>(&msg)) {
      log_->push_back(name_ + " got " + done->what);
    } else if (const auto* size = std::any_cast<loop::WindowSizeMsg>(&msg)) {
      width_ = size->width;
    } else {
      log_->push_back(name_ + " other");
    }
    return Cmd();
  }
  std::string View() override { return "fake " + name_; }
  void Stop() override { log_->push_back(name_ + " stop"); }

 private:
  std::string name_;
  std::vector<std::string>* log_;
  int width_ = 0;
};

// Every message cmd would yield, in order, as the loop would run it.
std::vector<Msg> run(const Cmd& cmd) {
  std::vector<Msg> out;
  switch (cmd.kind()) {
    case Cmd::Kind::kNone:
      break;
    case Cmd::Kind::kMessage:
      out.push_back(cmd.message());
      break;
    case Cmd::Kind::kRun:
      out.push_back(cmd.fn()());
      break;
    case Cmd::Kind::kTick:
      out.push_back(cmd.tick_fn()(std::chrono::system_clock::now()));
      break;
    case Cmd::Kind::kBatch:
      for (const Cmd& c : cmd.batch()) {
        for (Msg& m : run(c)) out.push_back(std::move(m));
      }
      break;
  }
  return out;
}

bool isQuit(const Cmd& cmd) {
  std::vector<Msg> msgs = run(cmd);
  return msgs.size() == 1 && msgs[0].type() == typeid(loop::QuitMsg);
}

class AppTest : public ::testing::Test {
 protected:
  AppTest() : home_("HOME", dir_.path().c_str()) { activity::Clear(); }

  std::unique_ptr<App> make(bool onboarded = true, std::shared_ptr<const zarnud::Client> client = nullptr) {
    Deps deps;
    deps.config.provider = "mock";
    deps.config.onboarding_complete = onboarded;
    deps.projects_dir = dir_.path() + "/projects";
    EXPECT_FALSE(base::MkdirAll(deps.projects_dir, 0755));
    auto cli = std::make_unique<domain::RecordingBackend>();
    cli_ = cli.get();
    deps.cli = std::move(cli);
    deps.client = std::move(client);
    auto maker = [this](std::string name) { return std::make_unique<FakeScreen>(std::move(name), &log_); };
    deps.makers.welcome = [=](WelcomeServices&) -> base::Result<Screen> { return Screen(maker("welcome")); };
    deps.makers.onboarding = [=](OnboardingServices&) { return Screen(maker("onboarding")); };
    deps.makers.import = [=](ImportServices&, const messages::ImportStartOptions& o) {
      return Screen(maker(o.open_native_file_picker ? "import-picker" : "import"));
    };
    deps.makers.project = [=](ProjectServices&, const domain::Project& p) {
      return Screen(maker("project:" + p.title));
    };
    deps.makers.settings = [=](SettingsServices&) { return Screen(maker("settings")); };
    deps.makers.console = [=](ConsoleServices&) { return Screen(maker("console")); };
    base::Result<std::unique_ptr<App>> app = App::New(std::move(deps));
    EXPECT_TRUE(app.ok());
    return app.ok() ? std::move(*app) : nullptr;
  }

  // Feeds the messages cmd yields back into app, as the loop would.
  void feed(App& app, const Cmd& cmd) {
    for (const Msg& m : run(cmd)) feed(app, app.Update(m));
  }

  Cmd key(App& app, const std::string& name) { return app.Update(term::Key(name)); }

  bool logged(const std::string& needle) {
    for (const std::string& l : activity::History()) {
      if (l.find(needle) != std::string::npos) return true;
    }
    return false;
  }

  base::ScopedTempDir dir_;
  base::ScopedEnv home_;
  std::vector<std::string> log_;
  domain::RecordingBackend* cli_ = nullptr;
};

TEST_F(AppTest, GlobalKeys) {
  std::unique_ptr<App> app = make();
  feed(*app, app->Init());
  EXPECT_EQ(log_, std::vector<std::string>{"welcome init"});
  EXPECT_TRUE(logged("app initialized view=welcome"));

  // "q" reaches the import wizard; ctrl+c quits there.
  feed(*app, app->Update(messages::ViewChangeMsg{"import", messages::ImportStartOptions{true}}));
  EXPECT_EQ(app->View(), "fake import-picker");
  EXPECT_FALSE(isQuit(key(*app, "q")));
  EXPECT_EQ(log_.back(), "import-picker key q");
  EXPECT_TRUE(isQuit(key(*app, "ctrl+c")));
  EXPECT_TRUE(app->state().quitting);
  EXPECT_TRUE(logged("quit requested key=ctrl+c view=import"));

  // Elsewhere "q" quits, whatever the screen's focus.
  std::unique_ptr<App> other = make();
  feed(*other, other->Update(messages::ViewChangeMsg{"settings", std::any()}));
  EXPECT_TRUE(isQuit(key(*other, "q")));
  EXPECT_TRUE(logged("quit requested key=q view=settings"));

  // ctrl+l on the console keeps where it came from and starts it again.
  std::unique_ptr<App> third = make();
  log_.clear();
  feed(*third, key(*third, "ctrl+l"));
  feed(*third, key(*third, "ctrl+l"));
  EXPECT_EQ(third->state().route, "console");
  EXPECT_EQ(third->state().prev_route, "welcome");
  EXPECT_EQ(log_, (std::vector<std::string>{"console init", "console init"}));
  EXPECT_TRUE(logged("view changed from=console to=console"));
  feed(*third, third->Update(messages::ConsoleBackMsg{}));
  EXPECT_EQ(third->state().route, "welcome");
  EXPECT_EQ(log_.size(), 2u) << "going back runs no Init";
}

TEST_F(AppTest, NavigationAndSizes) {
  std::unique_ptr<App> app = make();
  log_.clear();
  // Before any size, a new screen gets none; the first size reaches every screen.
  feed(*app, app->Update(messages::ViewChangeMsg{"settings", std::any()}));
  EXPECT_EQ(log_.back(), "settings init");
  feed(*app, app->Update(loop::WindowSizeMsg{100, 30}));
  EXPECT_EQ(app->state().width, 100);
  feed(*app, app->Update(messages::ViewChangeMsg{"settings", std::any()}));
  EXPECT_EQ(log_.back(), "settings init at 100");

  // An unknown name goes to the current screen.
  feed(*app, app->Update(messages::ViewChangeMsg{"nowhere", std::any()}));
  EXPECT_EQ(app->state().route, "settings");
  EXPECT_EQ(log_.back(), "settings other");

  // The project screen: kept without a project, made anew with one.
  feed(*app, app->Update(messages::ViewChangeMsg{"project", std::any()}));
  EXPECT_EQ(app->View(), "fake project:");
  EXPECT_EQ(log_.back(), "project: init at 100");
  domain::Project p;
  p.title = "Night Ferry";
  feed(*app, app->Update(messages::ViewChangeMsg{"project", p}));
  EXPECT_EQ(app->View(), "fake project:Night Ferry");
  feed(*app, app->Update(messages::ViewChangeMsg{"project", std::any()}));
  EXPECT_EQ(app->View(), "fake project:Night Ferry");
  EXPECT_TRUE(logged("view changed from=project to=project"));

  // A screen's own navigation request.
  feed(*app, app->Update(messages::ViewChangeMsg{"welcome", std::any()}));
  feed(*app, key(*app, "v"));
  EXPECT_EQ(app->state().route, "project");
}

// The quit stops every screen and ends the runs' context at once, before
// the loop has drained what was queued before it: a result or a key that
// comes after the quit reaches no screen (which could start more work), and
// the loop's Stop at the end stops nothing twice.
TEST_F(AppTest, AQuitStopsTheScreensAtOnce) {
  for (const char* quit_key : {"q", "ctrl+c"}) {
    SCOPED_TRACE(quit_key);
    std::unique_ptr<App> app = make();
    feed(*app, app->Init());
    feed(*app, app->Update(messages::ViewChangeMsg{"project", std::any()}));
    std::vector<Msg> pending = run(key(*app, "x"));  // the project screen's work, under way
    const base::Context runs = app->RunContext();
    log_.clear();
    EXPECT_TRUE(isQuit(key(*app, quit_key)));
    EXPECT_TRUE(runs.Done());
    std::vector<std::string> stopped = log_;
    std::sort(stopped.begin(), stopped.end());
    EXPECT_EQ(stopped, (std::vector<std::string>{"console stop", "import stop", "project: stop", "settings stop",
                                                 "welcome stop"}));
    log_.clear();
    for (const Msg& m : pending) feed(*app, app->Update(m));
    feed(*app, key(*app, "x"));
    feed(*app, app->Update(messages::ViewChangeMsg{"settings", std::any()}));
    app->Stop();
    EXPECT_TRUE(log_.empty()) << log_.front();
    EXPECT_EQ(app->state().route, "project");
  }
}

TEST_F(AppTest, ResultsWaitForTheirScreenOrAreDropped) {
  std::unique_ptr<App> app = make();
  feed(*app, app->Init());
  // The welcome screen starts work, then the console opens before it ends.
  std::vector<Msg> pending = run(key(*app, "x"));
  std::vector<Msg> tick = run(key(*app, "t"));
  feed(*app, key(*app, "ctrl+l"));
  log_.clear();
  for (const Msg& m : pending) feed(*app, app->Update(m));
  for (const Msg& m : tick) feed(*app, app->Update(m));
  EXPECT_TRUE(log_.empty()) << "nothing reaches a screen that is not shown";
  feed(*app, app->Update(messages::ConsoleBackMsg{}));
  EXPECT_EQ(log_, (std::vector<std::string>{"welcome got x", "welcome got tick"}));

  // A replaced wizard's late answer goes nowhere.
  feed(*app, app->Update(messages::ViewChangeMsg{"import", std::any()}));
  std::vector<Msg> late = run(key(*app, "x"));
  feed(*app, app->Update(messages::ViewChangeMsg{"import", std::any()}));
  log_.clear();
  for (const Msg& m : late) feed(*app, app->Update(m));
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(app->View(), "fake import");
}

TEST_F(AppTest, FirstScreen) {
  std::unique_ptr<App> fresh = make(false);
  feed(*fresh, fresh->Init());
  EXPECT_EQ(fresh->state().route, "onboarding");
  EXPECT_EQ(fresh->state().prev_route, "welcome");
  EXPECT_EQ(fresh->View(), "fake onboarding");

  Deps bare;
  bare.projects_dir = dir_.path();
  bare.config.onboarding_complete = true;
  base::Result<std::unique_ptr<App>> none = App::New(std::move(bare));
  ASSERT_TRUE(none.ok());
  EXPECT_EQ((*none)->View(), "No view loaded");

  Deps failing;
  failing.makers.welcome = [](WelcomeServices&) -> base::Result<Screen> { return base::Error::New("no list"); };
  EXPECT_EQ(App::New(std::move(failing)).error().message(), "failed to initialize welcome view: no list");
}

TEST_F(AppTest, ServicesWithoutADaemon) {
  std::unique_ptr<App> app = make();
  base::Context ctx = base::Background();
  EXPECT_EQ(app->SaveConfig(ctx, nullptr).message(), "config is required");
  domain::Config next = app->GetConfig();
  next.provider = "openai";
  next.model = "gpt-4o";
  ASSERT_FALSE(app->SaveConfig(ctx, &next));
  EXPECT_EQ(app->GetConfig().model, "gpt-4o");
  EXPECT_EQ(cli_->provider, "openai");
  EXPECT_TRUE(logged("config saved provider=openai model=gpt-4o"));
  EXPECT_TRUE(base::ReadFile(dir_.path() + "/.zarnu/config.json").ok());

  EXPECT_FALSE(app->Inference(ctx)->has_value());
  EXPECT_EQ(app->SetInferencePreference(ctx, "cloud").message(), "zarnud isn't running, so nothing can be saved");
  EXPECT_FALSE(*app->MarkWelcomed(ctx));
  base::Result<std::vector<domain::Project>> projects = app->GetProjects(ctx);
  ASSERT_TRUE(projects.ok());
  EXPECT_TRUE(projects->empty());
  app->ClearActivityHistory();
  EXPECT_EQ(app->GetActivityHistory().size(), 1u);
}

TEST_F(AppTest, ServicesWithADaemon) {
  zarnud::FakeDaemon daemon(dir_.path());
  daemon.Route("GET /api/welcome/status", 200, R"({"ok":true,"data":{"welcomed_at":"2026-01-01T00:00:00Z"}})");
  daemon.Route("GET /api/projects/", 200, R"([{"title":"From The Daemon","path":"/p/d.tolq"}])");
  daemon.Route("GET /api/settings", 200, R"({"config":{},"inference":{"preference":"cloud","suggested":"cloud"}})");
  daemon.Route("PUT /api/settings", 422, R"({"error":{"message":"needs the advanced setup"}})");
  daemon.Route("POST /api/welcome/dismissed", 200, R"({"ok":true})");
  auto client = std::make_shared<zarnud::Client>(daemon.BaseURL(), daemon.token());
  std::unique_ptr<App> app = make(false, client);
  EXPECT_TRUE(app->Welcomed());
  feed(*app, app->Init());
  EXPECT_EQ(app->state().route, "welcome") << "welcomed by the daemon: no tour";

  base::Context ctx = base::Background();
  base::Result<std::vector<domain::Project>> projects = app->GetProjects(ctx);
  ASSERT_TRUE(projects.ok());
  ASSERT_EQ(projects->size(), 1u);
  EXPECT_EQ((*projects)[0].title, "From The Daemon");
  EXPECT_EQ(daemon.Requests().back().query, "dir=" + zarnud::encodeQuery({{"", app->GetProjectsDir()}}).substr(1));

  // The daemon lists its own recent projects: the packages of the projects
  // folder it does not list follow its rows, newest first, each once. A
  // daemon row for a folder package, spelt otherwise, keeps its fields.
  const std::string dir = app->GetProjectsDir();
  // Each with a history folder, where reading a package takes its lock, so
  // that the reads leave the packages' times alone.
  for (const char* name : {"Older.tolq", "Newer.tolq", "Known.tolq"}) {
    ASSERT_FALSE(base::MkdirAll(dir + "/" + name + "/history", 0755));
  }
  auto age = [&](const char* name, int seconds_ago) {
    const auto when = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(seconds_ago);
    std::filesystem::last_write_time(dir + "/" + name, when);
  };
  age("Older.tolq", 300);
  age("Newer.tolq", 100);
  daemon.Route("GET /api/projects/", 200,
               R"([{"title":"From The Daemon","path":"/p/d.tolq","scene_count":7},)"
               R"({"title":"Known By The Daemon","path":")" +
                   dir + R"(/./sub/../Known.tolq/","scene_count":3,"parsed":true}])");
  projects = app->GetProjects(ctx);
  ASSERT_TRUE(projects.ok());
  std::vector<std::string> titles;
  for (const domain::Project& p : *projects) titles.push_back(p.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"From The Daemon", "Known By The Daemon", "Newer", "Older"}));
  EXPECT_EQ((*projects)[0].scene_count, 7);
  EXPECT_EQ((*projects)[1].path, dir + "/./sub/../Known.tolq/");
  EXPECT_EQ((*projects)[1].scene_count, 3);
  EXPECT_EQ((*projects)[1].parsed, domain::kProjectComplete);
  EXPECT_EQ((*projects)[2].path, dir + "/Newer.tolq") << "a disk row";

  base::Result<std::optional<domain::Inference>> inference = app->Inference(ctx);
  ASSERT_TRUE(inference.ok());
  ASSERT_TRUE(inference->has_value());
  EXPECT_EQ((*inference)->preference, "cloud");
  EXPECT_EQ(app->SetInferencePreference(ctx, "local").message(), "needs the advanced setup");
  EXPECT_TRUE(logged("inference preference refused preference=local error=\"needs the advanced setup\""));
  EXPECT_TRUE(*app->MarkWelcomed(ctx));

  // A listing the daemon cannot give comes from the disk alone.
  daemon.Route("GET /api/projects/", 500, "broken");
  projects = app->GetProjects(ctx);
  ASSERT_TRUE(projects.ok());
  titles.clear();
  for (const domain::Project& p : *projects) titles.push_back(p.title);
  EXPECT_EQ(titles.size(), 3u);
  EXPECT_EQ(titles.front(), "Known") << "its own title, not the daemon's";
  EXPECT_TRUE(logged("zarnud project listing failed, falling back to filesystem"));
  // A read that its own context ended (the quit) is no failure of zarnud:
  // it ends there with the context's error, with no warning and no list
  // from the folder.
  activity::Clear();
  auto [ended, cancel] = base::WithCancel(ctx);
  cancel();
  projects = app->GetProjects(ended);
  ASSERT_FALSE(projects.ok());
  EXPECT_TRUE(base::Is(projects.error(), base::ErrCanceled())) << projects.error().message();
  inference = app->Inference(ended);
  ASSERT_FALSE(inference.ok());
  EXPECT_TRUE(base::Is(inference.error(), base::ErrCanceled())) << inference.error().message();
  EXPECT_TRUE(activity::History().empty()) << activity::History().front();

  // A projects folder that is gone leaves the daemon's rows.
  std::filesystem::remove_all(dir);
  daemon.Route("GET /api/projects/", 200, R"([{"title":"From The Daemon","path":"/p/d.tolq"}])");
  projects = app->GetProjects(ctx);
  ASSERT_TRUE(projects.ok());
  ASSERT_EQ(projects->size(), 1u);
  EXPECT_TRUE(logged("project discovery failed, listing zarnud's projects only"));
}

}  // namespace
}  // namespace tui::app
