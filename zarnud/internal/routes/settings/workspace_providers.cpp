/*
 * Serves the HTTP endpoints that show and change which providers, models and task routes a project
 * uses. WorkspaceProvidersHandler builds a route table whose handlers share one Workspace object,
 * and the project path from the query is checked before a handler runs. Changes pass through
 * Workspace::change, which loads, edits and saves the project's file under one process-wide mutex.
 * Reads and successful changes both end in writeView, which runs model discovery for the listed
 * providers and sends the rows together with the configuration.
 */
#include "zarnud/internal/routes/settings/workspace_providers.h"

#include <mutex>
#include <semaphore>
#include <thread>

#include "base/utf8.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/body.h"
#include "zarnud/internal/api/project_path.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/providerlink/at_once.h"
#include "zarnud/internal/providerlink/connection.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/settings/providers.h"
#include "zarnud/internal/settings/workspace.h"

namespace zarnud::api {

namespace {

constexpr std::string_view kPrefix = "/api/workspace/";

// One shifted left by 20 is 1,048,576 bytes; readBody hands it to the decoder as the limit for a
// change's body.
constexpr size_t kMaxWorkspaceBody = size_t{1} << 20;
// Serves as both the semaphore's maximum and its starting count in enrich, so the two have to
// change together.
constexpr int kDiscoveriesAtOnce = 4;

using settings::WorkspaceProviderConfig;

// Every change of a project file, load to save, holds it.
std::mutex& changeMutex() {
  // Allocated once on first use and never deleted, so a thread still running while the process
  // exits does not meet a destroyed mutex.
  static auto* mu = new std::mutex;
  return *mu;
}

struct ModelSyncState {
  std::string state;
  std::string synced_at;
  std::string sync_error;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("state", &ModelSyncState::state),
        jsonx::Field("synced_at", &ModelSyncState::synced_at, jsonx::kOmitEmpty),
        jsonx::Field("sync_error", &ModelSyncState::sync_error, jsonx::kOmitEmpty),
    });
    return *d;
  }
};

// The provider's members, its "models" replaced by the discovered ones.
struct WorkspaceProvider {
  settings::Provider provider;
  std::vector<modelsync::ModelDetail> models;
  ModelSyncState model_sync;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Embed(&WorkspaceProvider::provider),
        jsonx::Field("models", &WorkspaceProvider::models),
        jsonx::Field("model_sync", &WorkspaceProvider::model_sync),
    });
    return *d;
  }
};

struct WorkspaceView {
  std::string project_path;
  std::vector<WorkspaceProvider> providers;
  WorkspaceProviderConfig workspace;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("project_path", &WorkspaceView::project_path),
        jsonx::Field("providers", &WorkspaceView::providers),
        jsonx::Field("workspace", &WorkspaceView::workspace),
    });
    return *d;
  }
};

struct EnabledBody {
  // A body that decodes without setting this member leaves it false, and so counts as disabling
  // the provider.
  bool enabled = false;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("enabled", &EnabledBody::enabled)});
    return *d;
  }
};

struct ModelsBody {
  std::vector<std::string> models;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("models", &ModelsBody::models)});
    return *d;
  }
};

