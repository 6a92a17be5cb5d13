// "/api/events": a server-sent event stream of every event the daemon
// broadcasts while the client is connected (nothing is kept or replayed),
// optionally only the job events of one project; and "/api/activity" and
// "/api/activity/<id>": the activity store's records, page by page, newest
// first. A stream runs on its request's thread with a queue of 64 events of
// its own; a client that stops reading loses events, the others keep
// theirs. Safe from any thread.
#ifndef ZARNUD_INTERNAL_ROUTES_JOBS_EVENTS_HANDLER_H_
#define ZARNUD_INTERNAL_ROUTES_JOBS_EVENTS_HANDLER_H_

#include <chrono>

#include "zarnud/internal/activity/store.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/api/sse.h"
#include "zarnud/internal/events/events.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// The stream, with ": heartbeat" every heartbeat.
Endpoint EventsHandler(events::Broadcaster* broadcaster, std::chrono::nanoseconds heartbeat = kStreamKeepAlive);

// GET only.
Endpoint ActivityHandler(const activity::Store* store);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_JOBS_EVENTS_HANDLER_H_
