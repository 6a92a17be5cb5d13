// The profile documents of a story's identities, one per identity and keyed
// by its identifier: characters (story/character/<id>/character.json, kind
// "story/character"), locations (story/location/<id>/location.json, kind
// "story/location") and objects (story/object/<id>/object.json, kind
// "story/object"), all durable. A profile holds the identity's display
// name, the aliases a person wrote and, for characters and objects, the
// scenes it appears in.
//
// Plain values, owned outright; safe to copy, and safe to read from several
// threads while no one changes them.
//
//   tolq::ObjectProfile p;
//   p.identity_kind = "individual";
//   p.id = "object_01...";
//   if (base::Error err = p.Validate()) return err;
#ifndef TOLQPROTOCOL_ENTITY_PROFILES_H_
#define TOLQPROTOCOL_ENTITY_PROFILES_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tolqprotocol/claims/entity_appearance.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// The version every object profile carries.
inline constexpr std::string_view kObjectProfileVersion = "tolq.object-profile.v2";

// A character's demographics; each member is left out when empty.
struct Demographics {
  std::string gender;     // "gender"
  std::string age_range;  // "ageRange"

  static const jsonx::RecordDesc& JsonFields();
};

// Every member is left out of the file when empty.
struct CharacterProfile {
  std::string id;                             // "id": a "character_" identifier
  std::string name;                           // "name": the display name
  std::string short_name;                     // "shortName"
  std::vector<std::string> authored_aliases;  // "authoredAliases": as a person wrote them
  std::vector<std::string> rejected_aliases;  // "rejectedAliases": normalised names a person rejected
  std::vector<SceneAppearance> appearances;   // "appearances"
  std::optional<Demographics> demographics;   // "demographics"
  std::map<std::string, std::string> traits;  // "traits": named traits
  std::string bio;                            // "bio"
  std::string voice_and_speech;               // "voice_and_speech"
  std::string importance;                     // "importance"
  std::string attention_tier_override;        // "attentionTierOverride"

  static const jsonx::RecordDesc& JsonFields();

  // Wrapping ErrNotConform(): an id that is set but not "character_" and a
  // ULID ("character document id %q is not a %s ULID"), then the
  // appearance-list rule with the word "character".
  base::Error Validate() const;
};

// Every member is left out of the file when empty.
struct LocationProfile {
  std::string id;                             // "id": a "location_" identifier
  std::string name;                           // "name"
  std::vector<std::string> authored_aliases;  // "authoredAliases"

  static const jsonx::RecordDesc& JsonFields();

  // Wrapping ErrNotConform(): an id that is set but not "location_" and a
  // ULID ("location document id %q is not a %s ULID"). Nothing else.
  base::Error Validate() const;
};

// The version and identity kind are always written, the rest left out when
// empty. The version starts empty, as a file without one decodes, so that
// such a file fails Validate; a new profile sets kObjectProfileVersion.
struct ObjectProfile {
  std::string schema_version;                 // "schemaVersion": kObjectProfileVersion; set it when making one
  std::string identity_kind;                  // "identityKind": "individual" or "group"
  std::string id;                             // "id": an "object_" identifier
  std::string name;                           // "name"
  std::vector<std::string> authored_aliases;  // "authoredAliases"
  std::vector<SceneAppearance> appearances;   // "appearances"

  static const jsonx::RecordDesc& JsonFields();

  // The first broken rule, wrapping ErrNotConform(): the version ("unknown
  // object profile version %q"), the identity kind, an id that is set but
  // not "object_" and a ULID, then the appearance-list rule with the word
  // "object".
  base::Error Validate() const;
};

}  // namespace tolq

#endif  // TOLQPROTOCOL_ENTITY_PROFILES_H_
