// The catalogue of the 45 document kinds of a story package: for each its
// name, write class, path function, key form and schema file (30 durable,
// 9 derived, 5 write-once, 1 append-only). The catalogue is data, independent
// of the document types; the types are bound to its rows by the start-up code
// (library.h). Everything here is safe from several threads.
//
//   tolq::documentKindOf("story/scene/scene_01.../scene.json");  // "story/scene"
//   tolq::documentKindOf("media.json");                          // "media"
//   tolq::documentKindOf("notes.txt");                           // nullopt
#ifndef TOLQPROTOCOL_STORE_CATALOGUE_H_
#define TOLQPROTOCOL_STORE_CATALOGUE_H_

#include <optional>
#include <string_view>
#include <vector>

#include "tolqprotocol/store/registry.h"

namespace tolq {

// The catalogue's registrations, in order of their kind names.
const std::vector<Registration>& Catalogue();

// Registers every catalogue kind in registry.
void RegisterCatalogue(KindRegistry& registry);

// Registers the catalogue in the process-wide registry, once; safe from
// several threads. InitLibrary and BindDocumentType call it.
void EnsureCatalogueRegistered();

// The kind whose path pattern matches the whole package-relative path rel
// ("/" separators), or none. A kind's pattern is its path with each key part
// written as the key prefix followed by "*" ("*" alone for a kind without
// prefixes); "*" never crosses a "/". Registers the catalogue first when
// nothing has.
std::optional<Kind> documentKindOf(std::string_view rel);

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORE_CATALOGUE_H_
