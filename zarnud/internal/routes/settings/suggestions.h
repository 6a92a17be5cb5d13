// The setup suggestion of one feature on the settings screen: which
// provider (and model) would serve it best on this machine, and the one
// step between the user and using it ("ready", "install", "download",
// "sign-in" or "connect-key"). Connected providers come first, then hosted
// before local, then the one covering more enabled features, the better
// catalogue rank and the smaller id; for voices a ready local renderer
// comes before all. Computed on every read from the routing record.
#ifndef ZARNUD_INTERNAL_ROUTES_SETTINGS_SUGGESTIONS_H_
#define ZARNUD_INTERNAL_ROUTES_SETTINGS_SUGGESTIONS_H_

#include <optional>
#include <string>

#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/routes/settings/settings_routing.h"
#include "zarnud/internal/settings/features.h"

namespace zarnud::api {

struct Suggestion {
  std::string Provider;
  std::string Model;
  bool Local = false;
  std::string Next;
  // The provider the next step concerns when it is another one.
  std::string NextProvider;
  static const jsonx::RecordDesc& JsonFields();
};

// The suggestion for feature under preference ("cloud" keeps hosted
// providers only, "local" local ones only, anything else both); none when
// no candidate is left.
std::optional<Suggestion> Suggest(const settings::Feature& feature, const settings::Config& config,
                                  const SettingsRouting& routing, const std::string& preference);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_SETTINGS_SUGGESTIONS_H_
