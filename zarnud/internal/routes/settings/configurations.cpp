/*
 * Builds the list of built-in configurations from three sources: the configuration passed in
 * decides what is applied, the catalogue describes the providers, and the SettingsRouting hooks
 * say what is connected and ready. ServedConfigurations calls the other two functions once for
 * each record. The descriptors set the JSON names and the order of the served members.
 */
#include "zarnud/internal/routes/settings/configurations.h"

#include <optional>
#include <set>

#include "zarnud/internal/providerlink/connection.h"

namespace zarnud::api {

const jsonx::RecordDesc& ServedConfigurationNeed::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &ServedConfigurationNeed::ID),
      jsonx::Field("title", &ServedConfigurationNeed::Title),
      jsonx::Field("auth", &ServedConfigurationNeed::Auth),
      jsonx::Field("billing", &ServedConfigurationNeed::Billing),
      jsonx::Field("connected", &ServedConfigurationNeed::Connected),
  });
  return *d;
}

const jsonx::RecordDesc& ServedConfiguration::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &ServedConfiguration::ID),
      jsonx::Field("title", &ServedConfiguration::Title),
      jsonx::Field("summary", &ServedConfiguration::Summary),
      jsonx::Field("applied", &ServedConfiguration::Applied),
      jsonx::Field("capabilities", &ServedConfiguration::Capabilities),
      jsonx::Field("providers", &ServedConfiguration::Providers),
      jsonx::Field("ready", &ServedConfiguration::Ready),
      jsonx::Field("reason", &ServedConfiguration::Reason),
  });
  return *d;
}

// Tasks the record does not name are not looked at, so extra stored routes don't matter. The check
// for no routes comes first because the loop would otherwise find no mismatch and answer true.
bool RoutesMatch(const settings::Config& config, const providercatalog::Configuration& record) {
  if (!record.routes || record.routes->empty()) return false;
  for (const auto& [task, route] : *record.routes) {
    if (CurrentRoute(config, task) != settings::TaskRoute{route.provider, route.model}) return false;
  }
  return true;
}

std::vector<ServedConfigurationNeed> ConfigurationNeeds(const SettingsRouting& routing,
                                                        const providercatalog::Configuration& record) {
  // The set makes a provider that serves several tasks appear once, and sorts the result by id.
  std::set<std::string> ids;
  if (record.routes) {
    for (const auto& entry : *record.routes) ids.insert(entry.second.provider);
  }
  std::vector<ServedConfigurationNeed> out;
  for (const std::string& id : ids) {
    ServedConfigurationNeed need;
    need.ID = id;
    if (std::optional<providercatalog::Provider> c = settings::LoadedCatalog().Get(id)) {
      need.Title = c->title;
      need.Auth = c->auth.methods;
      need.Billing = c->fallback.billing;
    }
    // A provider without a credential counts as connected and the hook is not asked. An id
    // GetProvider does not know, or a hook that is not set, leaves Connected false.
    if (std::optional<settings::Provider> p = settings::GetProvider(id)) {
      need.Connected = !ProviderUsesCredential(*p) || (routing.Connected && routing.Connected(id));
    }
    out.push_back(std::move(need));
  }
  return out;
}

std::vector<ServedConfiguration> ServedConfigurations(const settings::Config& config, const SettingsRouting& routing) {
  std::vector<ServedConfiguration> out;
  for (const providercatalog::Configuration& record : settings::Configurations()) {
    ServedConfiguration s;
    s.ID = record.id;
    s.Title = record.title;
    s.Summary = record.summary;
    s.Applied = RoutesMatch(config, record);
    s.Providers = ConfigurationNeeds(routing, record);
    s.Ready = true;
    for (const std::string& task : record.Capabilities()) {
      s.Capabilities.push_back(settings::TaskLabel(task));
      // The label is added before this test, so the list of capabilities stays complete after a
      // route has failed while no further route is asked.
      if (!s.Ready) continue;
      const providercatalog::Route& route = record.routes->at(task);
      std::tie(s.Ready, s.Reason) = routing.ready(task, route.provider, route.model);
      // Any text that came with a ready answer is dropped, so a reason is served only with a route
      // that is not ready.
      if (s.Ready) s.Reason.clear();
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace zarnud::api
