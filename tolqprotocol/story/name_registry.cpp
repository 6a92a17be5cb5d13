/*
 * Resolves names to identifiers and validates entries for the character and location registries.
 * Two templates hold the shared logic, and each registry passes them a pointer to its entry's
 * identifier member; validation also takes an identifier prefix and the name rules of its kind.
 */
#include "tolqprotocol/story/name_registry.h"

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/story/names.h"

namespace tolq {

namespace {

// Normalises the name before the search, so "John (O.S.)" finds the entry under "john". A miss
// gives an empty string and false.
template <class Entry>
std::pair<std::string, bool> LookupIn(const std::map<std::string, Entry>& names, std::string_view name,
                                      std::string Entry::*id) {
  auto it = names.find(NormalizeName(name));
  if (it == names.end()) return {std::string(), false};
  return {it->second.*id, true};
}

// Stops at the first bad entry. The map iterates in key order, so the same registry always reports
// the same entry. The identifier is checked before the name rules, so an entry with both faults
// reports its identifier.
template <class Entry>
base::Error ValidateNames(const std::map<std::string, Entry>& names, std::string Entry::*id, std::string_view prefix,
                          const nameRules& rules) {
  for (const auto& [key, entry] : names) {
    if (!ValidateEntityID(entry.*id, prefix)) {
      return Nonconform("%s registry %q resolves to %q, which is not a %s ULID", rules.kind, key, entry.*id, prefix);
    }
    if (base::Error err = validateNameEntry(rules, key, entry.authored, entry.origin)) return err;
  }
  return base::Error();
}

}  // namespace

const jsonx::RecordDesc& CharacterNameEntry::JsonFields() {
  // Built on the first call and never deleted, so the returned reference stays valid even during
  // static destruction. The field order is the order of the members in the written JSON.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("characterId", &CharacterNameEntry::character_id),
      jsonx::Field("authored", &CharacterNameEntry::authored),
      jsonx::Field("origin", &CharacterNameEntry::origin),
  });
  return *d;
}

const jsonx::RecordDesc& LocationNameEntry::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("locationId", &LocationNameEntry::location_id),
      jsonx::Field("authored", &LocationNameEntry::authored),
      jsonx::Field("origin", &LocationNameEntry::origin),
  });
  return *d;
}

const jsonx::RecordDesc& CharacterRegistry::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({jsonx::Field("names", &CharacterRegistry::names)});
  return *d;
}

std::pair<std::string, bool> CharacterRegistry::Lookup(std::string_view name) const {
  return LookupIn(names, name, &CharacterNameEntry::character_id);
}

base::Error CharacterRegistry::Validate() const {
  return ValidateNames(names, &CharacterNameEntry::character_id, "character_", characterNameRules());
}

const jsonx::RecordDesc& LocationRegistry::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({jsonx::Field("names", &LocationRegistry::names)});
  return *d;
}

std::pair<std::string, bool> LocationRegistry::Lookup(std::string_view name) const {
  return LookupIn(names, name, &LocationNameEntry::location_id);
}

base::Error LocationRegistry::Validate() const {
  return ValidateNames(names, &LocationNameEntry::location_id, "location_", locationNameRules());
}

}  // namespace tolq
