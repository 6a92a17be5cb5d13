/*
 * Serves the settings endpoint: a PUT is passed on to SettingsUpdate, and a GET reads the stored
 * configuration and answers with one SettingsView. settingsView fills that view from the
 * configuration, the provider and feature tables and the request's routing. It works with two
 * forms of the configuration, the stored one for inference and setup and the normalized one for
 * tasks, routes and features. The inference part must be filled before the features, because their
 * suggestions may depend on it.
 */
#include "zarnud/internal/routes/settings/settings_view.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/routes/settings/configurations.h"
#include "zarnud/internal/routes/settings/route_options.h"
#include "zarnud/internal/routes/settings/settings_patch.h"
#include "zarnud/internal/routes/settings/suggestions.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/settings/features.h"

namespace zarnud::api {

namespace {

bool has(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// Lets the answer tell a choice that was never made from one that was.
std::optional<std::string> nullIfEmpty(const std::string& s) {
  return s.empty() ? std::nullopt : std::optional<std::string>(s);
}

// A provider as listed in the answer; local is worked out from its ID while the view is built.
struct ServedProvider {
  settings::Provider provider;
  bool local = false;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Embed(&ServedProvider::provider),
        jsonx::Field("local", &ServedProvider::local),
    });
    return *d;
  }
};

struct ServedRoute {
  std::string provider;
  std::string model;
  bool local = false;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("provider", &ServedRoute::provider),
        jsonx::Field("model", &ServedRoute::model),
        jsonx::Field("local", &ServedRoute::local),
    });
    return *d;
  }
};

// A task's entry.
struct TaskEntry {
  std::string label;
  std::vector<std::string> providers;
  bool enabled = false;
  // Set only when the task has a stored route with a provider that is not blank.
  std::optional<ServedRoute> current_route;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("label", &TaskEntry::label),
        jsonx::Field("providers", &TaskEntry::providers),
        jsonx::Field("enabled", &TaskEntry::enabled),
        jsonx::Field("current_route", &TaskEntry::current_route, jsonx::kOmitEmpty),
    });
    return *d;
  }
};

// The entry of a routed task: its route options, even none, follow.
struct RoutedTaskEntry {
  TaskEntry entry;
  std::vector<RouteOption> route_options;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Embed(&RoutedTaskEntry::entry),
        jsonx::Field("route_options", &RoutedTaskEntry::route_options),
    });
    return *d;
  }
};

// The part of the normalized configuration that is served: only the routes and the projects root
// are copied into it.
struct ServedConfig {
  std::map<std::string, settings::TaskRoute> provider_profiles;
  std::string projects_root;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("provider_profiles", &ServedConfig::provider_profiles),
        jsonx::Field("projects_root", &ServedConfig::projects_root),
    });
    return *d;
  }
};

// The defaults are the answer for any path other than "advanced": the suggestion stays "cloud"
// with no reasons. Only servedInference changes them.
struct ServedInference {
  std::optional<std::string> preference;
  std::string suggested = "cloud";
  std::vector<std::string> because;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("preference", &ServedInference::preference),
        jsonx::Field("suggested", &ServedInference::suggested),
        jsonx::Field("because", &ServedInference::because),
    });
    return *d;
  }
};

// One row of the feature table with its current state. enabled and ready are worked out
// separately, so a feature can be switched on and still not be ready; reason then says why, and is
// empty when ready is true.
struct ServedFeature {
  std::string id, title, caption;
  std::vector<std::string> capabilities;
  bool enabled = false, locked = false, ready = false;
  std::string reason;
  std::optional<Suggestion> suggested;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("id", &ServedFeature::id),
        jsonx::Field("title", &ServedFeature::title),
        jsonx::Field("caption", &ServedFeature::caption),
        jsonx::Field("capabilities", &ServedFeature::capabilities),
        jsonx::Field("enabled", &ServedFeature::enabled),
        jsonx::Field("locked", &ServedFeature::locked),
        jsonx::Field("ready", &ServedFeature::ready),
        jsonx::Field("reason", &ServedFeature::reason),
        jsonx::Field("suggested", &ServedFeature::suggested),
    });
    return *d;
  }
};

// servedSetup fills this by position. Both members are bool, so changing their order here without
// changing it there would compile and swap the two switches.
struct AdvancedSwitches {
  bool history = false, git_sync = false;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("history", &AdvancedSwitches::history),
        jsonx::Field("git_sync", &AdvancedSwitches::git_sync),
    });
    return *d;
  }
};

// path is empty while no setup path is stored, whereas suggested keeps its default "basic" because
// nothing here assigns it.
struct ServedSetup {
  std::optional<std::string> path;
  std::string suggested = "basic";
  std::vector<std::string> offered;
  AdvancedNeeds advanced;
  AdvancedSwitches advanced_features;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("path", &ServedSetup::path),
        jsonx::Field("suggested", &ServedSetup::suggested),
        jsonx::Field("offered", &ServedSetup::offered),
        jsonx::Field("advanced", &ServedSetup::advanced),
        jsonx::Field("advanced_features", &ServedSetup::advanced_features),
    });
    return *d;
  }
};

