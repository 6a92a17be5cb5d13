/*
 * Tests a character id for emptiness first and for its form second, so that a missing id and a
 * malformed one get different error codes; whether such a character exists is not checked.
 */
#include "zarnud/internal/routes/story/character_id.h"

#include "tolqprotocol/core/ids.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

bool requireCharacterID(server::ResponseWriter& w, const std::string& id) {
  if (id.empty()) {
    server::WriteError(w, 400, "INVALID_REQUEST", "characterId is required");
    return false;
  }
  if (!tolq::ValidateEntityID(id, "character_")) {
    server::WriteError(w, 400, "INVALID_CHARACTER_ID",
                       "characterId must be a TOLQ character ID (character_ followed by a 26-character ULID)");
    return false;
  }
  return true;
}

}  // namespace zarnud::api
