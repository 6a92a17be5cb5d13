// Checks of the identifiers every story document carries. An identifier is a
// kind prefix (lower-case text ending in '_', such as "scene_") followed by
// exactly 26 characters of the Crockford base-32 alphabet: digits and ASCII
// letters other than I, L, O and U, either case accepted. The time part of the
// 26 characters is not looked at. The checks only answer true or false;
// callers word the refusal. Stateless and safe from several threads.
//
//   tolq::ValidateSceneID("scene_01ARYZ6S41TSV4RRFFQ69G5FAV");     // true
//   tolq::ValidateEventID("synopsis_01aryz6s41tsv4rrffq69g5fav");  // true
#ifndef TOLQPROTOCOL_CORE_IDS_H_
#define TOLQPROTOCOL_CORE_IDS_H_

#include <array>
#include <string_view>

namespace tolq {

// The prefixes of event identifiers, in the order every event check tries
// them.
inline constexpr std::array<std::string_view, 5> kEventIDPrefixes = {"action_", "dialogue_", "transition_", "lyric_",
                                                                     "synopsis_"};

// Whether id is prefix (compared byte for byte) followed by 26 characters of
// the identifier alphabet. An empty prefix accepts a bare ULID.
bool ValidateEntityID(std::string_view id, std::string_view prefix);

// ValidateEntityID with the prefix "scene_".
bool ValidateSceneID(std::string_view id);
// ValidateEntityID with the prefix "composition_".
bool ValidateCompositionID(std::string_view id);
// ValidateEntityID with the prefix "section_".
bool ValidateSectionID(std::string_view id);
// ValidateEntityID with the prefix "character_".
bool ValidateCharacterID(std::string_view id);
// ValidateEntityID with the prefix "location_".
bool ValidateLocationID(std::string_view id);
// ValidateEntityID with the prefix "object_".
bool ValidateObjectID(std::string_view id);
// Whether id passes ValidateEntityID with any of kEventIDPrefixes.
bool ValidateEventID(std::string_view id);

}  // namespace tolq

#endif  // TOLQPROTOCOL_CORE_IDS_H_
