// "/api/services" and "/api/services/": the local services with their
// status (listed only on the Advanced setup path, each row with whether it
// starts with the daemon), one service's status, and start, stop and setup
// of one service. Failures of an action are answered 200 with "ok" false;
// only an unknown service or action (404) and a wrong method (405) are
// HTTP errors. The handler keeps no state and serves many threads.
#ifndef ZARNUD_INTERNAL_ROUTES_SYSTEM_SERVICES_H_
#define ZARNUD_INTERNAL_ROUTES_SYSTEM_SERVICES_H_

#include <chrono>
#include <functional>
#include <string>

#include "zarnud/internal/api/route.h"
#include "zarnud/internal/localservices/manager.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// GET the list, GET <id>/status, POST <id>/start, <id>/stop, <id>/setup;
// one table serves both patterns. advanced: the setup path is Advanced
// (read at each call); start_with: a
// service starts with the daemon (none: false); setup_limit: how long a
// setup may run, after which it ends with "exceeded its <limit> time limit".
Endpoint ServicesHandler(localservices::Manager* manager, std::function<bool()> advanced,
                         std::function<bool(const std::string&)> start_with,
                         std::chrono::nanoseconds setup_limit = std::chrono::minutes(5));

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_SYSTEM_SERVICES_H_
