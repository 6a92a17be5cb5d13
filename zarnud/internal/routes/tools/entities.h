// Story-graph entities (characters, scenes, locations) of a project through
// zarnu-tools's "graph" group: the daemon checks the request and runs the
// tool, passing the body's `data` member on as its JSON text exactly as it
// stood in the body, and answers with what the tool prints. A wrong method
// is an unknown endpoint, not 405. Stateless; safe from any thread.
//
//   POST   /api/entities/create  {projectPath, entityType, data}            201, the output ({} for none)
//   PUT    /api/entities/update  {projectPath, entityType, entityId, data}  200, the output ({} for none)
//   DELETE /api/entities/delete  {projectPath, entityType, entityId}        200 {"ok","deleted","id"}
#ifndef ZARNUD_INTERNAL_ROUTES_TOOLS_ENTITIES_H_
#define ZARNUD_INTERNAL_ROUTES_TOOLS_ENTITIES_H_

#include "zarnud/internal/query/runner.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// Everything below "/api/entities/"; one trailing "/" is ignored.
server::Handler EntityHandler(query::Runner* runner);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_TOOLS_ENTITIES_H_
