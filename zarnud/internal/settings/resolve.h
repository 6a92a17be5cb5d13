// Route resolution: which provider and model run a task for a project,
// from the request, the project's own routes or the global routes, each
// checked against the catalogue before any work starts.
#ifndef ZARNUD_INTERNAL_SETTINGS_RESOLVE_H_
#define ZARNUD_INTERNAL_SETTINGS_RESOLVE_H_

#include <string>

#include "base/error.h"
#include "base/result.h"

namespace zarnud::settings {

struct ResolveResult {
  std::string Provider;  // trimmed, lower-cased; an alias stays an alias
  std::string Model;     // as named, or the provider's default model
  std::string Source;    // "override", "workspace.task_route", "global.provider_profiles", "readiness"
  std::string TaskType;
  bool operator==(const ResolveResult&) const = default;
};

// "no provider configured": the identity of the refusal for a task that
// no request, project or global route names.
const base::Error& ErrNoProviderConfigured();

// The route of task (empty: "analysis.text") for the project (empty:
// none); config_path defaults to the daemon's configuration file and
// workspace_path to the project's (WorkspaceProviderConfigPath, the file
// the workspace routes change, whatever the project's spelling).
base::Result<ResolveResult> ResolveProviderModel(const std::string& project, const std::string& task,
                                                 const std::string& provider, const std::string& model,
                                                 const std::string& config_path = "",
                                                 const std::string& workspace_path = "");

// The catalogue check every resolution ends in: a known provider that
// offers the task, a model (or the provider's default) that supports it
// and, outside the media tasks, one that was measured.
base::Result<ResolveResult> EnsureProviderModel(const std::string& provider, const std::string& model,
                                                const std::string& task, const std::string& source);

}  // namespace zarnud::settings

#endif  // ZARNUD_INTERNAL_SETTINGS_RESOLVE_H_
