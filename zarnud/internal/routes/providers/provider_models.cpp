/*
 * Answers a GET for a provider's models. The path is resolved to a provider, DiscoverModels
 * supplies the list with the help of the cache, the query filters narrow it, and separately
 * encoded parts are joined into the reply.
 */
#include "zarnud/internal/routes/providers/provider_models.h"

#include <algorithm>
#include <map>

#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/path.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/providerlink/credential.h"
#include "zarnud/internal/routes/providers/provider_path.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/settings/providers.h"

namespace zarnud::api {

namespace {

template <class T>
std::string encode(const T& v) {
  // A value that can't be encoded becomes null, which keeps the reply around it valid JSON.
  base::Result<std::string> t = jsonx::Marshal(v);
  return t.ok() ? *t : "null";
}

}  // namespace

Endpoint ProviderModelsHandler(modelsync::Cache* cache, modelsync::ConnectionTest test) {
  return Methods({"GET"}, "use GET", [cache, test = std::move(test)](server::ResponseWriter& w, server::Request& r) {
    std::optional<settings::Provider> p = RequestedProvider(w, r, "/models");
    if (!p) return;
    base::Result<modelsync::Discovery> d =
        modelsync::DiscoverModels(r.ctx, *cache, *p, r.Query("refresh") == "true", test);
    if (!d.ok()) {
      WriteCredentialError(w, d.error());
      return;
    }
    std::vector<modelsync::ModelDetail> models;
    std::string capability = r.Query("capability");
    bool recommended = r.Query("recommended") == "true";
    // Both filters must pass when both are given. They narrow only this reply's copy.
    for (const modelsync::ModelDetail& m : d->models) {
      if (!capability.empty() &&
          std::find(m.Capabilities.begin(), m.Capabilities.end(), capability) == m.Capabilities.end()) {
        continue;
      }
      if (recommended && !m.Recommended) continue;
      models.push_back(m);
    }
    std::map<std::string, jsonx::RawValue> reply;
    // Gives the id as the path spells it, so a request for "OpenAI" is answered with "OpenAI" and
    // not with the provider's own id.
    reply["provider"] = jsonx::RawValue{encode(ExtractProviderID(r.path, "/api/providers/", "/models"))};
    reply["source"] = jsonx::RawValue{encode(d->source)};
    reply["models"] = jsonx::RawValue{encode(models)};
    // A zero time means there is no sync to report, and the field is left out. Otherwise the time
    // is put in UTC and cut to whole seconds: 10:00:00.5 becomes 10:00:00Z.
    if (d->synced_at.unix_seconds != 0 || d->synced_at.nanos != 0) {
      base::Time utc = base::WithOffset(d->synced_at, 0);
      utc.nanos = 0;
      reply["synced_at"] = jsonx::RawValue{encode(base::FormatRFC3339(utc))};
    }
    if (!d->sync_error.empty()) reply["sync_error"] = jsonx::RawValue{encode(d->sync_error)};
    server::WriteJSON(w, 200, encode(reply));
  });
}

}  // namespace zarnud::api
