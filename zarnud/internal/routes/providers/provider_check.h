// POST "/api/providers/<id>/test": tests a provider's connection and
// records the models a successful test found in the model sync cache. With
// an emitter (the daemon always gives one) the test runs on a thread of its
// own that outlives the request: "provider.verifying" at once and a 202
// answer, then "provider.ready" or "provider.failed" when it ends; several
// tests of one provider each emit their own events. Without one the answer
// is the test's result, and only a failed token refresh is an HTTP error.
#ifndef ZARNUD_INTERNAL_ROUTES_PROVIDERS_PROVIDER_CHECK_H_
#define ZARNUD_INTERNAL_ROUTES_PROVIDERS_PROVIDER_CHECK_H_

#include "zarnud/internal/api/route.h"
#include "zarnud/internal/modelsync/modelsync.h"
#include "zarnud/internal/providerlink/connection.h"
#include "zarnud/internal/routes/providers/provider_event.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// TestConnection, then the models of an OK result recorded in cache; the
// error only when it is a failed token refresh (other credential failures
// are in the result alone).
ConnectionTest VerifyProvider(const base::Context& ctx, const settings::Provider& provider, const Probe& probe,
                              modelsync::Cache& cache);

// cache must outlive every test the handler starts.
Endpoint ProviderTestHandler(ProviderEventEmitter emit, modelsync::Cache* cache, Probe probe = DefaultProbe());

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_PROVIDERS_PROVIDER_CHECK_H_
