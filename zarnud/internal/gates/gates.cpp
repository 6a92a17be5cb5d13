/*
 * Answers questions about the stored configuration, mostly as closures that hold the file's path
 * and read it again at every call, so that a changed setting counts at once. Two functions work on
 * a single read instead: one derives the feature switches and stores them if they are absent, the
 * other gathers the choices readiness depends on. Closures built on a feature gate take an empty
 * reason to mean that the feature is on.
 */
#include "zarnud/internal/gates/gates.h"

#include "base/fileio.h"
#include "base/format.h"
#include "tolqprotocol/portability/package_history.h"
#include "tolqprotocol/portability/remote.h"
#include "zarnud/internal/settings/config.h"
#include "zarnud/internal/settings/features.h"
#include "zarnud/internal/settings/providers.h"

namespace zarnud::gates {

namespace {

// The stored configuration, or an empty one when it cannot be read.
settings::Config readOrEmpty(const std::string& path) {
  // A failed read gives the answers of an empty configuration; callers that must tell the two
  // apart use ReadStored themselves.
  base::Result<settings::Config> c = settings::ReadStored(path);
  return c.ok() ? *c : settings::Config{};
}

// The sentinel of a derivation that found the key already stored.
const base::Error& alreadyDerived() {
  // One shared object, so that the update's callback and the check after it mean the same error.
  static const base::Error* e = new base::Error(base::Error::New("advanced features already derived"));
  return *e;
}

// Whether the file's top level has "advanced_features"; an unreadable
// file has not (the caller has read it as a Config already).
bool hasAdvancedFeatures(const std::string& path) {
  base::Result<std::string> text = base::ReadFile(path);
  if (!text.ok()) return false;
  jsonx::DecodeOptions permissive;
  // A file that repeats a key still decodes here, so the repetition does not hide the presence of
  // the switches.
  permissive.allow_duplicates = true;
  settings::RawConfig raw;
  if (jsonx::Unmarshal(*text, &raw, permissive)) return false;
  return raw.count("advanced_features") > 0;
}

}  // namespace

PathGate AdvancedPath(const std::string& config_path) {
  return [config_path] { return settings::Advanced(readOrEmpty(config_path)); };
}

PathGate BasicPath(const std::string& config_path) {
  return [config_path] { return settings::SetupPath(readOrEmpty(config_path)) == "basic"; };
}

FeatureGate AdvancedFeatureGate(const std::string& config_path) {
  return [config_path](const std::string& name) {
    return settings::AdvancedFeatureOffReason(readOrEmpty(config_path), name);
  };
}

NameTest FeatureOn(FeatureGate gate) {
  return [gate = std::move(gate)](const std::string& name) { return gate(name).empty(); };
}

PathGate HistoryOn(FeatureGate gate) {
  return [on = FeatureOn(std::move(gate))] { return on("history"); };
}

NameTest LaunchChoice(const std::string& config_path) {
  // Read once, here: the returned test keeps answering from this copy even when the file changes
  // later.
  settings::Config config = readOrEmpty(config_path);
  return [config](const std::string& id) { return settings::StartWithZarnu(config, id); };
}

NameTest StartWithZarnuGate(const std::string& config_path) {
  // Builds a new choice for each call, which is what makes this gate follow the file where
  // LaunchChoice does not.
  return [config_path](const std::string& id) { return LaunchChoice(config_path)(id); };
}

PackageFacts PackageFactsOfLibrary() {
  return {[](const std::string& root) { return tolq::IsPackageHistory(root); },
          [](const std::string& root) { return tolq::HasPackageRemote(root); }};
}

// Reads the configuration, returns early if the key exists, works out both switches from the
// recent packages and stores them. An error on the way leaves the key unwritten, so a later call
// can derive again.
base::Error DeriveAdvancedFeatures(const std::string& config_path,
                                   const std::function<base::Result<std::vector<settings::Recent>>()>& recents,
                                   const PackageFacts& facts) {
  base::Result<settings::Config> config = settings::ReadStored(config_path);
  if (!config.ok()) return config.error();
  // Only the presence of the key counts, so an empty object stays too.
  if (hasAdvancedFeatures(config_path)) return base::Error();
  // Both switches are stored even when false, since the key's presence is what stops the next
  // derivation.
  std::map<std::string, bool> switches = {{"git_sync", false}, {"history", false}};
  if (settings::SetupPath(*config) == "advanced") {
    base::Result<std::vector<settings::Recent>> list = recents();
    if (!list.ok()) return list.error();
    for (const settings::Recent& r : *list) {
      // An unset check counts as "no". A remote is looked for only in a package with history, so
      // git_sync never comes out true without history: one recent with history but no remote gives
      // history true, git_sync false.
      if (!facts.IsPackageHistory || !facts.IsPackageHistory(r.path)) continue;
      switches["history"] = true;
      if (facts.HasPackageRemote && facts.HasPackageRemote(r.path)) switches["git_sync"] = true;
    }
  }
  base::Result<std::string> encoded = jsonx::Marshal(switches);
  if (!encoded.ok()) return encoded.error();
  // The key is tested again inside the update because looking up the recents takes place after the
  // first test.
  base::Error err = settings::Update(config_path, [&encoded](settings::RawConfig& m) {
    // Another writer stored the switches meanwhile: theirs stay.
    if (m.count("advanced_features") > 0) return alreadyDerived();
    m["advanced_features"] = jsonx::RawValue{*encoded};
    return base::Error();
  });
  // Finding the switches already stored is a success for the caller.
  if (base::Is(err, alreadyDerived())) return base::Error();
  return err;
}

ReadinessChoice ReadinessChoiceOf(const std::string& config_path) {
  base::Result<settings::Config> stored = settings::ReadStored(config_path);
  // An unreadable file gives the default choice, without looking at features or routes.
  if (!stored.ok()) return ReadinessChoice{};
  const settings::Config& config = *stored;
  ReadinessChoice choice;
  choice.Advanced = settings::Advanced(config);
  auto on = [&config](const char* name) {
    auto it = config.advanced_features.find(name);
    return it != config.advanced_features.end() && it->second;
  };
  choice.Features["history"] = choice.Advanced && on("history");
  // Sync depends on history: git_sync true with history false or missing comes out as false, and
  // so does any switch off the advanced path.
  choice.Features["git_sync"] = choice.Advanced && on("git_sync") && on("history");
  choice.Preference = settings::InferencePreference(config);
  for (const auto& [task, route] : config.provider_profiles) {
    if (route.provider.empty() || !settings::CapabilityEnabled(config, task)) continue;
    std::optional<providercatalog::Provider> p = settings::LoadedCatalog().Get(route.provider);
    // Keeps only routes to a provider the catalog knows and whose fallback billing is "local"; the
    // others are left out of the map.
    if (!p || p->fallback.billing != "local") continue;
    choice.LocalRoutes[task] = p->id;
  }
  return choice;
}

}  // namespace zarnud::gates
