// The refusals of settings changes, as error values with typed payloads
// that the endpoints find with base::As: a locked feature switched off, a
// setting that belongs to Advanced, a changed route that is not ready, and
// a shared configuration's route that is refused. The text of each error is
// what its answer's message says. Plain values; safe to share.
#ifndef ZARNUD_INTERNAL_ROUTES_SETTINGS_SETTINGS_REFUSALS_H_
#define ZARNUD_INTERNAL_ROUTES_SETTINGS_SETTINGS_REFUSALS_H_

#include <string>

#include "base/error.h"
#include "zarnud/internal/server/http.h"
#include "zarnud/internal/settings/features.h"

namespace zarnud::api {

// "<title> is always on and cannot be turned off".
struct FeatureLocked {
  settings::Feature feature;
};
base::Error FeatureLockedError(const settings::Feature& feature);

// A setting of the Advanced path; capability may be empty. The text is the
// reason.
struct AdvancedOnly {
  std::string capability;
  std::string reason;
};
base::Error AdvancedOnlyError(std::string capability, std::string reason);

// "<label> route not saved: <reason> (choose a ready route in Settings >
// Routing > <label>)".
struct RouteRefusal {
  std::string capability;
  std::string reason;
};
base::Error RouteRefusalError(std::string capability, std::string reason);

// A shared configuration's route refused: code "ROUTE_REFUSED" or
// "BASIC_ONLY". The text is the reason.
struct ConfigurationRefused {
  std::string code;
  std::string capability;
  std::string reason;
};
base::Error ConfigurationRefusedError(std::string code, std::string capability, std::string reason);

// Writes the 422 of an AdvancedOnly, a RouteRefusal or a
// ConfigurationRefused in err (with the fields "capability" and "reason"),
// or the 500 of an unreadable configuration ("CONFIG_UNREADABLE") or of
// anything else ("INTERNAL_ERROR").
void WriteSettingsRefusal(server::ResponseWriter& w, const base::Error& err);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_SETTINGS_SETTINGS_REFUSALS_H_
