// The pending suggestions of a package: proposals tied to extraction
// records that the stage-one analysis of a scene leaves in the scene's
// analysis document ("_pending_suggestions"). The dashboard lists them
// across the analysed scenes and marks one record's as dismissed or not.
// Stateless; safe from any thread.
//
//   GET  /api/dashboard/pending-suggestions?projectPath=P
//   POST /api/dashboard/pending-suggestions/dismiss {projectPath, sceneId, recordId, dismissed}
#ifndef ZARNUD_INTERNAL_ROUTES_STORY_PENDING_SUGGESTIONS_H_
#define ZARNUD_INTERNAL_ROUTES_STORY_PENDING_SUGGESTIONS_H_

#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// The dashboard's "pending-suggestions" section: {"suggestions": [...]},
// scenes in index order, each scene's entries in stored order; entries that
// are not objects are skipped. A scene analysis that cannot be read ends
// the request with the story read's error.
void dashboardPendingSuggestions(server::ResponseWriter& w, server::Request& r);

// The write row "pending-suggestions/dismiss": every entry of the scene
// with that record id marked (or unmarked), the document replaced under the
// scene analysis's lock; {"dismissed": value}, 404 when no entry matched
// (nothing written).
void dashboardDismissSuggestion(server::ResponseWriter& w, server::Request& r);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_STORY_PENDING_SUGGESTIONS_H_
