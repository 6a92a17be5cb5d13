// The projects endpoints: "/api/projects" and "/api/projects/" list the
// recent projects (with the placeholders of imports in flight) and, by the
// rest of the path, open, close, forget ("recents"), export and import an
// archive; "/api/projects/migration-status" and "/api/projects/migrate" ask
// for and run the composition migration. The work is the project service's,
// the story library's and, for the migration, the tool's. The handlers keep
// nothing between requests; safe from any thread.
#ifndef ZARNUD_INTERNAL_ROUTES_PROJECTS_PROJECTS_HANDLER_H_
#define ZARNUD_INTERNAL_ROUTES_PROJECTS_PROJECTS_HANDLER_H_

#include <string>
#include <vector>

#include "base/result.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/jobs/registry.h"
#include "zarnud/internal/projects/service.h"
#include "zarnud/internal/routes/projects/import_job.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// The project list as GET "/api/projects" answers it: the service's rows
// with the imports in flight merged in.
base::Result<std::vector<projectRow>> listProjects(projects::Service* service, const jobs::Registry* registry);

// One table serves both patterns: GET the list; POST open, close, export,
// import-archive; DELETE recents; any other rest 404 "no route for <path>".
Endpoint ProjectsHandler(projects::Service* service, jobs::Registry* registry);

// GET: {"needs_migration": bool} for the query's project.
Endpoint MigrationStatusHandler();

// POST: runs "zarnu-tools parser migrate --json <path>" to its end and
// answers its standard output as the body.
Endpoint MigrationHandler(std::string tool, projects::Service* service);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_PROJECTS_PROJECTS_HANDLER_H_
