// "/api/readiness" and "/api/readiness/": the system requirements the
// user's current setup shows (none unless the setup path is Advanced; those
// serving project history only while history or Git sync is on), with
// their probe results, install methods and install state; a fresh probe;
// and the start of one requirement's install in the background. The
// handler keeps no state and serves many threads.
#ifndef ZARNUD_INTERNAL_ROUTES_SYSTEM_READINESS_ROUTES_H_
#define ZARNUD_INTERNAL_ROUTES_SYSTEM_READINESS_ROUTES_H_

#include <functional>

#include "zarnud/internal/api/route.h"
#include "zarnud/internal/readiness/install.h"
#include "zarnud/internal/readiness/readiness.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// GET the requirements, POST probe, POST <id>/install (query "method");
// one table serves both patterns. choice is called on every request.
Endpoint ReadinessHandler(std::function<readiness::Choice()> choice, readiness::Store* store,
                          readiness::Installs* installs);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_SYSTEM_READINESS_ROUTES_H_