std::string lower(std::string s) {
  // The cast matters because std::tolower is undefined for negative char values, which bytes above
  // 127 can be. The change works byte by byte: "OpenAI" becomes "openai".
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string utcSeconds(const base::Time& t) {
  // A time never set becomes empty text, which kOmitEmpty then drops from the "synced_at" member.
  if (t.unix_seconds == 0 && t.nanos == 0) return "";
  base::Time utc = base::WithOffset(t, 0);
  utc.nanos = 0;
  return base::FormatRFC3339(utc);
}

// A false return means the refusal is already on the wire, so callers must stop without writing
// another answer.
template <class T>
bool readBody(server::ResponseWriter& w, const server::Request& r, T* out) {
  if (!DecodeRequest(w, r, out,
                     {.limit = kMaxWorkspaceBody, .first_value = true, .refuse = InvalidBody("invalid JSON")}))
    return false;
  return true;
}

// Holds only the options, fixed at construction, and its handlers are const, so one object serves
// all requests. What requests do share is the model cache and the project files.
class Workspace {
 public:
  explicit Workspace(WorkspaceOptions o) : options_(std::move(o)) {
    // Filling the test in here lets enrich pass it on without checking for an empty function.
    if (!options_.test) options_.test = ConnectionTestOver(DefaultProbe());
  }

  // The query's project path, required; none once the refusal is written.
  static std::optional<std::string> project(server::ResponseWriter& w, const server::Request& r) {
    // No value means QueryProjectPath has already answered; an empty string means the query named
    // no project, and the 400 is written below.
    std::optional<std::string> project = QueryProjectPath(w, r);
    if (!project) return std::nullopt;
    if (project->empty()) {
      server::WriteError(w, 400, "INVALID_REQUEST", "projectPath (or project_path) is required");
      return std::nullopt;
    }
    return project;
  }

  void view(server::ResponseWriter& w, server::Request& r) const {
    std::optional<std::string> p = project(w, r);
    if (!p) return;
    base::Result<WorkspaceProviderConfig> config =
        settings::LoadWorkspaceProviderConfig(settings::WorkspaceProviderConfigPath(*p));
    if (!config.ok()) {
      server::WriteError(w, 500, "INTERNAL_ERROR", config.error().message());
      return;
    }
    // Only the exact text "true" asks for fresh lists; "1" or "TRUE" does not.
    writeView(w, r, *p, *config, r.Query("refresh") == "true");
  }

  void provider(server::ResponseWriter& w, server::Request& r) const {
    std::optional<std::string> p = project(w, r);
    // "providers/" has 10 characters, so "/api/workspace/providers/openai/models" leaves
    // "openai/models". The route table must send only paths with that start here, since substr
    // throws when the offset lies past the end.
    if (p) mutateProvider(w, r, *p, r.path.substr(kPrefix.size() + 10));
  }

  void route(server::ResponseWriter& w, server::Request& r) const {
    std::optional<std::string> p = project(w, r);
    if (!p) return;
    // "provider-routes/" has 16 characters, so what remains is the task, such as "chat.project".
    // Unlike a provider id, it is not lower-cased.
    std::string task = r.path.substr(kPrefix.size() + 16);
    if (r.method == "PUT") {
      putRoute(w, r, *p, task);
    } else {
      deleteRoute(w, r, *p, task);
    }
  }

 private:
  std::vector<WorkspaceProvider> enrich(const base::Context& ctx, bool refresh) const {
    const std::vector<settings::Provider> providers = settings::ListProviders();
    modelsync::Cache& cache = options_.models ? *options_.models : modelsync::ProcessCache();
    // Sized before the tasks start, so each one writes only its own element, without a lock, and
    // the rows keep the order of ListProviders whichever discovery ends first.
    std::vector<WorkspaceProvider> rows(providers.size());
    std::counting_semaphore<kDiscoveriesAtOnce> slots(kDiscoveriesAtOnce);
    std::vector<std::function<void()>> tasks;
    for (size_t i = 0; i < providers.size(); i++) {
      // The index is captured by value because the loop moves on before the task runs. Everything
      // else is captured by reference to locals, so RunAtOnce must have finished every task before
      // enrich returns.
      tasks.push_back([&, i] {
        slots.acquire();
        modelsync::Discovery d = modelsync::DiscoverModelsCached(ctx, cache, providers[i], refresh, options_.test);
        slots.release();
        rows[i] = {providers[i], std::move(d.models), {d.source, utcSeconds(d.synced_at), d.sync_error}};
      });
    }
    RunAtOnce(tasks);
    return rows;
  }

  void writeView(server::ResponseWriter& w, const server::Request& r, const std::string& project,
                 const WorkspaceProviderConfig& config, bool refresh) const {
    WorkspaceView view{project, enrich(r.ctx, refresh), config};
    base::Result<std::string> body = jsonx::Marshal(view);
    server::WriteEncoded(w, 200, body);
  }

  // Loads, changes and saves the project's file under the change lock,
  // then answers the view; change writes its own refusal and returns
  // false.
  void change(server::ResponseWriter& w, const server::Request& r, const std::string& project,
              const std::function<bool(WorkspaceProviderConfig&)>& apply) const {
    // Declared outside the locked block so that the view is written after the lock is released;
    // discovery can be slow, and holding the mutex through it would stall changes to other
    // projects too.
    WorkspaceProviderConfig saved;
    {
      std::lock_guard<std::mutex> hold(changeMutex());
      const std::string path = settings::WorkspaceProviderConfigPath(project);
      base::Result<WorkspaceProviderConfig> config = settings::LoadWorkspaceProviderConfig(path);
      if (!config.ok()) {
        server::WriteError(w, 500, "INTERNAL_ERROR", config.error().message());
        return;
      }
      if (!apply(*config)) return;
      if (base::Error err = settings::SaveWorkspaceProviderConfig(path, *config)) {
        server::WriteError(w, 500, "INTERNAL_ERROR", err.message());
        return;
      }
      // The answer shows the normalised form, so a route sent with provider " OpenAI " comes back
      // as "openai".
      saved = settings::NormalizeWorkspaceProviderConfig(*config);
    }
    writeView(w, r, project, saved, false);
  }

  void mutateProvider(server::ResponseWriter& w, const server::Request& r, const std::string& project,
                      const std::string& rest) const {
    std::string trimmed = rest;
    while (!trimmed.empty() && trimmed.front() == '/') trimmed.erase(0, 1);
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
    // With "OpenAI/models" the text before the slash gives "openai"; without a slash, find returns
    // npos and substr takes the whole text.
    const std::string id = lower(trimmed.substr(0, trimmed.find('/')));
    const bool models = rest.ends_with("/models");
    // The body is read inside the callback, after the file has loaded, so an unreadable file
    // answers 500 before the body is looked at.
    change(w, r, project, [&](WorkspaceProviderConfig& config) {
      if (models) {
        ModelsBody body;
        if (!readBody(w, r, &body)) return false;
        config.enabled_models[id] = body.models;
        return true;
      }
      EnabledBody body;
      if (!readBody(w, r, &body)) return false;
      // Erasing first keeps the id from being listed twice and also does the work of disabling.
      // Enabling "a" in ["a","b"] gives ["b","a"] before the save.
      std::erase(config.enabled_providers, id);
      if (body.enabled) config.enabled_providers.push_back(id);
      return true;
    });
  }

  void putRoute(server::ResponseWriter& w, const server::Request& r, const std::string& project,
                const std::string& task) const {
    settings::TaskRoute route;
    // Decoded and checked before change is called, so a refused route neither takes the lock nor
    // loads the file.
    if (!readBody(w, r, &route)) return;
    if (base::TrimWhiteSpace(route.provider).empty()) {
      server::WriteError(w, 400, "INVALID_REQUEST", "provider is required");
      return;
    }
    change(w, r, project, [&](WorkspaceProviderConfig& config) {
      config.task_routes[task] = route;
      return true;
    });
  }

  void deleteRoute(server::ResponseWriter& w, const server::Request& r, const std::string& project,
                   const std::string& task) const {
    if (base::TrimWhiteSpace(task).empty()) {
      server::WriteError(w, 400, "INVALID_REQUEST", "task type is required");
      return;
    }
    change(w, r, project, [&](WorkspaceProviderConfig& config) {
      // Erasing an absent task does nothing, yet change still saves the file and answers 200.
      config.task_routes.erase(task);
      return true;
    });
  }

  // The models pointer is borrowed: a cache passed in has to outlive the endpoint.
  WorkspaceOptions options_;
};

}  // namespace

