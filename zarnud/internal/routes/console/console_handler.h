// "/api/console/": what the daemon's console holds, over copies of its
// ring. GET "entries" pages the entries (filtered by search, level, source
// and project; for one trace id merged with the lines the activity store
// kept), GET "events" streams new entries until the client leaves or the
// daemon shuts down, GET "export" gives the filtered entries as a CSV or
// NDJSON attachment, GET "stats" the counts, and DELETE "entries" empties
// the ring (the console log file and the stored lines stay). Safe from any
// thread; a stream runs on its request's thread.
#ifndef ZARNUD_INTERNAL_ROUTES_CONSOLE_CONSOLE_HANDLER_H_
#define ZARNUD_INTERNAL_ROUTES_CONSOLE_CONSOLE_HANDLER_H_

#include <chrono>
#include <string>
#include <vector>

#include "base/timefmt.h"
#include "zarnud/internal/activity/store.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/api/sse.h"
#include "zarnud/internal/console/console.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// store may be null; clock stamps the export's file name (empty: the
// system clock); heartbeat is the stream's keep-alive.
Endpoint ConsoleHandler(console::Log* log, const activity::Store* store, base::Clock clock = {},
                        std::chrono::nanoseconds heartbeat = kStreamKeepAlive);

// The entries as CSV: a header row, then one row per entry (its time in UTC
// to whole seconds), commas, "\n" line ends; a field holding a comma, a
// quote, CR or LF, beginning with white space, or exactly "\." is quoted
// with inner quotes doubled. Written to w through a 4096-byte buffer.
void writeConsoleCSV(server::ResponseWriter& w, const std::vector<console::Entry>& entries);

// "YYYYMMDD-HHMMSS" of t in UTC.
std::string exportStamp(const base::Time& t);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_CONSOLE_CONSOLE_HANDLER_H_
