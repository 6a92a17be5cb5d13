/*
 * Owns the screens, one slot per route, and routes every message of the event loop between them,
 * while also serving them the configuration, the backend and the project list. Commands a screen
 * returns are tagged with its slot's id, so their results come back through Update to deliver,
 * which finds the screen, queues the message while that screen is hidden, or drops it once the
 * screen was replaced. Untagged messages go to dispatch, which handles quitting, navigation and
 * resizing. Route changes go through store::Reduce first, then arrive brings the shown screen up
 * to date. mu_ guards config_ and welcomed_.
 */
#include "zarnu-tui/internal/app/app.h"

#include <filesystem>
#include <set>
#include <system_error>
#include <typeinfo>

#include "base/format.h"
#include "zarnu-tui/internal/activity/activity.h"
#include "zarnu-tui/internal/config/config.h"
#include "zarnu-tui/internal/projects/discovery.h"
#include "zarnu-tui/internal/term/keys.h"

namespace tui::app {

namespace {

using loop::Cmd;
using loop::Msg;

// dispatch asks this before it navigates, so a name outside the list cannot change the route.
bool knownRoute(const std::string& route) {
  for (std::string_view r : {store::kRouteWelcome, store::kRouteOnboarding, store::kRouteImport, store::kRouteProject,
                             store::kRouteSettings, store::kRouteConsole}) {
    if (route == r) return true;
  }
  return false;
}

// A package path made absolute and cleaned lexically, without a trailing
// separator, so that two spellings of one folder compare equal.
std::string comparablePath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) abs = path;
  // For example "/p/a/../b/" becomes "/p/b/" and then "/p/b"; the size check in the loop below
  // keeps the root "/" from becoming empty.
  std::string clean = abs.lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean;
}

// The message a command yields, tagged for its screen; the quit message and
// no message pass as they are.
Msg tagged(uint64_t id, Msg msg) {
  if (!msg.has_value() || msg.type() == typeid(loop::QuitMsg)) return msg;
  return ScreenMsg{id, std::move(msg)};
}

}  // namespace

// composite_ is built from client_ and cli_, and backend_ from composite_, so the class must
// declare them in that order: members are initialised in declaration order, not in the order
// written here.
App::App(Deps deps)
    : config_(std::move(deps.config)),
      config_path_(std::move(deps.config_path)),
      projects_dir_(std::move(deps.projects_dir)),
      cli_(std::move(deps.cli)),
      client_(std::move(deps.client)),
      composite_(std::make_unique<zarnud::CompositeBackend>(client_, cli_.get())),
      backend_(backend::Default(composite_.get())),
      makers_(std::move(deps.makers)),
      state_(store::InitialState()) {}

App::~App() = default;

base::Result<std::unique_ptr<App>> App::New(Deps deps) {
  std::unique_ptr<App> app(new App(std::move(deps)));
  // A daemon that cannot answer does not stop the start: the failure is logged and welcomed_ keeps
  // its initial value, so Init decides with that and the configuration.
  if (app->client_ != nullptr) {
    base::Result<bool> welcomed = app->client_->Welcomed(base::Background());
    if (welcomed.ok()) {
      app->welcomed_ = *welcomed;
    } else {
      activity::Warn("zarnud welcome status unavailable", {{"error", welcomed.error()}});
    }
  }
  if (app->makers_.welcome) {
    base::Result<Screen> welcome = app->makers_.welcome(*app);
    if (!welcome.ok()) return base::Errorf("failed to initialize welcome view: %w", welcome.error());
    app->place(std::string(store::kRouteWelcome), std::move(*welcome));
  }
  // Only a failing welcome screen fails New. Onboarding is not made here; ensureScreen makes it
  // when Init or a navigation asks for it.
  for (std::string_view route :
       {store::kRouteImport, store::kRouteProject, store::kRouteSettings, store::kRouteConsole}) {
    app->ensureScreen(std::string(route), std::any());
  }
  activity::Info("app initialized", {{"view", app->state_.route}});
  return app;
}

// The fresh id cuts off the previous screen of the route: results of its commands still under way
// carry the old id, which deliver no longer finds. Messages queued for it are dropped as well.
void App::place(const std::string& route, Screen screen) {
  Slot& slot = slots_[route];
  slot.id = next_id_++;
  slot.screen = std::move(screen);
  slot.waiting.clear();
}

