// "/api/jobs" and "/api/jobs/": the HTTP face of the daemon's jobs. POST
// "/api/jobs" submits an "analyze" or "ingest" job; GET lists the jobs
// (newest first, of one project when the query names it); GET
// "/api/jobs/<id>" reads one; POST "/api/jobs/<id>/cancel" asks a running
// job to stop. The handler keeps nothing between requests; safe from any
// thread.
#ifndef ZARNUD_INTERNAL_ROUTES_JOBS_JOBS_HANDLER_H_
#define ZARNUD_INTERNAL_ROUTES_JOBS_JOBS_HANDLER_H_

#include <string>

#include "tolqprotocol/jsonx/raw.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/jobs/executor.h"
#include "zarnud/internal/jobs/registry.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// One table serves both patterns: "" POST, GET; "/<id>" GET;
// ".../<id>/cancel" POST; anything else 405 "method not allowed".
Endpoint JobsHandler(jobs::Executor* executor, jobs::Registry* registry);

// A decoded JSON value in its ordinary text form: a text as it is, a
// number in its shortest form, null as "<nil>", a list as "[a b]" and an
// object as "map[k:v]" with sorted keys.
std::string valueText(const jsonx::RawValue& value);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_JOBS_JOBS_HANDLER_H_
