// The route table: every API path, its endpoint and the route group that
// serves it, as data; RegisterRoutes binds the rows on the server's router.
// Runs once, on the start-up thread, before the listener opens.
#ifndef ZARNUD_CMD_ZARNUD_ROUTES_H_
#define ZARNUD_CMD_ZARNUD_ROUTES_H_

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/timefmt.h"
#include "synth/engine.h"
#include "zarnud/internal/activity/store.h"
#include "zarnud/internal/api/lasting_writes.h"
#include "zarnud/internal/api/route.h"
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
#include "zarnud/internal/routes/voices/handlers.h"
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
  // Where the history writes run (the history routes' and the uploads'
  // inits), so that the shutdown can wait for them; null: RouteTable makes
  // one of its own.
  api::LastingWrites* historyWrites = nullptr;
  // Holds the bound TCP port once the listener is up, 0 before.
  std::shared_ptr<std::atomic<int>> healthPort;
  // Made by RouteTable on its own copy, once for every group.
  readiness::Store* readiness = nullptr;
  localservices::HubTrees* hubTrees = nullptr;
  std::string configPath;  // the configuration file
  std::string statePath;   // the daemon's state file
  // What the voice library's handlers are built with: the registry
  // through the tool, the engine, the certified hosted wiring.
  voicesd::VoiceRouteDeps voices;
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

// The objects of the last RouteTable (none before).
const RouteObjects& SharedRouteObjects();

// One row of the route table: the router's path pattern (exact, or a
// prefix when it ends in "/") and its endpoint, which names the methods it
// answers, the checks answered before the method and its handler.
struct Route {
  std::string pattern;
  api::Endpoint endpoint;
};

// The route table, group by group in a fixed order: health, projects and
// jobs, settings, sign-in and keys, providers, import, characters and
// media, synthesis, voices and casting, models, readiness, workspace
// routing, story data, catalogue, graph, history and console and logs,
// update, welcome. Makes the objects only routes share first.
std::vector<Route> RouteTable(const RouteDeps& deps);

// Binds every row of RouteTable on deps.mux; the first registration error
// (a pattern bound twice) is returned.
base::Error RegisterRoutes(const RouteDeps& deps);

}  // namespace zarnud::cmd

#endif  // ZARNUD_CMD_ZARNUD_ROUTES_H_
