/*
 * Builds the endpoints for the liveness probe, the trace refusal and the root description. Their
 * answers are fixed when built, except that the root one first compares the request's path.
 */
#include "zarnud/internal/routes/system/liveness.h"

#include "base/format.h"
#include "zarnud/internal/server/mux.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

Endpoint LivezHandler(const std::string& version) {
  // Built once and copied into the handler, with %q quoting the version for the JSON.
  std::string body = base::Sprintf(R"({"ok":true,"service":"zarnud","version":%q})", version);
  return Methods({"GET", "HEAD"}, "use GET",
                 [body](server::ResponseWriter& w, server::Request&) { server::WriteJSON(w, 200, body); });
}

Endpoint TraceHandler() {
  return AnyMethod([](server::ResponseWriter& w, server::Request&) {
    server::WriteError(w, 501, "PROMPT_PROVENANCE_UNAVAILABLE",
                       "prompt provenance is not recorded on the v3 ledger; /api/trace has no source until TOLQ "
                       "records it");
  });
}

Endpoint RootHandler() {
  return AnyMethod([](server::ResponseWriter& w, server::Request& r) {
    // Mounted at "/", this also receives paths no other route claims, so they are refused here.
    if (r.path != "/") {
      server::NotFound(w);
      return;
    }
    w.Header().Set("Content-Type", "application/json");
    w.WriteHeader(200);
    (void)w.Write("{\"service\":\"zarnud\",\"ui\":\"none\",\"api\":\"/api/health\"}\n");
  });
}

}  // namespace zarnud::api
