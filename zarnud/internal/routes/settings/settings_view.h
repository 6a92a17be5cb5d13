// "/api/settings": GET answers everything the settings screen draws in one
// object: the normalised routes and the projects root ("config"), the
// providers offered on the current setup path, one entry per task with its
// providers, whether a switched-on feature needs it, its stored route and,
// for the six routed tasks, its route options; the inference preference
// with the daemon's suggestion and why; the features with their readiness
// and suggestion; the setup path with what Advanced would need; and the
// built-in configurations. Nothing is kept: every request reads
// config.json afresh and asks its own routing record. PUT changes the
// settings (settings_patch.h); other methods answer 405 "use GET or PUT".
#ifndef ZARNUD_INTERNAL_ROUTES_SETTINGS_SETTINGS_VIEW_H_
#define ZARNUD_INTERNAL_ROUTES_SETTINGS_SETTINGS_VIEW_H_

#include <string>

#include "zarnud/internal/api/route.h"
#include "zarnud/internal/modelsync/modelsync.h"
#include "zarnud/internal/routes/settings/settings_routing.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// What the settings answers know of the machine besides the routing.
struct SettingsHost {
  // The daemon runs on macOS: the Advanced path is offered.
  bool macos = false;
  // The models providers last listed (the process's cache when null).
  const modelsync::Cache* models = nullptr;
};

// The handler of one request over the configuration file at config_path.
Endpoint SettingsHandler(std::string config_path, SettingsRouting routing, SettingsHost host = {});

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_SETTINGS_SETTINGS_VIEW_H_
