/*
 * Makes and checks the tool's prefixed identifiers. The generators differ only in the prefix they
 * pass to base::GenerateEntityID, with events first looking theirs up by element type. IDFactory
 * forwards to the same functions with its stored source, and the three named parsers share
 * ParseEntityID.
 */
#include "zarnu-tools/code/src/common/ids.h"

#include <array>

#include "base/format.h"

namespace tools::common {

base::Result<std::string> GenerateStoryID(const base::ULIDSource& source) {
  return base::GenerateEntityID("story_", source);
}
base::Result<std::string> GenerateSceneID(const base::ULIDSource& source) {
  return base::GenerateEntityID("scene_", source);
}
base::Result<std::string> GenerateCharacterID(const base::ULIDSource& source) {
  return base::GenerateEntityID("character_", source);
}
base::Result<std::string> GenerateLocationID(const base::ULIDSource& source) {
  return base::GenerateEntityID("location_", source);
}
base::Result<std::string> GenerateEdgeID(const base::ULIDSource& source) {
  return base::GenerateEntityID("edge_", source);
}
base::Result<std::string> GenerateVoiceProfileID(const base::ULIDSource& source) {
  return base::GenerateEntityID("voice_profile_", source);
}

std::optional<std::string> EventPrefixForElementType(std::string_view element_type) {
  // The match is exact and the prefix is built from the word itself, so "lyric" gives "lyric_" and
  // a new event type needs only an entry here.
  static constexpr std::array<std::string_view, 5> kTypes = {"action", "dialogue", "transition", "lyric", "synopsis"};
  for (std::string_view type : kTypes) {
    if (element_type == type) return std::string(type) + "_";
  }
  return std::nullopt;
}

base::Result<std::string> GenerateEventID(std::string_view element_type, const base::ULIDSource& source) {
  std::optional<std::string> prefix = EventPrefixForElementType(element_type);
  if (!prefix) return base::Errorf("no TOLQ event prefix for element type %q", element_type);
  return base::GenerateEntityID(*prefix, source);
}

base::Result<std::string> IDFactory::NewStoryID() const { return GenerateStoryID(source_); }

base::Result<std::string> IDFactory::NewEventID(std::string_view element_type) const {
  return GenerateEventID(element_type, source_);
}

base::Result<std::string> ParseEntityID(std::string_view id, std::string_view prefix, std::string_view what) {
  // Prefix and ULID are checked as one, so a missing or extra character fails. The text is
  // returned as given: a lower-case ULID stays lower case, and the same ULID in two cases gives
  // two different strings.
  if (!tolq::ValidateEntityID(id, prefix)) return base::Errorf("invalid %s ID format: %s", what, id);
  return std::string(id);
}

base::Result<std::string> ParseSceneID(std::string_view id) { return ParseEntityID(id, "scene_", "scene"); }
base::Result<std::string> ParseCharacterID(std::string_view id) { return ParseEntityID(id, "character_", "character"); }
base::Result<std::string> ParseLocationID(std::string_view id) { return ParseEntityID(id, "location_", "location"); }

}  // namespace tools::common
