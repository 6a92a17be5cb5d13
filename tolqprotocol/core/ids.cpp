/*
 * Reduces every identifier check to one function, which compares the length, then the prefix, and
 * leaves the last 26 characters to base::ValidateULID. The event check runs it once for each event
 * prefix until one fits.
 */
#include "tolqprotocol/core/ids.h"

#include "base/ulid.h"

namespace tolq {

bool ValidateEntityID(std::string_view id, std::string_view prefix) {
  constexpr size_t kULIDLength = 26;
  // With the exact length settled first, both cuts below stay inside id. A scene identifier must
  // have 6 + 26 = 32 bytes.
  if (id.size() != prefix.size() + kULIDLength) return false;
  if (id.substr(0, prefix.size()) != prefix) return false;
  return base::ValidateULID(id.substr(prefix.size()));
}

bool ValidateSceneID(std::string_view id) { return ValidateEntityID(id, "scene_"); }

bool ValidateCompositionID(std::string_view id) { return ValidateEntityID(id, "composition_"); }

bool ValidateSectionID(std::string_view id) { return ValidateEntityID(id, "section_"); }

bool ValidateCharacterID(std::string_view id) { return ValidateEntityID(id, "character_"); }

bool ValidateLocationID(std::string_view id) { return ValidateEntityID(id, "location_"); }

bool ValidateObjectID(std::string_view id) { return ValidateEntityID(id, "object_"); }

bool ValidateEventID(std::string_view id) {
  // The prefixes start with different letters, so at most one can match and their order does not
  // change the answer.
  for (std::string_view prefix : kEventIDPrefixes) {
    if (ValidateEntityID(id, prefix)) return true;
  }
  return false;
}

}  // namespace tolq
