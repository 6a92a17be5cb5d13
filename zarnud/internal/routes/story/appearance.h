// A character's appearance over HTTP: the written description of how it
// looks and its images (reference images a person uploaded, generated
// artwork, one of them perhaps the primary image), all under the package's
// assets/characters/<characterId>/. A save or a delete is one story change
// of the document and its files; the two are serialised per character, so
// that neither loses the other's names. Stateless otherwise; safe from any
// thread.
//
//   GET    /api/characters/appearance?projectPath=P&characterId=character_...
//   POST   /api/characters/appearance {projectPath, characterId, appearance, images:[{name, data}]}
//   GET    /api/characters/appearance/image?projectPath=P&characterId=...&filename=front.png
//   DELETE /api/characters/appearance/image?projectPath=P&characterId=...&filename=front.png
#ifndef ZARNUD_INTERNAL_ROUTES_STORY_APPEARANCE_H_
#define ZARNUD_INTERNAL_ROUTES_STORY_APPEARANCE_H_

#include <cstddef>
#include <string>

#include "zarnud/internal/api/route.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// The largest image of a save, after Base64 decoding: 10 MiB.
inline constexpr size_t kMaxAppearanceImageBytes = size_t{10} << 20;
// The bound of a save's body, which carries its images: 128 MiB.
inline constexpr size_t kMaxAppearanceBodyBytes = size_t{128} << 20;

// "/api/characters/appearance": GET reads, POST saves ("use GET or POST").
Endpoint CharacterAppearanceHandler();

// "/api/characters/appearance/image": GET serves one image file as a
// static file, DELETE takes one image out of the appearance and the
// package ("use GET or DELETE").
Endpoint CharacterAppearanceImageHandler();

// Whether name may name an image: not empty, and holding neither "..",
// "/" nor "\".
bool isValidFilename(const std::string& name);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_STORY_APPEARANCE_H_
