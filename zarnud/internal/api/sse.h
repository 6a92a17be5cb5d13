// Server-sent event frames as the daemon's streams write them: each frame
// is written whole and flushed at once. Write errors are not reported: a
// client that went away ends its request's stream context.
#ifndef ZARNUD_INTERNAL_API_SSE_H_
#define ZARNUD_INTERNAL_API_SSE_H_

#include <chrono>
#include <string>
#include <string_view>

#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// The keep-alive of the daemon's streams.
inline constexpr std::chrono::seconds kStreamKeepAlive{15};

// Writes the bytes of one frame and flushes.
void writeFrame(server::ResponseWriter& w, std::string_view frame);

// "event: <event>\ndata: <json>\n\n".
void writeNamedSSE(server::ResponseWriter& w, const std::string& event, std::string_view json);

// False once 500 "STREAMING_UNSUPPORTED" "streaming not supported" is
// written for a writer that cannot flush piece by piece.
bool canStream(server::ResponseWriter& w);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_API_SSE_H_
