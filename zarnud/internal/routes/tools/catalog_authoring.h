// The prompts a user authors beside the tool's catalogue, over HTTP: the
// routes below "/api/catalog/authoring/" list the overlay, create prompts,
// add versions, read a version's text, and publish or deprecate a
// version, each one call of the overlay store. A wrong method or any other
// path answers 404 "no route for <path>". Safe from any thread (the store
// serialises its operations).
//
//   GET  prompts                                   {"prompts": {id: artifact}}
//   POST prompts                                   201, the new artifact
//   POST prompts/<id>/versions                     201, the new version
//   GET  prompts/<id>/versions/<version>           {"id","version","content"}
//   POST prompts/<id>/versions/<version>/publish   the changed version
//   POST prompts/<id>/versions/<version>/deprecate the changed version
#ifndef ZARNUD_INTERNAL_ROUTES_TOOLS_CATALOG_AUTHORING_H_
#define ZARNUD_INTERNAL_ROUTES_TOOLS_CATALOG_AUTHORING_H_

#include "base/error.h"
#include "zarnud/internal/catalog/store.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// Everything below "/api/catalog/authoring/", over store (kept for the
// handler's life).
server::Handler CatalogAuthoringHandler(catalog::Store* store);

// Answers a store error with its whole text: shadowing the base 409
// "SHADOWS_BASE", an existing or already published version 409
// "CONFLICT", a prompt or version the overlay lacks 404 "NOT_FOUND",
// anything else 500 "AUTHORING_ERROR".
void writeAuthoringError(server::ResponseWriter& w, const base::Error& err);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_TOOLS_CATALOG_AUTHORING_H_