struct SettingsView {
  ServedConfig config;
  std::vector<ServedProvider> providers;
  // Holds JSON that is already encoded, because the entries have two shapes: RoutedTaskEntry for
  // tasks a user routes and TaskEntry for the others.
  std::map<std::string, jsonx::RawValue> capabilities;
  ServedInference inference;
  std::vector<ServedFeature> features;
  ServedSetup setup;
  std::vector<ServedConfiguration> configurations;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("config", &SettingsView::config),
        jsonx::Field("providers", &SettingsView::providers),
        jsonx::Field("capabilities", &SettingsView::capabilities),
        jsonx::Field("inference", &SettingsView::inference),
        jsonx::Field("features", &SettingsView::features),
        jsonx::Field("setup", &SettingsView::setup),
        jsonx::Field("configurations", &SettingsView::configurations),
    });
    return *d;
  }
};

template <class T>
std::string encode(const T& v) {
  // A value that cannot be marshalled becomes the literal null, which keeps the surrounding
  // document valid and the other entries served.
  base::Result<std::string> t = jsonx::Marshal(v);
  return t.ok() ? *t : "null";
}

std::string labelSentence(const std::string& task) {
  std::string label = settings::TaskLabel(task);
  return label + " has no provider — choose one in Settings > Routing > " + label;
}

// Whether every task of the feature has a ready route; the first reason.
Readiness featureReady(const settings::Config& config, const SettingsRouting& routing,
                       const settings::Feature& feature) {
  // Tasks are asked in the feature's own order and the first failure ends the loop. If the first
  // task is ready, the second has no provider and the third is not ready, the reason is the
  // second's and the third is never asked. A feature without tasks is ready.
  for (const std::string& task : feature.Capabilities) {
    settings::TaskRoute r = CurrentRoute(config, task);
    // Tested before asking the routing, so that a task with no choice made gets the sentence
    // pointing to the Routing settings rather than a reason about an empty route.
    if (r.provider.empty()) return {false, settings::ReasonForPath(config, task, labelSentence(task))};
    auto [ready, reason] = routing.ready(task, r.provider, r.model);
    if (!ready) return {false, settings::ReasonForPath(config, task, reason)};
  }
  return {true, ""};
}

// The sentences about the stored routes that run on this machine.
std::vector<std::string> storedLocalRoutes(const settings::Config& stored) {
  std::vector<std::string> out;
  for (const auto& [task, route] : stored.provider_profiles) {
    // The provider is tested as stored, without a readiness check, so a local route gives a
    // sentence even if it would not work now.
    if (!route.provider.empty() && settings::RunsLocally(route.provider)) {
      out.push_back(settings::TaskLabel(task) + " is set to run on this Mac");
    }
  }
  return out;
}

ServedInference servedInference(const settings::Config& stored, const SettingsRouting& routing) {
  ServedInference out;
  const std::string path = settings::SetupPath(stored);
  // The Basic path is served as "cloud" whatever preference is stored. On any other path the
  // stored preference is passed on, and an empty one is served as no preference.
  out.preference = nullIfEmpty(path == "basic" ? "cloud" : settings::InferencePreference(stored));
  if (path == "advanced") {
    out.because = storedLocalRoutes(stored);
    // LocalSignals may be absent; the sentences about stored routes then stand alone. When
    // present, its sentences come after them.
    if (routing.LocalSignals) {
      for (std::string& s : routing.LocalSignals()) out.because.push_back(std::move(s));
    }
    // One sentence is enough: a single stored local route, or a single signal, turns the
    // suggestion from "cloud" into "hybrid".
    out.suggested = out.because.empty() ? "cloud" : "hybrid";
  }
  return out;
}

// The preference the features' suggestions are made under.
std::string suggestUnder(const settings::Config& stored, const ServedInference& inference) {
  // Off the Advanced path the result is "cloud" even if another preference is stored. On it, a
  // stored preference wins, and the suggestion just worked out fills in when none is stored: with
  // one local signal and no preference, the result is "hybrid".
  if (settings::SetupPath(stored) != "advanced") return "cloud";
  std::string preference = settings::InferencePreference(stored);
  return preference.empty() ? inference.suggested : preference;
}