// Decides whether a visit reuses the route's screen or makes a new one. Welcome and console are
// kept once made; onboarding, import and settings are made anew on each call, losing their state;
// project is made anew only when data holds a Project. With no maker, or one that yields no
// screen, the slot stays as it was.
void App::ensureScreen(const std::string& route, const std::any& data) {
  auto existing = slots_.find(route);
  const bool have = existing != slots_.end() && existing->second.screen != nullptr;
  Screen made;
  if (route == store::kRouteWelcome) {
    if (have || !makers_.welcome) return;
    base::Result<Screen> welcome = makers_.welcome(*this);
    if (!welcome.ok()) return;
    made = std::move(*welcome);
  } else if (route == store::kRouteConsole) {
    if (have || !makers_.console) return;
    made = makers_.console(*this);
  } else if (route == store::kRouteOnboarding) {
    if (!makers_.onboarding) return;
    made = makers_.onboarding(*this);
  } else if (route == store::kRouteImport) {
    if (!makers_.import) return;
    const auto* options = std::any_cast<messages::ImportStartOptions>(&data);
    made = makers_.import(*this, options != nullptr ? *options : messages::ImportStartOptions{});
  } else if (route == store::kRouteProject) {
    const auto* project = std::any_cast<domain::Project>(&data);
    // Navigating to the project route without a Project returns to the screen already there; only
    // when there is none is one made with an empty Project.
    if ((have && project == nullptr) || !makers_.project) return;
    made = makers_.project(*this, project != nullptr ? *project : domain::Project{});
  } else if (route == store::kRouteSettings) {
    if (!makers_.settings) return;
    made = makers_.settings(*this);
  }
  if (made != nullptr) place(route, std::move(made));
}

// Rebuilds a command of any kind so that whatever message it yields carries id. A batch is tagged
// part by part, since each part yields its own message.
Cmd App::tag(uint64_t id, const Cmd& cmd) const {
  switch (cmd.kind()) {
    case Cmd::Kind::kNone:
      return Cmd();
    case Cmd::Kind::kMessage:
      return Cmd::Message(tagged(id, cmd.message()));
    case Cmd::Kind::kBatch: {
      std::vector<Cmd> parts;
      for (const Cmd& c : cmd.batch()) parts.push_back(tag(id, c));
      return loop::Batch(std::move(parts));
    }
    case Cmd::Kind::kTick:
      return loop::Tick(
          cmd.delay(), [id, fn = cmd.tick_fn()](std::chrono::system_clock::time_point t) { return tagged(id, fn(t)); });
    case Cmd::Kind::kRun:
      // The closure holds copies of the id and the function, not the App or the slot, so it still
      // works after the screen was replaced.
      return Cmd([id, fn = cmd.fn()] { return tagged(id, fn()); });
  }
  return Cmd();
}

Cmd App::Init() {
  bool first_run;
  {
    std::lock_guard<std::mutex> hold(mu_);
    first_run = !config_.onboarding_complete && !welcomed_;
  }
  // Onboarding shows only when neither the configuration nor the daemon records an earlier
  // welcome; either one alone is enough to skip it.
  if (first_run) {
    state_.route = std::string(store::kRouteOnboarding);
    ensureScreen(state_.route, std::any());
  }
  auto it = slots_.find(state_.route);
  if (it == slots_.end() || it->second.screen == nullptr) return Cmd();
  return tag(it->second.id, it->second.screen->Init());
}

void App::Stop() { stopScreens(); }

void App::stopScreens() {
  // Both quit and Stop come here, so the flag makes the second call do nothing. From then on
  // Update ignores every message.
  if (screens_stopped_) return;
  screens_stopped_ = true;
  for (auto& [route, slot] : slots_) {
    if (slot.screen != nullptr) slot.screen->Stop();
  }
  runs_.second();
}

Cmd App::Update(const Msg& msg) {
  if (screens_stopped_) return Cmd();  // after the quit: nothing more reaches a screen
  if (const auto* addressed = std::any_cast<ScreenMsg>(&msg)) return deliver(addressed->screen, addressed->msg);
  return dispatch(msg);
}

Cmd App::deliver(uint64_t id, const Msg& msg) {
  for (auto& [route, slot] : slots_) {
    if (slot.id != id || slot.screen == nullptr) continue;
    // A hidden screen's messages wait in order until arrive replays them. That includes its view
    // changes, so work finishing in the background cannot pull the user away from the shown
    // screen.
    if (route != state_.route) {
      slot.waiting.push_back(msg);
      return Cmd();
    }
    // Only these two messages from a screen's own commands act on the app. Anything else goes to
    // the screen itself, so a key message yielded by a command is not taken for a quit.
    if (msg.type() == typeid(messages::ViewChangeMsg) || msg.type() == typeid(messages::ConsoleBackMsg)) {
      return dispatch(msg);
    }
    return tag(id, slot.screen->Update(msg));
  }
  return Cmd();  // the screen was replaced
}

Cmd App::toCurrent(const Msg& msg) {
  auto it = slots_.find(state_.route);
  if (it == slots_.end() || it->second.screen == nullptr) return Cmd();
  return tag(it->second.id, it->second.screen->Update(msg));
}

