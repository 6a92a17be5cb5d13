// The provider a request below "/api/providers/<id>/<suffix>" names: the id
// between the prefix and the suffix, looked up among the daemon's
// providers (aliases resolved). Stateless.
#ifndef ZARNUD_INTERNAL_ROUTES_PROVIDERS_PROVIDER_PATH_H_
#define ZARNUD_INTERNAL_ROUTES_PROVIDERS_PROVIDER_PATH_H_

#include <optional>
#include <string>

#include "zarnud/internal/server/http.h"
#include "zarnud/internal/settings/providers.h"

namespace zarnud::api {

// The provider of the path; none after answering 400 "MISSING_PROVIDER"
// ("provider ID required") when the path names no single id, or 404
// "UNKNOWN_PROVIDER" ("provider not found: " + id) for an unknown one.
std::optional<settings::Provider> RequestedProvider(server::ResponseWriter& w, const server::Request& r,
                                                    const std::string& suffix);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_PROVIDERS_PROVIDER_PATH_H_
