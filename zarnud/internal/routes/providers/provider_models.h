// GET "/api/providers/<id>/models": a provider's model list from its own
// service, the sync cache or the catalogue ("source"), filtered by the
// queries "capability" and "recommended"; "refresh=true" lists afresh.
// Safe from many threads.
#ifndef ZARNUD_INTERNAL_ROUTES_PROVIDERS_PROVIDER_MODELS_H_
#define ZARNUD_INTERNAL_ROUTES_PROVIDERS_PROVIDER_MODELS_H_

#include "zarnud/internal/api/route.h"
#include "zarnud/internal/modelsync/modelsync.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

Endpoint ProviderModelsHandler(modelsync::Cache* cache, modelsync::ConnectionTest test);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_PROVIDERS_PROVIDER_MODELS_H_
