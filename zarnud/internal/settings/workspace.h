// A project's own provider settings, .zarnu/providers.json in the project
// folder (WorkspaceProviderConfigPath): the providers and models the
// project may use and its task routes. Every read and every write passes
// the normal form below. No lock is taken here; writers of one project
// file run one at a time.
//
//   const std::string path = settings::WorkspaceProviderConfigPath(project);
//   base::Result<settings::WorkspaceProviderConfig> config = settings::LoadWorkspaceProviderConfig(path);
#ifndef ZARNUD_INTERNAL_SETTINGS_WORKSPACE_H_
#define ZARNUD_INTERNAL_SETTINGS_WORKSPACE_H_

#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/settings/config.h"

namespace zarnud::settings {

// The content of providers.json; each key is left out when empty. An empty
// provider list enables every provider; a provider without a model list
// may use every model.
struct WorkspaceProviderConfig {
  std::vector<std::string> enabled_providers;
  std::map<std::string, std::vector<std::string>> enabled_models;
  std::map<std::string, TaskRoute> task_routes;

  bool operator==(const WorkspaceProviderConfig&) const = default;
  static const jsonx::RecordDesc& JsonFields();

  // Whether the project may use provider (trimmed, lower-cased).
  bool ProviderEnabled(const std::string& provider) const;
  // Whether the project may use model of provider; an empty model is.
  bool ModelEnabled(const std::string& provider, const std::string& model) const;
};

// The normal form: provider ids trimmed and lower-cased, model and task ids
// trimmed; empty entries, routes without task or provider and empty model
// lists dropped; each list without repeats (first kept) and sorted; model
// lists of providers that became equal merged.
WorkspaceProviderConfig NormalizeWorkspaceProviderConfig(const WorkspaceProviderConfig& config);

// The file of the project's provider settings: ".zarnu/providers.json"
// below the project's settled root (tolq::settledStoryPackageRoot, the one
// every package route joins names to), so that every spelling of the
// project names the file in the folder the file system reaches through it
// (a ".." after a link leads up from the link's target). A project folder
// that does not resolve yet is kept as given and never cleaned, for the
// save to make it where that spelling leads. project is not empty; it is
// not checked to be a story package.
std::string WorkspaceProviderConfigPath(const std::string& project);

// Reads path strictly and normalises it; a missing file is the empty
// configuration, other read and decoding errors are returned unchanged.
base::Result<WorkspaceProviderConfig> LoadWorkspaceProviderConfig(const std::string& path);

// Writes the normalised configuration (sorted keys, two-space indentation,
// no final newline) through a synced temporary and a rename, creating the
// folder when missing ("create provider config dir: ...", "marshal
// provider config: ..."). The folder is path's as written (never cleaned):
// it is made, and the temporary put, where the file system walks path.
base::Error SaveWorkspaceProviderConfig(const std::string& path, const WorkspaceProviderConfig& config);

}  // namespace zarnud::settings

#endif  // ZARNUD_INTERNAL_SETTINGS_WORKSPACE_H_
