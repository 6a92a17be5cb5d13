// App is the root model of zarnu-tui: it owns the six screens, routes every
// message to the screen of the current route, handles the global keys ("q"
// quits on every route but "import", even while a text field has the focus;
// "ctrl+c" quits everywhere; "ctrl+l" opens the activity console), window
// sizes and navigation, and offers the screens their services
// (services.h). The route changes only through store::Reduce, apart from
// the first-run switch to the tour in Init.
//
// Screens are made by the makers the program gives (one per route; a route
// without a maker has no screen and draws "No view loaded"). Every command
// a screen returns is tagged with that screen: its message goes to the
// screen while its route is current, waits for it (in arrival order) while
// another route is current and is delivered when it is shown again, before
// anything else of that visit, and is dropped once the screen has been
// replaced. A waiting timer message pauses its chain, so nothing piles up.
//
// Init, Update and View run on the event loop; the services may be called
// from command threads (the configuration and the welcome state are kept
// under a mutex, and readers get copies).
#ifndef ZARNU_TUI_INTERNAL_APP_APP_H_
#define ZARNU_TUI_INTERNAL_APP_APP_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "zarnu-tui/internal/app/services.h"
#include "zarnu-tui/internal/backend/backend.h"
#include "zarnu-tui/internal/domain/contracts.h"
#include "zarnu-tui/internal/loop/model.h"
#include "zarnu-tui/internal/messages/messages.h"
#include "zarnu-tui/internal/store/store.h"
#include "zarnu-tui/internal/zarnud/client.h"
#include "zarnu-tui/internal/zarnud/composite.h"

namespace tui::app {

using Screen = std::unique_ptr<loop::Model>;

// How each route's screen is made.
struct ScreenMakers {
  std::function<base::Result<Screen>(WelcomeServices&)> welcome;
  std::function<Screen(OnboardingServices&)> onboarding;
  std::function<Screen(ImportServices&, const messages::ImportStartOptions&)> import;
  std::function<Screen(ProjectServices&, const domain::Project&)> project;
  std::function<Screen(SettingsServices&)> settings;
  std::function<Screen(ConsoleServices&)> console;
};

// What the program built before the shell.
struct Deps {
  domain::Config config;    // its projects root resolved
  std::string config_path;  // where SaveConfig writes; empty: ~/.zarnu/config.json
  std::string projects_dir;
  std::unique_ptr<domain::Backend> cli;          // the tool runner; null when it could not be made
  std::shared_ptr<const zarnud::Client> client;  // null without a daemon
  ScreenMakers makers;
};

// A screen's message, tagged with the screen it is for.
struct ScreenMsg {
  uint64_t screen = 0;
  loop::Msg msg;
};

class App final : public loop::Model,
                  public ConsoleServices,
                  public OnboardingServices,
                  public WelcomeServices,
                  public ImportServices,
                  public SettingsServices,
                  public ProjectServices {
 public:
  // The shell with its backend, the welcome state from the daemon and the
  // screens made at start (welcome, import, project for no project,
  // settings, console); logs "app initialized". A failed welcome screen is
  // "failed to initialize welcome view: ...".
  static base::Result<std::unique_ptr<App>> New(Deps deps);
  ~App() override;

  loop::Cmd Init() override;
  loop::Cmd Update(const loop::Msg& msg) override;
  std::string View() override;
  // Stops every screen it holds, and ends the runs of the screens it
  // replaced (RunContext). A quit has done so already: the quit ends the
  // screens' reads and runs at once, and no message reaches a screen after
  // it.
  void Stop() override;

  // The navigation state.
  const store::AppState& state() const { return state_; }
  // The tool runner, null when there is none.
  domain::Backend* GetCLIAdapter() { return cli_.get(); }
  // The daemon reports the user as welcomed.
  bool Welcomed();

  // The services.
  domain::Config GetConfig() override;
  base::Error SaveConfig(const base::Context& ctx, const domain::Config* config) override;
  base::Result<std::optional<domain::Inference>> Inference(const base::Context& ctx) override;
  base::Error SetInferencePreference(const base::Context& ctx, const domain::InferencePreference& preference) override;
  base::Result<bool> MarkWelcomed(const base::Context& ctx) override;
  domain::Backend& GetBackend() override;
  domain::PackageInspector& GetPackageInspector() override;
  base::Context RunContext() override;
  std::string GetProjectsDir() override;
  base::Result<std::vector<domain::Project>> GetProjects(const base::Context& ctx) override;
  std::vector<std::string> GetActivityHistory() override;
  void ClearActivityHistory() override;

 private:
  // The daemon's rows as they are, then a disk row (DiscoverProjects) for
  // each package of the projects folder the daemon does not list.
  std::vector<domain::Project> mergeDiskProjects(const base::Context& ctx, std::vector<domain::Project> listed);
  // One route's screen and the messages that wait for it.
  struct Slot {
    uint64_t id = 0;
    Screen screen;
    std::deque<loop::Msg> waiting;
  };

  explicit App(Deps deps);

  // Handles one message addressed to nobody in particular.
  loop::Cmd dispatch(const loop::Msg& msg);
  // A message for the screen with this id.
  loop::Cmd deliver(uint64_t id, const loop::Msg& msg);
  // Gives msg to the current route's screen.
  loop::Cmd toCurrent(const loop::Msg& msg);
  // Puts screen into the route's slot under a new id.
  void place(const std::string& route, Screen screen);
  // Makes the route's screen as navigation to it asks.
  void ensureScreen(const std::string& route, const std::any& data);
  // The waiting messages of the current route, then its size and Init.
  loop::Cmd arrive(bool init);
  // cmd with every message it yields tagged for the screen id.
  loop::Cmd tag(uint64_t id, const loop::Cmd& cmd) const;
  // Logs "quit requested", stops the screens and asks the loop to quit.
  loop::Cmd quit(const std::string& key);
  // Stops every screen once and ends RunContext; later calls do nothing.
  void stopScreens();
  loop::Cmd openConsole();
  void logViewChange(const std::string& from);

  mutable std::mutex mu_;
  domain::Config config_;  // guarded by mu_
  bool welcomed_ = false;  // guarded by mu_

  std::string config_path_;
  std::string projects_dir_;
  std::unique_ptr<domain::Backend> cli_;
  std::shared_ptr<const zarnud::Client> client_;
  std::unique_ptr<zarnud::CompositeBackend> composite_;
  std::unique_ptr<backend::Backend> backend_;
  ScreenMakers makers_;

  store::AppState state_;
  // Ended by Stop: what every screen's runs derive from; made before the
  // screens and gone after them.
  std::pair<base::Context, base::CancelFunc> runs_ = base::WithCancel(base::Background());
  std::map<std::string, Slot> slots_;
  uint64_t next_id_ = 1;
  bool screens_stopped_ = false;  // by the quit or Stop
};

}  // namespace tui::app

#endif  // ZARNU_TUI_INTERNAL_APP_APP_H_
