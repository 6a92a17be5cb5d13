// A project's own providers and task routes, in .zarnu/providers.json of
// the project folder named by the query ("projectPath" or
// "project_path"): the folder the file system reaches through the path as
// given (settings::WorkspaceProviderConfigPath: a ".." after a link leads
// up from the link's target), which need not be a story package; the
// first change makes its .zarnu there. GET "/api/workspace/providers"
// shows every provider with its discovered models and their sync state (at
// most four discoveries at once; "refresh=true" lists afresh) beside the
// project's configuration; PUT ".../providers/<id>" enables or disables a
// provider, PUT ".../providers/<id>/models" sets its enabled models, PUT
// and DELETE "/api/workspace/provider-routes/<task>" set and remove a task
// route. Every success answers 200 with the whole view, whose
// "project_path" is the query's text. Changes of project files run one at
// a time in the process, so concurrent changes never lose one another.
#ifndef ZARNUD_INTERNAL_ROUTES_SETTINGS_WORKSPACE_PROVIDERS_H_
#define ZARNUD_INTERNAL_ROUTES_SETTINGS_WORKSPACE_PROVIDERS_H_

#include "zarnud/internal/api/route.h"
#include "zarnud/internal/modelsync/modelsync.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

struct WorkspaceOptions {
  // The model sync cache (the process's when null) and the connection
  // test of discovery (the daemon's when empty).
  modelsync::Cache* models = nullptr;
  modelsync::ConnectionTest test;
};

Endpoint WorkspaceProvidersHandler(WorkspaceOptions options = {});

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_SETTINGS_WORKSPACE_PROVIDERS_H_
