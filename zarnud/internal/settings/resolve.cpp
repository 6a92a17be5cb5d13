/*
 * Decides which provider and model serve a task. The sources are tried in a fixed order: the
 * caller's explicit provider, the workspace's route for the task, then the global profile. The
 * first that names a provider is final: it goes through EnsureProviderModel, and a refusal there
 * is returned instead of trying the next source. The result carries the name of its source, so a
 * caller can tell where the choice came from.
 */
#include "zarnud/internal/settings/resolve.h"

#include <algorithm>
#include <cctype>

#include "base/format.h"
#include "base/utf8.h"
#include "zarnud/internal/settings/config.h"
#include "zarnud/internal/settings/providers.h"
#include "zarnud/internal/settings/workspace.h"

namespace zarnud::settings {

namespace {

std::string trim(const std::string& s) { return std::string(base::TrimWhiteSpace(s)); }

bool has(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

base::Error refuseCapabilityMismatch(const Provider& p, const std::string& model, const std::string& task) {
  // Media tasks are not checked against the declared capabilities.
  if (task.starts_with("media.")) return base::Error();
  if (!has(p.Capabilities, task)) return base::Error::New(DoesNotOfferReason(p.ID, task));
  for (const ProviderModel& m : p.Models) {
    if (m.ID != model) continue;
    // A model that declares no capabilities of its own relies on the provider's, which were
    // checked above.
    if (m.Capabilities.empty() || has(m.Capabilities, task)) return base::Error();
    return base::Errorf(
        "model %s/%s does not support task %q (it declares %v): choose a model that does, or correct the catalog entry",
        p.ID, model, task, m.Capabilities);
  }
  // The model is not in the list; that is no capability error, and EnsureProviderModel judges it
  // next through Measured.
  return base::Error();
}

base::Error noRoute(const std::string& task) {
  // Wraps ErrNoProviderConfigured, so callers can recognise the case with base::Is whatever the
  // task in the message.
  return base::Error::Wrapping(
      base::Sprintf("no provider configured for task %q: set it in the workspace task_route, or in global "
                    "provider_profiles[%q], or pass an explicit provider",
                    task, task),
      {ErrNoProviderConfigured()});
}

}  // namespace

const base::Error& ErrNoProviderConfigured() {
  static const base::Error* e = new base::Error(base::Error::New("no provider configured"));
  return *e;
}

base::Result<ResolveResult> EnsureProviderModel(const std::string& provider, const std::string& model,
                                                const std::string& task, const std::string& source) {
  std::string id = ProviderKey(provider);
  if (id.empty()) return base::Error::New("provider is required");
  std::optional<Provider> p = GetProvider(id);
  if (!p) return base::Errorf("unknown provider %q", id);
  std::string m = trim(model);
  // A blank model means the provider's default, which then passes the same checks as a named one.
  if (m.empty()) m = p->DefaultModel;
  if (!task.empty()) {
    // Before the empty-model check, so a provider that does not offer the task is refused for that
    // and not for a missing model.
    if (base::Error err = refuseCapabilityMismatch(*p, m, task)) return err;
  }
  if (m.empty()) return base::Error::New(NoModelSelectedReason(id, task));
  // Only non-media tasks need a listed model; with a media task, or no task given, any non-empty
  // name passes.
  if (!task.empty() && !task.starts_with("media.") && !p->Measured(m)) {
    return base::Error::New(UnmeasuredReason(id, m));
  }
  return ResolveResult{id, m, source, task};
}

base::Result<ResolveResult> ResolveProviderModel(const std::string& project, const std::string& task_in,
                                                 const std::string& provider_in, const std::string& model_in,
                                                 const std::string& config_path, const std::string& workspace_path) {
  std::string task = trim(task_in);
  // A blank task becomes text analysis, so the calls below hand EnsureProviderModel a task each
  // time and its no-task leniency does not apply.
  if (task.empty()) task = "analysis.text";
  std::string provider = ProviderKey(provider_in);
  std::string model = trim(model_in);
  if (!provider.empty()) return EnsureProviderModel(provider, model, task, "override");
  if (!project.empty()) {
    std::string path = workspace_path.empty() ? WorkspaceProviderConfigPath(project) : workspace_path;
    base::Result<WorkspaceProviderConfig> ws = LoadWorkspaceProviderConfig(path);
    if (ws.ok()) {
      auto it = ws->task_routes.find(task);
      if (it != ws->task_routes.end()) {
        const TaskRoute& route = it->second;
        if (!ws->ProviderEnabled(route.provider))
          return base::Errorf("provider %q not enabled for workspace", route.provider);
        if (!route.model.empty() && !ws->ModelEnabled(route.provider, route.model)) {
          return base::Errorf("model %q not enabled for provider %q", route.model, route.provider);
        }
        return EnsureProviderModel(route.provider, route.model, task, "workspace.task_route");
      }
    }
  }
  base::Result<Config> config = Load(config_path.empty() ? DefaultConfigPath() : config_path);
  if (config.ok()) {
    auto it = config->provider_profiles.find(task);
    // A profile with a blank provider counts as no route, so the caller gets the advice from
    // noRoute rather than "provider is required".
    if (it != config->provider_profiles.end() && !trim(it->second.provider).empty()) {
      return EnsureProviderModel(it->second.provider, it->second.model, task, "global.provider_profiles");
    }
  }
  return noRoute(task);
}

}  // namespace zarnud::settings