ServedSetup servedSetup(const settings::Config& stored, const SettingsRouting& routing, bool macos) {
  ServedSetup out;
  out.path = nullIfEmpty(settings::SetupPath(stored));
  // The Advanced path is offered on macOS only; elsewhere the list holds just "basic".
  out.offered = macos ? std::vector<std::string>{"basic", "advanced"} : std::vector<std::string>{"basic"};
  // Without the function the needs keep their defaults: no dependencies and no byte count.
  if (routing.Advanced) out.advanced = routing.Advanced();
  out.advanced_features = {settings::AdvancedFeatureOn(stored, "history"),
                           settings::AdvancedFeatureOn(stored, "git_sync")};
  return out;
}

SettingsView settingsView(const settings::Config& stored, const SettingsRouting& routing, const SettingsHost& host) {
  // Keep the two apart: servedInference, suggestUnder and servedSetup take stored, and the rest of
  // the view is built from normal.
  const settings::Config normal = settings::Normalize(stored);
  const bool basic = settings::SetupPath(normal) == "basic";
  // Without a cache from the host, the process-wide one is used. Only a reference is held, so a
  // host's cache must live until the view is built.
  const modelsync::Cache& models = host.models ? *host.models : modelsync::ProcessCache();
  // Made once and used both for the tasks' provider lists and for the view's own list, so a task
  // never names a provider ID that the view leaves out.
  const std::vector<settings::Provider> offered = OfferedOn(settings::ListProviders(), basic);
  SettingsView v;
  for (const auto& [task, label] : settings::TaskLabels()) {
    TaskEntry e;
    e.label = label;
    for (const settings::Provider& p : offered) {
      if (has(p.Capabilities, task)) e.providers.push_back(p.ID);
    }
    e.enabled = settings::CapabilityEnabled(normal, task);
    settings::TaskRoute current = CurrentRoute(normal, task);
    // The route is not checked against offered: a local route still present in normal on the Basic
    // path is shown, although its provider is not listed.
    if (!current.provider.empty()) {
      e.current_route = ServedRoute{current.provider, current.model, settings::RunsLocally(current.provider)};
    }
    if (Routable(task)) {
      // With no stored route, current holds empty strings and the options are still built, so a
      // task not yet routed has its entry too.
      RoutedTaskEntry routed{e, BuildRouteOptions(task, current.provider, current.model, basic, routing, models)};
      v.capabilities[task] = jsonx::RawValue{encode(routed)};
    } else {
      v.capabilities[task] = jsonx::RawValue{encode(e)};
    }
  }
  // Must come before suggestUnder below, which reads the suggested value set here; otherwise it
  // would see the default "cloud".
  v.inference = servedInference(stored, routing);
  v.config = {normal.provider_profiles, normal.projects_root};
  for (const settings::Provider& p : offered) v.providers.push_back({p, settings::RunsLocally(p.ID)});
  const std::string preference = suggestUnder(stored, v.inference);
  for (const settings::Feature& f : settings::FeatureTable()) {
    ServedFeature s;
    s.id = f.ID;
    s.title = f.Title;
    s.caption = f.Caption;
    s.capabilities = f.Capabilities;
    s.enabled = settings::FeatureEnabled(normal, f);
    s.locked = f.Locked;
    // Readiness is asked whether or not the feature is enabled, so a feature that is off also
    // shows if it could work and, if not, why.
    std::tie(s.ready, s.reason) = featureReady(normal, routing, f);
    if (s.ready) s.reason.clear();
    s.suggested = Suggest(f, normal, routing, preference);
    v.features.push_back(std::move(s));
  }
  v.setup = servedSetup(stored, routing, host.macos);
  v.configurations = ServedConfigurations(normal, routing);
  return v;
}

}  // namespace

// The routing and host are fixed when the endpoint is made, but the configuration is read again on
// each GET, so a saved change appears in the next answer. What host.models points to must outlive
// the endpoint.
Endpoint SettingsHandler(std::string config_path, SettingsRouting routing, SettingsHost host) {
  return Methods({"GET", "PUT"}, "use GET or PUT",
                 [config_path = std::move(config_path), routing = std::move(routing), host](server::ResponseWriter& w,
                                                                                            server::Request& r) {
                   if (r.method == "PUT") {
                     // SettingsUpdate gets the writer and answers the PUT itself; the return keeps
                     // the GET code from writing a second answer.
                     SettingsUpdate(w, r, config_path, routing);
                     return;
                   }
                   base::Result<settings::Config> stored = settings::ReadStored(config_path);
                   if (!stored.ok()) {
                     server::WriteError(w, 500, "INTERNAL_ERROR", stored.error().message());
                     return;
                   }
                   // The whole body is encoded before anything is written, so a failure can still
                   // be answered with a 500 instead of a broken 200.
                   base::Result<std::string> body = jsonx::Marshal(settingsView(*stored, routing, host));
                   if (!body.ok()) {
                     server::WriteError(w, 500, "INTERNAL_ERROR", body.error().message());
                     return;
                   }
                   server::WriteJSON(w, 200, *body);
                 });
}

}  // namespace zarnud::api
