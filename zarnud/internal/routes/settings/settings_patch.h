// PUT "/api/settings": a partial patch of the configuration file. The body
// names only the top-level keys to change; object-valued keys are merged
// member by member and a member set to null is removed. The patch is
// checked for its form (known keys, no null at the top, values of the right
// types), its members (each object-valued key has a validator) and, under
// the file's update lock, its effect: Advanced-only settings, what the
// Basic path forbids, and the readiness of every changed route. Only a
// patch that passes all three is written; keys the daemon does not know
// survive. The answer is the normalised configuration.
#ifndef ZARNUD_INTERNAL_ROUTES_SETTINGS_SETTINGS_PATCH_H_
#define ZARNUD_INTERNAL_ROUTES_SETTINGS_SETTINGS_PATCH_H_

#include <map>
#include <string>

#include "base/result.h"
#include "tolqprotocol/jsonx/raw.h"
#include "zarnud/internal/routes/settings/settings_routing.h"
#include "zarnud/internal/server/http.h"
#include "zarnud/internal/settings/config.h"

namespace zarnud::api {

// A body that passed the form and member checks: the scalar keys with
// their values as sent, the object-valued keys with their members.
struct SettingsPatch {
  std::map<std::string, jsonx::RawValue> scalars;
  std::map<std::string, std::map<std::string, jsonx::RawValue>> objects;

  // Changes the stored object in place and returns the configuration it now
  // decodes to, or the first refusal.
  base::Result<settings::Config> ApplyChecked(settings::RawConfig& raw, const SettingsRouting& routing) const;
};

// The patch of a body; a locked feature switched off is a FeatureLocked
// refusal, every other failure an error whose text is the answer's message.
base::Result<SettingsPatch> ParseSettingsPatch(std::string_view body);

// The configuration a stored object decodes to; "stored settings are not
// valid: %w".
base::Result<settings::Config> TypedConfig(const settings::RawConfig& raw);

// Answers a PUT against the file at config_path.
void SettingsUpdate(server::ResponseWriter& w, server::Request& r, const std::string& config_path,
                    const SettingsRouting& routing);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_SETTINGS_SETTINGS_PATCH_H_
