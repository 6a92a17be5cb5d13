// "/api/update-check": which of the installed components have newer
// releases, from the release feed the update checker reads (at most once
// an hour). Unless the setup path is Advanced, only the components a Basic
// user has are kept. Always answered in the envelope. Safe from many
// threads.
#ifndef ZARNUD_INTERNAL_ROUTES_SYSTEM_UPDATE_CHECK_H_
#define ZARNUD_INTERNAL_ROUTES_SYSTEM_UPDATE_CHECK_H_

#include <functional>
#include <map>
#include <string>

#include "zarnud/internal/api/route.h"
#include "zarnud/internal/server/http.h"
#include "zarnud/internal/update/update.h"

namespace zarnud::api {

// GET. installed: the installed components, gathered at each check;
// advanced: the setup path is Advanced (none: not).
Endpoint UpdateCheckHandler(std::function<std::map<std::string, update::InstalledTool>()> installed,
                            update::Checker* checker, std::function<bool()> advanced);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_SYSTEM_UPDATE_CHECK_H_