void App::logViewChange(const std::string& from) {
  activity::Info("view changed", {{"from", from}, {"to", state_.route}});
}

// Brings the current screen up to date after a route change: first the messages that waited, then,
// when init is set, the window size and Init.
Cmd App::arrive(bool init) {
  const std::string route = state_.route;
  auto it = slots_.find(route);
  if (it == slots_.end() || it->second.screen == nullptr) return Cmd();
  const uint64_t id = it->second.id;
  std::vector<Cmd> cmds;
  std::deque<Msg> waiting;
  // The queue is taken out before the loop because replaying can change it. With A, a view change
  // and B waiting, A reaches the screen, the view change moves to another route, and B is queued
  // again as its screen is now hidden, or dropped if that screen was replaced.
  waiting.swap(it->second.waiting);
  for (const Msg& m : waiting) cmds.push_back(deliver(id, m));
  it = slots_.find(route);
  // A replayed view change may have left this route or replaced its screen. The nested arrive has
  // then dealt with the new one, so the old one must not be initialised here.
  if (init && state_.route == route && it != slots_.end() && it->second.id == id) {
    // A screen made after the last resize has not been told the size, so it gets it before Init.
    // The command from that update is dropped. A zero width or height means there is no usable
    // size to pass on.
    if (state_.width > 0 && state_.height > 0) {
      (void)it->second.screen->Update(
          loop::WindowSizeMsg{static_cast<int>(state_.width), static_cast<int>(state_.height)});
    }
    cmds.push_back(tag(id, it->second.screen->Init()));
  }
  return loop::Batch(std::move(cmds));
}

Cmd App::quit(const std::string& key) {
  activity::Info("quit requested", {{"key", key}, {"view", state_.route}});
  state_ = store::Reduce(state_, store::QuitAction{});
  // The screens' reads and runs end now, not once the loop has drained the
  // messages queued before the quit (each of which could start another).
  stopScreens();
  return loop::Quit();
}

Cmd App::openConsole() {
  // Saved before the reduction, because logViewChange reads the new route from state_.
  const std::string from = state_.route;
  state_ = store::Reduce(state_, store::OpenConsoleAction{});
  logViewChange(from);
  ensureScreen(state_.route, std::any());
  return arrive(true);
}

Cmd App::dispatch(const Msg& msg) {
  if (const auto* key = std::any_cast<term::KeyMsg>(&msg)) {
    if (key->name == "ctrl+c") return quit("ctrl+c");
    // On the import route "q" is passed to the screen like any other key; ctrl+c, tested first,
    // quits from there too.
    if (key->name == "q" && state_.route != store::kRouteImport) return quit("q");
    if (key->name == "ctrl+l") return openConsole();
    return toCurrent(msg);
  }
  if (msg.type() == typeid(messages::ConsoleBackMsg)) {
    const std::string from = state_.route;
    state_ = store::Reduce(state_, store::BackAction{});
    logViewChange(from);
    // The screen returned to was only hidden, so it is not initialised again and keeps its state;
    // it just receives what waited for it.
    return arrive(false);
  }
  if (const auto* size = std::any_cast<loop::WindowSizeMsg>(&msg)) {
    state_ = store::Reduce(state_, store::WindowResizedAction{size->width, size->height});
    std::vector<Cmd> cmds;
    // Hidden screens are resized too, so they fit when next shown. Each command is tagged with its
    // own slot's id, not that of the current screen.
    for (auto& [route, slot] : slots_) {
      if (slot.screen != nullptr) cmds.push_back(tag(slot.id, slot.screen->Update(msg)));
    }
    return loop::Batch(std::move(cmds));
  }
  if (const auto* change = std::any_cast<messages::ViewChangeMsg>(&msg)) {
    if (!knownRoute(change->view_name)) return toCurrent(msg);
    const std::string from = state_.route;
    state_ = store::Reduce(state_, store::NavigateAction{change->view_name});
    logViewChange(from);
    ensureScreen(state_.route, change->data);
    return arrive(true);
  }
  return toCurrent(msg);
}

std::string App::View() {
  auto it = slots_.find(state_.route);
  if (it == slots_.end() || it->second.screen == nullptr) return "No view loaded";
  return it->second.screen->View();
}

bool App::Welcomed() {
  std::lock_guard<std::mutex> hold(mu_);
  return welcomed_;
}

domain::Config App::GetConfig() {
  std::lock_guard<std::mutex> hold(mu_);
  return config_;
}

