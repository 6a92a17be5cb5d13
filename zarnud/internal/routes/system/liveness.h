// "/api/livez", the liveness probe that needs no token: GET and HEAD answer
// {"ok":true,"service":"zarnud","version":...}; and "/api/trace", which has
// no source and answers every request 501 "PROMPT_PROVENANCE_UNAVAILABLE";
// and "/", the service description. Safe from any thread.
#ifndef ZARNUD_INTERNAL_ROUTES_SYSTEM_LIVENESS_H_
#define ZARNUD_INTERNAL_ROUTES_SYSTEM_LIVENESS_H_

#include <string>

#include "zarnud/internal/api/route.h"

namespace zarnud::api {

// GET, HEAD; any other method 405 "use GET".
Endpoint LivezHandler(const std::string& version);

// Every method.
Endpoint TraceHandler();

// "/" answers the service description to every method; any other path
// the router leaves unclaimed the plain-text 404.
Endpoint RootHandler();

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_SYSTEM_LIVENESS_H_
