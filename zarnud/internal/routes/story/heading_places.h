// The places that scene headings name: GET "/api/locations/headings" lists
// every heading occurrence with the decisions taken on pairs of headings;
// POST "/api/locations/different-places" declares two headings different
// places; POST "/api/locations/split" undoes a landed merge. Each write is
// one story change stamped for the person; each route maps the library's
// errors to answers of its own. The project comes from the query.
// Stateless; safe from any thread.
#ifndef ZARNUD_INTERNAL_ROUTES_STORY_HEADING_PLACES_H_
#define ZARNUD_INTERNAL_ROUTES_STORY_HEADING_PLACES_H_

#include "zarnud/internal/api/route.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

Endpoint HeadingLocationsHandler();
Endpoint DifferentPlacesHandler();
Endpoint SplitLocationHandler();

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_STORY_HEADING_PLACES_H_
