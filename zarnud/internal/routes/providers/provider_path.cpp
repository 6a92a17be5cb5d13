/*
 * Takes the id from the path and looks it up, answering the request itself when either step fails.
 * A caller that gets none must return without writing, because the error answer has been written.
 */
#include "zarnud/internal/routes/providers/provider_path.h"

#include "zarnud/internal/api/path.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

std::optional<settings::Provider> RequestedProvider(server::ResponseWriter& w, const server::Request& r,
                                                    const std::string& suffix) {
  std::string id = ExtractProviderID(r.path, "/api/providers/", suffix);
  if (id.empty()) {
    server::WriteError(w, 400, "MISSING_PROVIDER", "provider ID required");
    return std::nullopt;
  }
  std::optional<settings::Provider> p = settings::GetProvider(id);
  if (!p) server::WriteError(w, 404, "UNKNOWN_PROVIDER", "provider not found: " + id);
  return p;
}

}  // namespace zarnud::api
