/*
 * Builds the routing and the handler anew inside each accepted request and drops them when it
 * ends; readiness is held as a bare pointer, so it must outlive the endpoint.
 */
#include "zarnud/internal/routes/settings/settings_route.h"

#include <utility>

namespace zarnud::api {

Endpoint SettingsRoute(std::string config_path, const RouteReadiness* readiness, SettingsHandlerFactory inner) {
  return Methods({"GET", "PUT"}, "use GET or PUT",
                 [config_path = std::move(config_path), readiness, inner = std::move(inner)](server::ResponseWriter& w,
                                                                                             server::Request& r) {
                   server::Handler h = inner(config_path, readiness->routing());
                   h(w, r);
                 });
}

}  // namespace zarnud::api
