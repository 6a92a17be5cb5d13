// The routes below "/api/providers/", by the end of the path: a provider's
// setup plan (".../setup"), the import of its key from the environment
// (".../import-environment"), its connection test (".../test") and its
// models (".../models"). Safe from any thread.
#ifndef ZARNUD_INTERNAL_ROUTES_PROVIDERS_PROVIDER_ROUTES_H_
#define ZARNUD_INTERNAL_ROUTES_PROVIDERS_PROVIDER_ROUTES_H_

#include <optional>

#include "zarnud/internal/api/route.h"

namespace zarnud::api {

// The endpoints below "/api/providers/"; one left out serves nothing.
struct ProviderHandlers {
  std::optional<Endpoint> setup;               // ".../setup"
  std::optional<Endpoint> import_environment;  // ".../import-environment"
  std::optional<Endpoint> test;                // ".../test"
  std::optional<Endpoint> models;              // ".../models"
};

// The table of the endpoints by the end of the path; any other path 404
// "NOT_FOUND" "no route for " + path.
Endpoint ProviderDispatcher(ProviderHandlers handlers);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_PROVIDERS_PROVIDER_ROUTES_H_
