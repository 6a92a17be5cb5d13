// "/api/logs" and "/api/logs/<name>": the daemon's known log files in the
// logs folder, listed with their size and time, and one of them read line
// by line with a level, a search, and paging from the start or the tail.
// Only the four names of the table are ever listed or joined to the
// folder. GET only. Stateless; safe from any thread.
#ifndef ZARNUD_INTERNAL_ROUTES_CONSOLE_LOGS_HANDLER_H_
#define ZARNUD_INTERNAL_ROUTES_CONSOLE_LOGS_HANDLER_H_

#include <string>

#include "zarnud/internal/api/route.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// logs_dir is the folder the names are looked up in.
Endpoint LogsHandler(std::string logs_dir);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_CONSOLE_LOGS_HANDLER_H_
