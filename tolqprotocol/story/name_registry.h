// The character and location name registries of a story package
// (story/character/registry.json, kind "story/character-registry", and
// story/location/registry.json, kind "story/location-registry"; durable
// singletons). Each maps a normalised name (the key, NormalizeName of the
// name) to the identity the name stands for, with the name as it was written
// and where it came from. One identity may be named by several keys, its
// name and its aliases; one key names exactly one identity.
//
// Plain values, owned outright; safe to copy, and safe to read from several
// threads while no one changes them.
//
//   tolq::CharacterRegistry reg;
//   reg.names["john"] = {"character_01...", "JOHN (V.O.)", std::string(tolq::kOriginParsed)};
//   auto [id, found] = reg.Lookup("John (O.S.)");   // the entry under "john"
#ifndef TOLQPROTOCOL_STORY_NAME_REGISTRY_H_
#define TOLQPROTOCOL_STORY_NAME_REGISTRY_H_

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "tolqprotocol/story/name_rules.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// One name of a character.
struct CharacterNameEntry {
  std::string character_id;  // "characterId": the "character_" identifier the name resolves to
  std::string authored;      // "authored": the name as it was written
  NameOrigin origin;         // "origin": how the name entered the registry

  static const jsonx::RecordDesc& JsonFields();
};

// One name of a location.
struct LocationNameEntry {
  std::string location_id;  // "locationId": the "location_" identifier the name resolves to
  std::string authored;     // "authored": the name as it was written
  NameOrigin origin;        // "origin": how the name entered the registry

  static const jsonx::RecordDesc& JsonFields();
};

struct CharacterRegistry {
  std::map<std::string, CharacterNameEntry> names;  // "names": registry key -> entry, always written

  static const jsonx::RecordDesc& JsonFields();

  // The identifier under NormalizeName(name), and whether there is one.
  std::pair<std::string, bool> Lookup(std::string_view name) const;

  // The first bad entry, in key order, as an error wrapping ErrNotConform():
  // an identifier that is not "character_" and a ULID ("character registry
  // %q resolves to %q, which is not a %s ULID"), then validateNameEntry with
  // the character rules. An empty registry is valid.
  base::Error Validate() const;
};

struct LocationRegistry {
  std::map<std::string, LocationNameEntry> names;  // "names": registry key -> entry, always written

  static const jsonx::RecordDesc& JsonFields();

  // The identifier under NormalizeName(name), and whether there is one.
  std::pair<std::string, bool> Lookup(std::string_view name) const;

  // As CharacterRegistry::Validate, with "location_" and the location rules.
  base::Error Validate() const;
};

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORY_NAME_REGISTRY_H_
