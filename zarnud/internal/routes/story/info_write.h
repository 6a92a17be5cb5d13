// The dashboard's write row "info" (PUT): a person's patch of the package's
// info document, its title and its narrator's voice profile (null clears
// it), committed as one story change stamped for the person. Stateless;
// safe from any thread.
//
//   PUT /api/dashboard/info {"projectPath": P, "patch": {"title": " New "}}
//   -> {"ok": true, "title": "New"}
#ifndef ZARNUD_INTERNAL_ROUTES_STORY_INFO_WRITE_H_
#define ZARNUD_INTERNAL_ROUTES_STORY_INFO_WRITE_H_

#include "zarnud/internal/server/http.h"

namespace zarnud::api {

void dashboardWriteInfo(server::ResponseWriter& w, server::Request& r);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_STORY_INFO_WRITE_H_
