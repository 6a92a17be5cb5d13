// POST "/api/providers/install": installs the provider credential
// definitions into the custody store by running `zarnu-tools providers
// install`, which prints {"installed": [...]}; the answer is that list. The
// tool runs with an environment of HOME, PATH, TMPDIR and
// ZARNU_CUSTODY_PATH only (no key variable of the daemon reaches it) and
// within a time limit from the request's context, after which it is killed
// with its whole process group.
#ifndef ZARNUD_INTERNAL_ROUTES_PROVIDERS_PROVIDERS_INSTALL_H_
#define ZARNUD_INTERNAL_ROUTES_PROVIDERS_PROVIDERS_INSTALL_H_

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// Installs the definitions; the ids installed.
using ProvidersInstall = std::function<base::Result<std::vector<std::string>>(const base::Context&)>;

// Runs tool "providers" "install" within limit. A failed run is the last
// non-blank line of its standard error (the run's error when there is
// none); output that is not the list is its last non-blank line, or
// "unreadable install output: " and the decode error when it has none.
ProvidersInstall ProvidersInstaller(std::string tool, std::chrono::nanoseconds limit = std::chrono::seconds(120));

// 200 {"installed": [...]}, or 500 "PROVIDERS_INSTALL_FAILED" with the
// installer's error text.
Endpoint ProvidersInstallHandler(ProvidersInstall install);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_PROVIDERS_PROVIDERS_INSTALL_H_
