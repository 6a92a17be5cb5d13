/*
 * Maps normalised name keys to the objects that claim them, and reads and writes that map as
 * versioned JSON. Decoding settles the version and the shape, while Validate separately checks
 * IDs, names and order, so a caller that loads a registry needs both. registerClaim and
 * removeObject keep two rules that Validate enforces: no key has an empty list, and the claims
 * under a key ascend by object ID without repeats. Lookup normalises the name it is given, whereas
 * registerClaim expects a finished key.
 */
#include "tolqprotocol/entity/object_registry.h"

#include <algorithm>
#include <utility>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/entity/object_names.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {

namespace {

// The registry as it is written: the version, then the names.
struct registryForm {
  std::string schema_version;
  std::map<std::string, std::vector<ObjectNameEntry>> names;

  static const jsonx::RecordDesc& JsonFields() {
    // The description is built on the first call and never freed, so the returned reference stays
    // valid until the process ends.
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("schemaVersion", &registryForm::schema_version),
        jsonx::Field("names", &registryForm::names),
    });
    return *d;
  }
};

// The registry as it is read: the claims stay undecoded until the version
// is known.
struct registryRead {
  std::string schema_version;
  std::map<std::string, jsonx::RawValue> names;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("schemaVersion", &registryRead::schema_version),
        jsonx::Field("names", &registryRead::names),
    });
    return *d;
  }
};

}  // namespace

const jsonx::RecordDesc& ObjectNameEntry::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("objectId", &ObjectNameEntry::object_id),
      jsonx::Field("authored", &ObjectNameEntry::authored),
      jsonx::Field("origin", &ObjectNameEntry::origin),
  });
  return *d;
}

base::Error ObjectRegistry::MarshalJSON(std::string* out) const {
  // Refusing here keeps the registry from writing text that UnmarshalJSON would reject.
  if (schema_version != kObjectRegistryVersion) {
    return Nonconform("object registry version %q is not %s", schema_version, kObjectRegistryVersion);
  }
  base::Result<std::string> text = jsonx::Marshal(registryForm{schema_version, names});
  // *out is assigned after this check, so a failed call leaves the caller's string as it was.
  if (!text.ok()) return text.error();
  *out = std::move(*text);
  return base::Error();
}

base::Error ObjectRegistry::UnmarshalJSON(std::string_view text, const jsonx::DecodeOptions& options) {
  registryRead raw;
  if (base::Error err = jsonx::Unmarshal(text, &raw, options)) return err;
  // The version is judged before the claims are decoded, so a registry with another claim layout
  // is reported as an unknown version and not as malformed claims.
  if (raw.schema_version != kObjectRegistryVersion) {
    return Nonconform("unknown object registry version %q", raw.schema_version);
  }
  std::map<std::string, std::vector<ObjectNameEntry>> decoded;
  for (const auto& [key, value] : raw.names) {
    // The entry is created even when the claims turn out to be an empty list; Validate refuses
    // such a key later.
    std::vector<ObjectNameEntry>& claims = decoded[key];
    if (base::Error err = jsonx::Unmarshal(value.text, &claims, options)) {
      return Nonconform("object registry claims %q: %v", key, err);
    }
  }
  // The members are replaced after the last claim has decoded, so a failed read leaves the
  // registry unchanged.
  schema_version = std::move(raw.schema_version);
  names = std::move(decoded);
  return base::Error();
}

base::Error ObjectRegistry::Validate() const {
  if (schema_version != kObjectRegistryVersion) {
    return Nonconform("unknown object registry version %q", schema_version);
  }
  for (const auto& [key, claims] : names) {
    if (claims.empty()) return Nonconform("object registry %q has invalid claim count", key);
    for (size_t i = 0; i < claims.size(); ++i) {
      const ObjectNameEntry& c = claims[i];
      if (!ValidateObjectID(c.object_id)) {
        return Nonconform("object registry %q resolves to invalid ID %q", key, c.object_id);
      }
      if (base::Error err = validateNameEntry(objectNameRules(), key, c.authored, c.origin)) return err;
      // One comparison catches both disorder and repeats: object IDs ending 1, 3, 2 fail at the
      // third claim, and so do 1, 2, 2.
      if (i > 0 && c.object_id <= claims[i - 1].object_id) {
        return Nonconform("object registry %q claims are not sorted and unique", key);
      }
    }
  }
  return base::Error();
}

std::vector<std::string> ObjectRegistry::LookupCandidates(std::string_view name) const {
  std::vector<std::string> ids;
  // find is used because operator[] would insert an empty list for an unknown name, and this
  // method is const. An unknown name gives an empty result; otherwise the IDs come out in
  // ascending order.
  auto it = names.find(NormalizeObjectName(name));
  if (it == names.end()) return ids;
  for (const ObjectNameEntry& c : it->second) ids.push_back(c.object_id);
  return ids;
}

void ObjectRegistry::registerClaim(std::string_view key, std::string_view authored, std::string_view object_id,
                                   std::string_view origin) {
  // This may create the key, but the list does not stay empty: a new one has no match in the loop
  // and receives its first claim below.
  std::vector<ObjectNameEntry>& claims = names[std::string(key)];
  for (ObjectNameEntry& c : claims) {
    if (c.object_id != object_id) continue;
    // An authored claim is final, while an observed one takes the newer spelling and origin. If
    // "knife" was observed and "The Knife" is then authored, the latter replaces it, and a later
    // observed "KNIFE" changes nothing.
    if (c.origin != kOriginAuthored) {
      c.authored = std::string(authored);
      c.origin = std::string(origin);
    }
    return;
  }
  claims.push_back({std::string(object_id), std::string(authored), std::string(origin)});
  // The loop above has ruled out a second claim by the same object, so sorting is enough to
  // restore strictly ascending IDs.
  std::sort(claims.begin(), claims.end(),
            [](const ObjectNameEntry& a, const ObjectNameEntry& b) { return a.object_id < b.object_id; });
}

void ObjectRegistry::removeObject(std::string_view object_id) {
  for (auto it = names.begin(); it != names.end();) {
    std::vector<ObjectNameEntry>& claims = it->second;
    claims.erase(std::remove_if(claims.begin(), claims.end(),
                                [&](const ObjectNameEntry& c) { return c.object_id == object_id; }),
                 claims.end());
    // Erasing a map entry invalidates its iterator, so the loop goes on from the one that erase
    // returns. Keys left without claims must go, or the registry would no longer validate.
    it = claims.empty() ? names.erase(it) : std::next(it);
  }
}

// The map is keyed by name, so finding an object means walking the claims of each key until one
// matches.
bool ObjectRegistry::Claims(std::string_view object_id) const {
  for (const auto& [key, claims] : names) {
    for (const ObjectNameEntry& c : claims) {
      if (c.object_id == object_id) return true;
    }
  }
  return false;
}

}  // namespace tolq
