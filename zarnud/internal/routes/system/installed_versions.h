// The installed versions the update check compares: zarnu-tools, zarnu-tui
// and zarnu-custody from the tool cache (each detected afresh while the
// cache is not filled), the daemon's own version, and the local model
// runtime's version recorded in the helper-scripts folder. Safe from any
// thread.
#ifndef ZARNUD_INTERNAL_ROUTES_SYSTEM_INSTALLED_VERSIONS_H_
#define ZARNUD_INTERNAL_ROUTES_SYSTEM_INSTALLED_VERSIONS_H_

#include <map>
#include <optional>
#include <string>

#include "zarnud/internal/update/update.h"

namespace zarnud::api {

// The answer over the tools found (any names; only the three tools are
// kept), the daemon's version and the script folder.
std::map<std::string, update::InstalledTool> InstalledVersions(
    const std::map<std::string, update::InstalledTool>& found, const std::string& version,
    const std::string& script_dir);
// The tools from the daemon's tool cache, then InstalledVersions.
std::map<std::string, update::InstalledTool> InstalledToolVersions(const std::string& version,
                                                                   const std::string& script_dir);
// "vennet.version" in the script folder: nothing when missing; its version,
// or why it holds none.
std::optional<update::InstalledTool> VennetVersion(const std::string& script_dir);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_SYSTEM_INSTALLED_VERSIONS_H_
