// "/api/projects/events": a server-sent event stream that pushes the
// project list whenever it changes, and "/api/projects/tolq-events": one
// page of a project's story activity. The stream sends the list at once
// ("projects"), then polls the watcher's signature and sends the list again
// only when the signature changed and the rows really differ; a listing
// failure is a "projects-error" event. Each stream runs on its request's
// thread and ends with the request's stream context (the client leaves or
// the server shuts down); nothing is replayed. Safe from any thread.
#ifndef ZARNUD_INTERNAL_ROUTES_PROJECTS_PROJECT_EVENTS_H_
#define ZARNUD_INTERNAL_ROUTES_PROJECTS_PROJECT_EVENTS_H_

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/api/sse.h"
#include "zarnud/internal/jobs/registry.h"
#include "zarnud/internal/projects/service.h"
#include "zarnud/internal/routes/projects/import_job.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// What the stream asks about the projects.
struct projectsWatcher {
  std::function<std::string()> signature;
  std::function<base::Result<std::vector<projectRow>>()> discover;
  std::function<void()> invalidate;
};

// The service's signature followed by the import signature of the
// registry's jobs; the list GET "/api/projects" answers; the service's
// cache drop.
projectsWatcher projectsWatcherFor(projects::Service* service, jobs::Registry* registry);

// The stream, polling every interval and writing ": ping" every keepalive.
Endpoint newProjectsEventsHandler(std::chrono::nanoseconds interval, projectsWatcher watcher,
                                  std::chrono::nanoseconds keepalive = kStreamKeepAlive);

// The lowercase hexadecimal SHA-256 of the rows' JSON as WriteJSON encodes
// it; "error:" and the error when it does not encode.
std::string projectsFingerprint(const std::vector<projectRow>& rows);

// GET: the story activity page of the project at the query's "path" (else
// "projectPath", "project_path"), from "offset" (0) at most "limit" (200).
Endpoint StoryActivityHandler();

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_PROJECTS_PROJECT_EVENTS_H_