Endpoint WorkspaceProvidersHandler(WorkspaceOptions options) {
  // Each handler lambda holds a share of the object, which therefore lives as long as any of them.
  auto workspace = std::make_shared<const Workspace>(std::move(options));
  // Run through After, this check comes before the method check, so a request without a project
  // gets 400 even with a wrong method. It yields only yes or no, so the handlers resolve the path
  // again.
  Check project = [](server::ResponseWriter& w, server::Request& r) { return Workspace::project(w, r).has_value(); };
  auto view = [workspace](server::ResponseWriter& w, server::Request& r) { workspace->view(w, r); };
  auto provider = [workspace](server::ResponseWriter& w, server::Request& r) { workspace->provider(w, r); };
  auto route = [workspace](server::ResponseWriter& w, server::Request& r) { workspace->route(w, r); };
  Endpoint unknown = AnyMethod([](server::ResponseWriter& w, server::Request&) {
    server::WriteError(w, 404, "NOT_FOUND", "unknown workspace provider endpoint");
  });
  SubRoutes table;
  table.prefix = std::string(kPrefix);
  table.rows = {
      {"providers", After(project, Methods({"GET"}, "", view))},
      {"providers/", After(project, Methods({"PUT"}, "use PUT", provider))},
      {"providers/{id...}", After(project, Methods({"PUT"}, "use PUT", provider))},
      {"provider-routes/", After(project, Methods({"PUT", "DELETE"}, "use PUT or DELETE", route))},
      {"provider-routes/{task...}", After(project, Methods({"PUT", "DELETE"}, "use PUT or DELETE", route))},
  };
  // Relies on the view being the first row: a wrong method there answers 404, while the other rows
  // answer 405. A row inserted above it would take this refusal instead.
  table.rows[0].endpoint.refusal = NotFoundRefusal("unknown workspace provider endpoint");
  table.otherwise = After(project, unknown);
  return Below(std::move(table));
}

}  // namespace zarnud::api
