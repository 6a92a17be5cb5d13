/*
 * Builds the route table from the handlers that are set and hands it to Below for matching.
 */
#include "zarnud/internal/routes/providers/provider_routes.h"

#include <utility>

#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

Endpoint ProviderDispatcher(ProviderHandlers h) {
  SubRoutes table;
  table.prefix = "/api/providers/";
  const std::pair<const char*, std::optional<Endpoint>*> rows[] = {{"*/setup", &h.setup},
                                                                   {"*/import-environment", &h.import_environment},
                                                                   {"*/test", &h.test},
                                                                   {"*/models", &h.models}};
  // The rows point into h, which is this function's own copy, so the endpoints can be moved out.
  // An unset one adds no row, and its path then gets the same 404 as an unknown end.
  for (const auto& [suffix, endpoint] : rows) {
    if (*endpoint) table.rows.push_back({suffix, std::move(**endpoint)});
  }
  table.otherwise = AnyMethod([](server::ResponseWriter& w, server::Request& r) {
    server::WriteError(w, 404, "NOT_FOUND", "no route for " + r.path);
  });
  return Below(std::move(table));
}

}  // namespace zarnud::api