base::Error App::SaveConfig(const base::Context& ctx, const domain::Config* config) {
  if (config == nullptr) return base::Error::New("config is required");
  // The save functions get a writable copy, so the caller's config stays untouched. config_ takes
  // over that copy only after the save succeeded; a failure leaves the configuration in use as it
  // was.
  domain::Config saved = *config;
  base::Error err =
      config_path_.empty() ? config::SaveConfig(ctx, &saved) : config::SaveConfigToPath(ctx, config_path_, &saved);
  if (err) {
    activity::Error("save config failed", {{"error", err}});
    return err;
  }
  {
    std::lock_guard<std::mutex> hold(mu_);
    config_ = saved;
  }
  if (cli_ != nullptr) cli_->SetAnalysisOptions(saved.provider, saved.model);
  activity::Info("config saved", {{"provider", saved.provider}, {"model", saved.model}});
  return base::Error();
}

base::Result<std::optional<domain::Inference>> App::Inference(const base::Context& ctx) {
  // Without a daemon the result is an empty optional rather than an error, unlike
  // SetInferencePreference, which has nowhere to save and fails.
  if (client_ == nullptr) return std::optional<domain::Inference>();
  base::Result<zarnud::DaemonSettings> settings = client_->Settings(ctx);
  if (!settings.ok()) {
    // When DaemonFailed says the daemon is not to blame, the context's own error is returned and
    // no warning is logged.
    if (!zarnud::DaemonFailed(ctx, settings.error())) return ctx.Err();
    activity::Warn("inference preference unavailable", {{"error", settings.error()}});
    return settings.error();
  }
  return settings->inference;
}

base::Error App::SetInferencePreference(const base::Context& ctx, const domain::InferencePreference& preference) {
  if (client_ == nullptr) return base::Error::New("zarnud isn't running, so nothing can be saved");
  if (base::Error err = client_->SetInferencePreference(ctx, preference)) {
    activity::Error("inference preference refused", {{"preference", preference}, {"error", err}});
    return err;
  }
  activity::Info("inference preference saved", {{"preference", preference}});
  return base::Error();
}

// Returns false, not an error, when there is no daemon to record it. welcomed_ is set only after
// the daemon accepted the mark, and mu_ is not held during that call.
base::Result<bool> App::MarkWelcomed(const base::Context& ctx) {
  if (client_ == nullptr) return false;
  if (base::Error err = client_->MarkWelcomed(ctx)) return err;
  std::lock_guard<std::mutex> hold(mu_);
  welcomed_ = true;
  return true;
}

domain::Backend& App::GetBackend() { return *backend_; }

domain::PackageInspector& App::GetPackageInspector() { return *backend_; }

// stopScreens ends this context, so work that must stop with the app should run under it.
base::Context App::RunContext() { return runs_.first; }

std::string App::GetProjectsDir() { return projects_dir_; }

base::Result<std::vector<domain::Project>> App::GetProjects(const base::Context& ctx) {
  if (client_ != nullptr) {
    base::Result<std::vector<domain::Project>> listed = client_->ListProjects(ctx, projects_dir_);
    if (listed.ok()) {
      // The daemon's rows do not say whether a package is ingested: that
      // comes from the package, as for the disk's rows.
      projects::FillIngestStates(ctx, *backend_, &*listed);
      return mergeDiskProjects(ctx, std::move(*listed));
    }
    // A caller that gave up gets its context's error here; only a failure of the daemon leads on
    // to the scan of the projects folder.
    if (!zarnud::DaemonFailed(ctx, listed.error())) return ctx.Err();
    activity::Warn("zarnud project listing failed, falling back to filesystem", {{"error", listed.error()}});
  }
  return projects::DiscoverProjects(ctx, *backend_, *backend_, projects_dir_);
}

std::vector<domain::Project> App::mergeDiskProjects(const base::Context& ctx, std::vector<domain::Project> listed) {
  // The daemon lists the projects it has opened, not the projects folder,
  // and the wizard imports through the tool: the folder's other packages
  // follow its rows, newest first.
  base::Result<std::vector<domain::Project>> disk =
      projects::DiscoverProjects(ctx, *backend_, *backend_, projects_dir_);
  if (!disk.ok()) {
    activity::Warn("project discovery failed, listing zarnud's projects only", {{"error", disk.error()}});
    return listed;
  }
  // The daemon's rows go in first, so they win over the disk's row for the same folder: with
  // "/p/a/" listed, a disk row "/p/a" is skipped. Inserting while testing also drops repeats among
  // the disk's rows.
  std::set<std::string> known;
  for (const domain::Project& p : listed) known.insert(comparablePath(p.path));
  for (domain::Project& p : *disk) {
    if (known.insert(comparablePath(p.path)).second) listed.push_back(std::move(p));
  }
  return listed;
}

std::vector<std::string> App::GetActivityHistory() { return activity::History(); }

void App::ClearActivityHistory() {
  // Cleared first and logged after, so the new line survives and the console is not left empty.
  activity::Clear();
  activity::Info("activity log cleared");
}

}  // namespace tui::app
