#include "zarnud/cmd/zarnud/routes.h"

#include <functional>
#include <vector>

#include "zarnud/internal/server/respond.h"

namespace zarnud::cmd {

namespace {

// One group of routes; each binds the rows whose handlers this build has.
using Group = std::function<base::Error(const RouteDeps&)>;

base::Error none(const RouteDeps&) { return {}; }

}  // namespace

base::Error RegisterRoutes(const RouteDeps& deps) {
  // In the order of the table: health, projects and jobs, settings, auth,
  // providers, import, characters, synthesis, voices, models, readiness,
  // workspace, entities, story, media/git/console/logs, update, welcome.
  // The endpoint handlers come with their own packages; a group without
  // them binds nothing.
  const std::vector<Group> groups = {
      none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none,
  };
  for (const Group& g : groups) {
    if (base::Error err = g(deps)) return err;
  }
  return {};
}

server::Handler RootHandler() {
  return [](server::ResponseWriter& w, server::Request& r) {
    if (r.path != "/") {
      server::NotFound(w);
      return;
    }
    w.Header().Set("Content-Type", "application/json");
    w.WriteHeader(200);
    (void)w.Write("{\"service\":\"zarnud\",\"ui\":\"none\",\"api\":\"/api/health\"}\n");
  };
}

server::Handler ProviderDispatcher(ProviderHandlers h) {
  return [h = std::move(h)](server::ResponseWriter& w, server::Request& r) {
    const std::pair<const char*, const server::Handler*> routes[] = {{"/setup", &h.setup},
                                                                     {"/import-environment", &h.import_environment},
                                                                     {"/test", &h.test},
                                                                     {"/models", &h.models}};
    for (const auto& [suffix, handler] : routes) {
      if (!r.path.ends_with(suffix)) continue;
      if (*handler) {
        (*handler)(w, r);
        return;
      }
      break;
    }
    server::WriteError(w, 404, "NOT_FOUND", "no route for " + r.path);
  };
}

}  // namespace zarnud::cmd
