// The prefixed identifiers of the tool: a lower-case word and an underscore
// followed by one ULID (base/ulid.h), such as "scene_01ARYZ6S41TSV4RRFFQ69G5FAV".
// Identifiers made here are always upper case; the checks accept lower-case
// letters too. Every function is stateless and safe from several threads; the
// overloads taking a base::ULIDSource let tests fix the time and the bytes.
//
//   base::Result<std::string> id = tools::common::GenerateSceneID();
//   base::Result<std::string> ev = tools::common::GenerateEventID("dialogue");
//   base::Result<std::string> ok = tools::common::ParseSceneID(text);
#ifndef TOOLS_COMMON_IDS_H_
#define TOOLS_COMMON_IDS_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/ulid.h"
#include "tolqprotocol/core/ids.h"

namespace tools::common {

// The checks: ValidateULID(s) is true for 26 characters of the Crockford
// alphabet in either case; ValidateEntityID(id, prefix) for prefix (byte for
// byte) followed by such a ULID.
using base::ValidateULID;
using tolq::ValidateEntityID;

// GenerateEntityID (base/ulid.h) with "story_", "scene_", "character_",
// "location_", "edge_" and "voice_profile_". A failing random source gives
// "GenerateEntityID: failed to generate random bytes: ...".
base::Result<std::string> GenerateStoryID(const base::ULIDSource& source = {});
base::Result<std::string> GenerateSceneID(const base::ULIDSource& source = {});
base::Result<std::string> GenerateCharacterID(const base::ULIDSource& source = {});
base::Result<std::string> GenerateLocationID(const base::ULIDSource& source = {});
base::Result<std::string> GenerateEdgeID(const base::ULIDSource& source = {});
base::Result<std::string> GenerateVoiceProfileID(const base::ULIDSource& source = {});

// The event identifier prefix of an element type: "action", "dialogue",
// "transition", "lyric" and "synopsis" give the word followed by "_"; any
// other text (another letter case included) gives nothing.
std::optional<std::string> EventPrefixForElementType(std::string_view element_type);

// The event prefix of element_type followed by a new ULID. An element type
// without a prefix fails with "no TOLQ event prefix for element type %q"
// before any randomness is read.
base::Result<std::string> GenerateEventID(std::string_view element_type, const base::ULIDSource& source = {});

// The identifier maker handed to the package writer. It keeps nothing
// between calls but the source it was made with (the system's by default).
class IDFactory {
 public:
  IDFactory() = default;
  explicit IDFactory(base::ULIDSource source) : source_(std::move(source)) {}

  // GenerateStoryID.
  base::Result<std::string> NewStoryID() const;
  // GenerateEventID of element_type.
  base::Result<std::string> NewEventID(std::string_view element_type) const;

 private:
  base::ULIDSource source_;
};

// id unchanged when it is "scene_", "character_" or "location_" followed by a
// ULID; otherwise "invalid scene ID format: %s", "invalid character ID
// format: %s" or "invalid location ID format: %s" naming the input.
base::Result<std::string> ParseSceneID(std::string_view id);
base::Result<std::string> ParseCharacterID(std::string_view id);
base::Result<std::string> ParseLocationID(std::string_view id);

// id unchanged when it is prefix followed by a ULID; otherwise "invalid %s
// ID format: %s" with what and the input.
base::Result<std::string> ParseEntityID(std::string_view id, std::string_view prefix, std::string_view what);

}  // namespace tools::common

#endif  // TOOLS_COMMON_IDS_H_
