// POST "/api/settings/configuration" applies a configuration: a built-in
// one by id ({"id": ...}), or a shared record ({"record": {...}}), which is
// judged first: its providers must be catalogue ids that offer the routed
// tasks and, off the Advanced path, its models must be listed models of
// cloud providers that do not bill locally. Applying replaces every stored
// route under the file's update lock; nothing else changes.
// POST "/api/settings/configuration/export" answers the user's own routes
// as a shareable record. Both answer the normalised configuration (export:
// the record) and keep no state.
#ifndef ZARNUD_INTERNAL_ROUTES_SETTINGS_CONFIGURATION_APPLY_H_
#define ZARNUD_INTERNAL_ROUTES_SETTINGS_CONFIGURATION_APPLY_H_

#include <string>

#include "base/error.h"
#include "providercatalog/configuration.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/server/http.h"
#include "zarnud/internal/settings/config.h"

namespace zarnud::api {

// macos: the daemon runs on macOS, where a route refused off Advanced
// points to Advanced instead of "BASIC_ONLY".
Endpoint SettingsConfigurationHandler(std::string config_path, bool macos);
Endpoint SettingsConfigurationExportHandler(std::string config_path);

// None when every route of a shared record may be stored under stored's
// setup path; else the first refusal (ConfigurationRefused or AdvancedOnly).
base::Error JudgeSharedRecord(const settings::Config& stored, const providercatalog::Configuration& record, bool macos);

// The id of a title: its code points lower-cased, a to z and 0 to 9 kept,
// every run of others one "-", none leading and none trailing.
//
//   ConfigurationSlug("My Cloud Setup!")  // "my-cloud-setup"
std::string ConfigurationSlug(std::string_view title);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_SETTINGS_CONFIGURATION_APPLY_H_
