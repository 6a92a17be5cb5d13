// GET "/api/providers/status": for every provider of the daemon's list,
// whether it is usable now: its credential, whether it is a voice renderer
// that is ready, and for providers with an endpoint a live connection test.
// Providers are examined at once, one thread each on the request's context
// (a client that leaves cancels the tests), and listed in list order. A
// provider's failure is its row's status; only an unreadable custody store
// fails the request. The status check records no models.
#ifndef ZARNUD_INTERNAL_ROUTES_PROVIDERS_PROVIDER_STATUS_H_
#define ZARNUD_INTERNAL_ROUTES_PROVIDERS_PROVIDER_STATUS_H_

#include <functional>
#include <string>
#include <utility>

#include "zarnud/internal/api/route.h"
#include "zarnud/internal/providerlink/connection.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// Whether the provider is one of the configured voice renderers, and
// whether one of them is ready.
using RendererStatus = std::function<std::pair<bool, bool>(const std::string& provider)>;

// renderers may be empty (no provider is a renderer); probe tests the
// providers with an endpoint.
Endpoint ProviderStatusHandler(RendererStatus renderers, Probe probe = DefaultProbe());

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_PROVIDERS_PROVIDER_STATUS_H_
