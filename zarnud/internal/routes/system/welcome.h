// "/api/welcome/status" and "/api/welcome/dismissed": the first-run welcome
// state kept in the daemon's state file (when a client first saw the
// daemon, when the user dismissed the welcome). Always answered in the
// envelope. Safe from many threads: the state file's cycles share its lock.
#ifndef ZARNUD_INTERNAL_ROUTES_SYSTEM_WELCOME_H_
#define ZARNUD_INTERNAL_ROUTES_SYSTEM_WELCOME_H_

#include <string>

#include "base/timefmt.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// GET: the state, storing the first-seen time on the first call.
Endpoint WelcomeStatusHandler(std::string state_path, base::Clock clock = {});
// POST: stores the dismissal time.
Endpoint WelcomeDismissHandler(std::string state_path, base::Clock clock = {});

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_SYSTEM_WELCOME_H_
