/*
 * Answers the update check by comparing the installed components with the release feed and, off
 * the Advanced path, cutting the result down to the Basic components.
 */
#include "zarnud/internal/routes/system/update_check.h"

#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

// The checker is held as a plain pointer and must outlive the endpoint. Both callbacks run on each
// request, so a changed setup path shows at once.
Endpoint UpdateCheckHandler(std::function<std::map<std::string, update::InstalledTool>()> installed,
                            update::Checker* checker, std::function<bool()> advanced) {
  return Methods({"GET"}, "use GET", [installed, checker, advanced](server::ResponseWriter& w, server::Request&) {
    update::FullResult result =
        checker->CheckInstalled(installed ? installed() : std::map<std::string, update::InstalledTool>{});
    if (!advanced || !advanced()) {
      std::vector<update::ComponentStatus> kept;
      bool newer = false;
      for (const update::ComponentStatus& c : result.Components) {
        if (c.Name != "zarnu-tools" && c.Name != "zarnud" && c.Name != "zarnu-custody") continue;
        // The overall flag is worked out again from the kept components; otherwise a newer
        // zarnu-tui alone would announce an update that the list does not show.
        newer = newer || c.UpdateAvailable;
        kept.push_back(c);
      }
      result.Components = std::move(kept);
      result.UpdateAvailable = newer;
    }
    base::Result<std::string> body = jsonx::Marshal(result);
    server::WriteEnveloped(w, 200, body.ok() ? *body : "");
  });
}

}  // namespace zarnud::api
