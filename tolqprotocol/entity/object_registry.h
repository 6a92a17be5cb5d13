// ObjectRegistry maps a normalised object name (NormalizeObjectName) to every
// object that claims it (story/object/registry.json, kind
// "story/object-registry", a durable singleton). Unlike the character and
// location registries one name may stand for several objects: each key holds
// a non-empty list of claims in strictly ascending order of object id, so an
// object claims a key at most once. Its JSON form is its own:
//
//   {"schemaVersion": "tolq.object-registry.v2",
//    "names": {"knife": [{"objectId": "object_01...", "authored": "The Knife", "origin": "observed"}]}}
//
// A plain value, owned outright; safe to copy, and safe to read from several
// threads while no one changes it.
//
//   tolq::ObjectRegistry reg;
//   reg.registerClaim("knife", "The Knife", id, std::string(tolq::kOriginObserved));
//   std::vector<std::string> ids = reg.LookupCandidates("KNIFE");  // {id}
#ifndef TOLQPROTOCOL_ENTITY_OBJECT_REGISTRY_H_
#define TOLQPROTOCOL_ENTITY_OBJECT_REGISTRY_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tolqprotocol/jsonx/reader.h"
#include "tolqprotocol/story/name_rules.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// The version every object registry carries.
inline constexpr std::string_view kObjectRegistryVersion = "tolq.object-registry.v2";

// One object's claim on a name.
struct ObjectNameEntry {
  std::string object_id;  // "objectId": the claiming "object_" identifier
  std::string authored;   // "authored": the name as it was written
  NameOrigin origin;      // "origin": "observed" or "authored"

  static const jsonx::RecordDesc& JsonFields();
};

struct ObjectRegistry {
  std::string schema_version = std::string(kObjectRegistryVersion);  // "schemaVersion"
  std::map<std::string, std::vector<ObjectNameEntry>> names;         // "names": key -> claims, ascending by id

  // The JSON form above. Writing refuses another version ("object registry
  // version %q is not %s"); reading refuses another version ("unknown object
  // registry version %q") and reports a key whose claims do not decode
  // ("object registry claims %q: %v"); both wrap ErrNotConform(). Reading
  // neither sorts nor checks the claims; Validate does.
  base::Error MarshalJSON(std::string* out) const;
  base::Error UnmarshalJSON(std::string_view text, const jsonx::DecodeOptions& options);

  // The first broken rule, wrapping ErrNotConform(): the version, then for
  // each key an empty list ("object registry %q has invalid claim count"),
  // and for each claim in order an id that is not "object_" and a ULID
  // ("object registry %q resolves to invalid ID %q"), the object name rules
  // (validateNameEntry), and an id not above the one before it ("object
  // registry %q claims are not sorted and unique").
  base::Error Validate() const;

  // The ids of the objects that claim NormalizeObjectName(name), ascending;
  // empty for an unknown name.
  std::vector<std::string> LookupCandidates(std::string_view name) const;

  // Adds or updates object_id's claim on key: a claim of origin "authored"
  // stays as it is; another has its authored form and origin replaced; a
  // new claim is inserted in id order.
  void registerClaim(std::string_view key, std::string_view authored, std::string_view object_id,
                     std::string_view origin);

  // Takes every claim of object_id out of every key and drops the keys left
  // without a claim.
  void removeObject(std::string_view object_id);

  // Whether any claim under any key names object_id.
  bool Claims(std::string_view object_id) const;
};

}  // namespace tolq

#endif  // TOLQPROTOCOL_ENTITY_OBJECT_REGISTRY_H_
