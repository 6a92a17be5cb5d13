// The middleware layers in front of the router, outermost first: CORS, the
// request log, bearer-token authentication (TCP only), the API version layer
// and an optional guard. Each layer is a Handler around the next; none keeps
// state between requests, so all are safe for many requests at once.
#ifndef ZARNUD_INTERNAL_SERVER_CHAIN_H_
#define ZARNUD_INTERNAL_SERVER_CHAIN_H_

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "zarnud/internal/logging/logging.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::server {

// The allowed origins from ZARNUD_CORS_ORIGINS' value: trimmed, split at
// commas, each piece trimmed, empty pieces dropped.
std::vector<std::string> ParseCorsOrigins(std::string_view value);

// An allowed Origin gets the four CORS headers; every OPTIONS request ends
// here with 204 and no body.
Handler CorsLayer(std::vector<std::string> origins, Handler next);

// Logs RequestLogMessage (method, path as sent, status, elapsed) at
// "error" for 500 and above, "warn" for 400 to 499, "info" below, with the
// recorded error code and message. The query is never logged.
Handler RequestLogLayer(const logging::DaemonLogger* log, Handler next);

// The most bytes of a request path that a log line holds once encoded.
inline constexpr size_t kMaxLoggedPathBytes = 2048;

// "%s %s %d %s" of the method, the path, the status and the elapsed time,
// the method and the path cut (logging::CutLogText, the path to
// kMaxLoggedPathBytes) so that the status and the time always show.
std::string RequestLogMessage(std::string_view method, std::string_view path, int status,
                              std::chrono::nanoseconds elapsed);

// Passes OPTIONS, GET or HEAD of exactly "/api/livez", and requests whose
// bearer value (or, only without one, "access_token" parameter) equals the
// token; everything else gets 401 "UNAUTHORIZED". An empty token matches
// nothing.
Handler AuthLayer(std::string token, Handler next);

// "/api/v1..." is served as "/api..." with the envelope; other "/api/"
// paths get the three deprecation headers.
Handler VersionLayer(Handler next);

// Whether candidate equals token, every byte examined when the lengths agree.
bool TokenMatches(std::string_view token, std::string_view candidate);

// The message of the 401 answer.
extern const char kUnauthorizedMessage[];

}  // namespace zarnud::server

#endif  // ZARNUD_INTERNAL_SERVER_CHAIN_H_
