/*
 * Keeps a project's provider settings in one normal form on the way in and on the way out. Load
 * decodes and then normalises, and save normalises and then writes, so the two enabled checks can
 * compare against the stored lists directly. The path is built from the project's settled root and
 * kept as written throughout, so that links and ".." lead to the same folder for reads and writes.
 */
#include "zarnud/internal/settings/workspace.h"

#include <algorithm>
#include <set>

#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/mkdirall.h"
#include "base/syserror.h"
#include "tolqprotocol/store/storyroot.h"
#include "zarnud/internal/settings/atomic_file.h"

namespace zarnud::settings {

namespace {

// Inner spaces stay, and text of only white space gives an empty string, which callers treat as a
// missing entry.
std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(b, e - b + 1));
}

// Lowers only A to Z, independent of the locale; other bytes pass unchanged.
std::string providerId(std::string_view s) {
  std::string out = trim(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Appends the non-empty entries of in to out, each once, then sorts.
void addUnique(std::vector<std::string>& out, const std::vector<std::string>& in, bool lower) {
  for (const std::string& entry : in) {
    std::string v = lower ? providerId(entry) : trim(entry);
    if (v.empty() || std::find(out.begin(), out.end(), v) != out.end()) continue;
    out.push_back(v);
  }
}

}  // namespace

const jsonx::RecordDesc& WorkspaceProviderConfig::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("enabled_providers", &WorkspaceProviderConfig::enabled_providers, jsonx::kOmitEmpty),
      jsonx::Field("enabled_models", &WorkspaceProviderConfig::enabled_models, jsonx::kOmitEmpty),
      jsonx::Field("task_routes", &WorkspaceProviderConfig::task_routes, jsonx::kOmitEmpty),
  });
  return *d;
}

// Normalises the argument but not the list, so a configuration filled in by hand must already hold
// trimmed, lower-case ids.
bool WorkspaceProviderConfig::ProviderEnabled(const std::string& provider) const {
  if (enabled_providers.empty()) return true;
  std::string id = providerId(provider);
  return std::find(enabled_providers.begin(), enabled_providers.end(), id) != enabled_providers.end();
}

// Model names keep their case: "Model-A" does not enable "model-a". This check does not ask
// whether the provider itself is enabled.
bool WorkspaceProviderConfig::ModelEnabled(const std::string& provider, const std::string& model) const {
  std::string m = trim(model);
  if (m.empty()) return true;
  auto it = enabled_models.find(providerId(provider));
  if (it == enabled_models.end() || it->second.empty()) return true;
  return std::find(it->second.begin(), it->second.end(), m) != it->second.end();
}

WorkspaceProviderConfig NormalizeWorkspaceProviderConfig(const WorkspaceProviderConfig& config) {
  WorkspaceProviderConfig out;
  addUnique(out.enabled_providers, config.enabled_providers, true);
  std::sort(out.enabled_providers.begin(), out.enabled_providers.end());
  // Two keys can turn into one id, such as "OpenRouter" and " openrouter"; their models then
  // gather in a single list.
  for (const auto& [provider, models] : config.enabled_models) {
    std::string id = providerId(provider);
    if (id.empty()) continue;
    // The lookup creates the list even when every model is blank, which is why the pass below
    // removes empty ones.
    addUnique(out.enabled_models[id], models, false);
  }
  for (auto it = out.enabled_models.begin(); it != out.enabled_models.end();) {
    if (it->second.empty()) {
      it = out.enabled_models.erase(it);
      continue;
    }
    // Sorting waits until all spellings of a provider have added their models.
    std::sort(it->second.begin(), it->second.end());
    ++it;
  }
  for (const auto& [task, route] : config.task_routes) {
    std::string id = trim(task);
    // The model may be empty here; only a missing task or provider drops the route.
    TaskRoute r{providerId(route.provider), trim(route.model)};
    if (id.empty() || r.provider.empty()) continue;
    // Task ids that trim to one id: the first in key order stays.
    out.task_routes.emplace(id, r);
  }
  return out;
}

std::string WorkspaceProviderConfigPath(const std::string& project) {
  // Appended, not joined: a join would clean a root kept as given.
  return tolq::settledStoryPackageFile(project, ".zarnu/providers.json");
}

base::Result<WorkspaceProviderConfig> LoadWorkspaceProviderConfig(const std::string& path) {
  base::Result<std::string> text = base::ReadFile(path);
  if (!text.ok()) {
    // A project without the file has no restrictions and no routes of its own; a file that exists
    // but cannot be read stays an error.
    if (base::Is(text.error(), base::ErrNotExist())) return WorkspaceProviderConfig{};
    return text.error();
  }
  WorkspaceProviderConfig config;
  if (base::Error err = jsonx::Unmarshal(*text, &config)) return err;
  return NormalizeWorkspaceProviderConfig(config);
}

base::Error SaveWorkspaceProviderConfig(const std::string& path, const WorkspaceProviderConfig& config) {
  WorkspaceProviderConfig normal = NormalizeWorkspaceProviderConfig(config);
  // Cleaning the path here would drop a ".." after a link as text and could make the folder in
  // another place than the one the write below reaches.
  if (base::Error err = base::MkdirAll(base::filepath::DirAsWritten(path), 0755)) {
    return base::Errorf("create provider config dir: %w", err);
  }
  base::Result<std::string> bytes = jsonx::MarshalIndent(normal, "  ");
  if (!bytes.ok()) return base::Errorf("marshal provider config: %w", bytes.error());
  // The bytes are complete before the file is touched, so a failure to encode leaves the existing
  // settings in place.
  return writeFileAtomic(
      path, *bytes,
      AtomicFile{"", "create temp provider config", "write temp provider config", "replace provider config"});
}

}  // namespace zarnud::settings
