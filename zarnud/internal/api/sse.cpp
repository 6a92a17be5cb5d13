/*
 * Writes server-sent events to a response with a flush after each frame, or a plain error when the
 * writer cannot flush.
 */
#include "zarnud/internal/api/sse.h"

#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

void writeFrame(server::ResponseWriter& w, std::string_view frame) {
  (void)w.Write(frame);
  w.Flush();
}

// json must stay on one line, since a raw newline would end the data field early.
void writeNamedSSE(server::ResponseWriter& w, const std::string& event, std::string_view json) {
  writeFrame(w, "event: " + event + "\ndata: " + std::string(json) + "\n\n");
}

bool canStream(server::ResponseWriter& w) {
  if (w.CanFlush()) return true;
  server::WriteError(w, 500, "STREAMING_UNSUPPORTED", "streaming not supported");
  return false;
}

}  // namespace zarnud::api
