// A person's own characters, objects and locations, ones the script does
// not name: POST creates one under an id the daemon mints, DELETE deletes
// one, each as one story change stamped for the person. One handler shape
// serves "/api/dashboard/characters/authored", ".../objects/authored" and
// ".../locations/authored". Stateless; safe from any thread.
#ifndef ZARNUD_INTERNAL_ROUTES_STORY_AUTHORED_EDITS_H_
#define ZARNUD_INTERNAL_ROUTES_STORY_AUTHORED_EDITS_H_

#include "zarnud/internal/api/route.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

Endpoint CharacterAuthoredHandler();
Endpoint ObjectAuthoredHandler();
Endpoint LocationAuthoredHandler();

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_STORY_AUTHORED_EDITS_H_
