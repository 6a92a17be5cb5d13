// "/api/settings" as the daemon binds it: on every request a fresh routing
// of the readiness record (its own credential cache), handed with the
// configuration path to the settings handler built for that request. Safe
// from any thread while the readiness record lives.
#ifndef ZARNUD_INTERNAL_ROUTES_SETTINGS_SETTINGS_ROUTE_H_
#define ZARNUD_INTERNAL_ROUTES_SETTINGS_SETTINGS_ROUTE_H_

#include <functional>
#include <string>

#include "zarnud/internal/api/route.h"
#include "zarnud/internal/routes/settings/route_readiness.h"
#include "zarnud/internal/routes/settings/settings_routing.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// Builds the settings endpoint's handler over the configuration file and
// one request's routing.
using SettingsHandlerFactory = std::function<server::Handler(const std::string& config_path, SettingsRouting)>;

// GET and PUT; any other method 405 "use GET or PUT" before a routing is
// made.
Endpoint SettingsRoute(std::string config_path, const RouteReadiness* readiness, SettingsHandlerFactory inner);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_SETTINGS_SETTINGS_ROUTE_H_
