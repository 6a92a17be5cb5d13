// PUT "/api/keys": stores or removes provider API keys in the custody
// store. The body is {"keys": {<provider id or key variable>: <key>}}; an
// empty key removes the stored one. Names that carry a key but name no
// provider refuse the whole request; on the Basic setup path a provider
// that signs in through the browser refuses it too. The answer lists the
// fingerprint of every stored API key by provider, never a key. Keys are
// applied one by one: a failure midway keeps those applied before it. The
// handler keeps no state; custody's lock serialises concurrent writes.
#ifndef ZARNUD_INTERNAL_ROUTES_PROVIDERS_KEYS_H_
#define ZARNUD_INTERNAL_ROUTES_PROVIDERS_KEYS_H_

#include <functional>

#include "zarnud/internal/api/route.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// The handler over basic, which tells at each request whether the setup
// path is Basic.
Endpoint KeysHandlerFor(std::function<bool()> basic);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_PROVIDERS_KEYS_H_
