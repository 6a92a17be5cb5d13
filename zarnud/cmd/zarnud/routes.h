// The route table: RegisterRoutes binds every API path whose handler this
// build has, group by group in a fixed order, on the server's router; the
// root answer and the provider sub-route dispatcher live here too. Runs once,
// on the start-up thread, before the listener opens.
#ifndef ZARNUD_CMD_ZARNUD_ROUTES_H_
#define ZARNUD_CMD_ZARNUD_ROUTES_H_

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/timefmt.h"
#include "synth/engine.h"
#include "zarnud/internal/activity/store.h"
#include "zarnud/internal/catalog/store.h"
#include "zarnud/internal/console/console.h"
#include "zarnud/internal/events/events.h"
#include "zarnud/internal/jobs/executor.h"
#include "zarnud/internal/jobs/registry.h"
#include "zarnud/internal/localservices/manager.h"
#include "zarnud/internal/localservices/models.h"
#include "zarnud/internal/projects/service.h"
#include "zarnud/internal/query/runner.h"
#include "zarnud/internal/readiness/install.h"
#include "zarnud/internal/readiness/readiness.h"
#include "zarnud/internal/routes/settings/route_readiness.h"
#include "zarnud/internal/server/mux.h"
#include "zarnud/internal/synthd/scene_runtime.h"
#include "zarnud/internal/update/update.h"

namespace zarnud::cmd {

// What route registration receives; the objects it points to live until
// the process ends.
struct RouteDeps {
  std::shared_ptr<server::Mux> mux;
  base::Time startedAt;
  std::string toolsPath;
  jobs::Executor* executor = nullptr;
  jobs::Registry* registry = nullptr;
  events::Broadcaster* broadcaster = nullptr;
  query::Runner* runner = nullptr;
  localservices::Manager* svcManager = nullptr;
  // The synthesis engine, made before the routes; null without synthesis.
  std::shared_ptr<synth::Engine> synthEngine;
  std::shared_ptr<synthd::SceneReadRuntime> sceneReads;  // null: no scene reads
  console::Log* consoleLog = nullptr;
  activity::Store* activity = nullptr;
  projects::Service* projectSvc = nullptr;
  std::string zarnuDir;
  std::string scriptDir;
  std::string voicesDir;
  std::string logsDir;
  // Holds the bound TCP port once the listener is up, 0 before.
  std::shared_ptr<std::atomic<int>> healthPort;
  // Made by RegisterRoutes on its own copy.
  readiness::Store* readiness = nullptr;
  localservices::HubTrees* hubTrees = nullptr;
};

// The objects only routes share, made once by RegisterRoutes and kept for
// the process's life.
struct RouteObjects {
  readiness::Store* readiness = nullptr;
  readiness::Installs* installs = nullptr;
  localservices::HubTrees* hubTrees = nullptr;
  localservices::ModelDownloads* downloads = nullptr;
  update::Checker* updates = nullptr;
  // The route readiness of the settings answer and of the provider status.
  api::RouteReadiness* settingsReadiness = nullptr;
  api::RouteReadiness* providerReadiness = nullptr;
  // The prompts a user authors, over ~/.zarnu/catalog, checked against the
  // tool's catalogue.
  catalog::Store* catalog = nullptr;
};

// The objects of the last RegisterRoutes (none before).
const RouteObjects& SharedRouteObjects();

// Calls the seventeen route groups in order; the first registration error
// (a pattern bound twice) is returned.
base::Error RegisterRoutes(const RouteDeps& deps);

// "/api/livez": GET and HEAD answer {"ok":true,"service":"zarnud",
// "version":...}; other methods 405 "use GET".
server::Handler LivezHandler(const std::string& version);

// "/api/trace": every request 501 "PROMPT_PROVENANCE_UNAVAILABLE".
server::Handler TraceHandler();

// "/" answers the service description; any other unclaimed path the
// plain-text 404.
server::Handler RootHandler();

// Builds the settings endpoint's handler over the configuration file and
// one request's routing.
using SettingsHandlerFactory = std::function<server::Handler(const std::string& config_path, api::SettingsRouting)>;

// "/api/settings": on every request a fresh routing of the readiness record
// (its own credential cache), handed with the configuration path to the
// handler the factory builds for that request.
server::Handler SettingsRoute(std::string config_path, const api::RouteReadiness* readiness,
                              SettingsHandlerFactory inner);

// The handlers below "/api/providers/", by the end of the path.
struct ProviderHandlers {
  server::Handler setup;               // ".../setup"
  server::Handler import_environment;  // ".../import-environment"
  server::Handler test;                // ".../test"
  server::Handler models;              // ".../models"
};

// Hands a request to the first handler whose suffix ends the path; any
// other path (or a suffix without its handler) answers 404 "NOT_FOUND"
// "no route for " + path.
server::Handler ProviderDispatcher(ProviderHandlers handlers);

}  // namespace zarnud::cmd

#endif  // ZARNUD_CMD_ZARNUD_ROUTES_H_
