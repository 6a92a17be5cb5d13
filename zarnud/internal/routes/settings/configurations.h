// The built-in configurations as the settings screen lists them: whether
// each is applied (every route equals the stored one), which providers it
// needs and whether they are connected, and whether its routes would work
// now (the first route that would not gives the reason; later ones are not
// asked). Computed on every read.
#ifndef ZARNUD_INTERNAL_ROUTES_SETTINGS_CONFIGURATIONS_H_
#define ZARNUD_INTERNAL_ROUTES_SETTINGS_CONFIGURATIONS_H_

#include <string>
#include <vector>

#include "providercatalog/configuration.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/routes/settings/settings_routing.h"

namespace zarnud::api {

// A provider a configuration routes to, with its catalogue title, sign-in
// methods and billing ("" and [] for one the catalogue does not know).
struct ServedConfigurationNeed {
  std::string ID;
  std::string Title;
  std::vector<std::string> Auth;
  std::string Billing;
  bool Connected = false;
  static const jsonx::RecordDesc& JsonFields();
};

struct ServedConfiguration {
  std::string ID;
  std::string Title;
  std::string Summary;
  bool Applied = false;
  std::vector<std::string> Capabilities;  // labels, in task order
  std::vector<ServedConfigurationNeed> Providers;
  bool Ready = false;
  std::string Reason;
  static const jsonx::RecordDesc& JsonFields();
};

// Every route of the record is the task's stored route (exactly), and it
// has at least one.
bool RoutesMatch(const settings::Config& config, const providercatalog::Configuration& record);

// The providers the record's routes name, by id.
std::vector<ServedConfigurationNeed> ConfigurationNeeds(const SettingsRouting& routing,
                                                        const providercatalog::Configuration& record);

// The built-in configurations over the normalised configuration.
std::vector<ServedConfiguration> ServedConfigurations(const settings::Config& config, const SettingsRouting& routing);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_SETTINGS_CONFIGURATIONS_H_
