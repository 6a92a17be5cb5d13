// What the shell offers each screen: one small interface per screen, so that
// a screen never sees the rest of the shell. The shell implements them all
// (app.h). The calls that take a context may block (the daemon, the disk)
// and are made from command threads; the others are quick. Every call is
// safe from several threads.
#ifndef ZARNU_TUI_INTERNAL_APP_SERVICES_H_
#define ZARNU_TUI_INTERNAL_APP_SERVICES_H_

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "zarnu-tui/internal/domain/contracts.h"
#include "zarnu-tui/internal/domain/types.h"

namespace tui::app {

// The activity console's.
class ConsoleServices {
 public:
  virtual ~ConsoleServices() = default;
  // Empties the history, then logs "activity log cleared".
  virtual void ClearActivityHistory() = 0;
  // The history lines, oldest first.
  virtual std::vector<std::string> GetActivityHistory() = 0;
};

// The first-run tour's.
class OnboardingServices {
 public:
  virtual ~OnboardingServices() = default;
  // A copy of the current configuration.
  virtual domain::Config GetConfig() = 0;
  // The daemon's inference state; none without a daemon. A read that fails
  // is logged as a warning, unless ctx ended it: that gives ctx's error.
  virtual base::Result<std::optional<domain::Inference>> Inference(const base::Context& ctx) = 0;
  // Whether the daemon now records the user as welcomed; false without one.
  virtual base::Result<bool> MarkWelcomed(const base::Context& ctx) = 0;
  // Saves *config ("config is required" for none); on success it becomes the
  // current configuration and the tool gets its provider and model.
  virtual base::Error SaveConfig(const base::Context& ctx, const domain::Config* config) = 0;
  // "zarnud isn't running, so nothing can be saved" without a daemon.
  virtual base::Error SetInferencePreference(const base::Context& ctx,
                                             const domain::InferencePreference& preference) = 0;
};

// The project list's.
class WelcomeServices {
 public:
  virtual ~WelcomeServices() = default;
  virtual domain::Config GetConfig() = 0;
  // With a daemon that answers, its rows and then the packages on disk it
  // does not list; else the packages on disk. A daemon row that does not
  // say whether its package is ingested says what the package's own status
  // says (unknown when that cannot be read), as a disk row does. A listing
  // that ctx ended (the quit) gives ctx's error: it is no failure of the
  // daemon, and the disk is not read for it.
  virtual base::Result<std::vector<domain::Project>> GetProjects(const base::Context& ctx) = 0;
};

// The import wizard's.
class ImportServices {
 public:
  virtual ~ImportServices() = default;
  virtual domain::Backend& GetBackend() = 0;
  virtual std::string GetProjectsDir() = 0;
};

// The settings screen's.
class SettingsServices {
 public:
  virtual ~SettingsServices() = default;
  virtual domain::Config GetConfig() = 0;
  virtual base::Error SaveConfig(const base::Context& ctx, const domain::Config* config) = 0;
};

// The project screen's.
class ProjectServices {
 public:
  virtual ~ProjectServices() = default;
  virtual domain::Backend& GetBackend() = 0;
  virtual domain::Config GetConfig() = 0;
  virtual domain::PackageInspector& GetPackageInspector() = 0;
  // The context the project screen's runs derive from: it ends when the
  // program quits, so that a run of a screen left and since replaced ends
  // with the program too. Background unless the shell says otherwise.
  virtual base::Context RunContext() { return base::Background(); }
};

}  // namespace tui::app

#endif  // ZARNU_TUI_INTERNAL_APP_SERVICES_H_
