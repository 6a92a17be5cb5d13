// The character id check of the character endpoints (appearance, voice
// brief, field suggestions): one refusal text for each way an id fails.
// Stateless; safe from any thread.
//
//   if (!requireCharacterID(w, r.Query("characterId"))) return;  // 400 written
#ifndef ZARNUD_INTERNAL_ROUTES_STORY_CHARACTER_ID_H_
#define ZARNUD_INTERNAL_ROUTES_STORY_CHARACTER_ID_H_

#include <string>

#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// Whether id is "character_" and a 26-character ULID. Otherwise false once
// 400 is written: "INVALID_REQUEST" "characterId is required" for an empty
// id, "INVALID_CHARACTER_ID" "characterId must be a TOLQ character ID
// (character_ followed by a 26-character ULID)" for any other.
bool requireCharacterID(server::ResponseWriter& w, const std::string& id);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_STORY_CHARACTER_ID_H_
