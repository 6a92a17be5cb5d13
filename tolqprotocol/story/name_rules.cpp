/*
 * Holds the name rules of each registry kind and applies them in two places: to entries already in
 * a registry and to a name about to be added. Both paths share the origin check and the kind's
 * normaliser, but run them in opposite order.
 */
#include "tolqprotocol/story/name_rules.h"

#include "base/format.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/story/names.h"

namespace tolq {

namespace {

bool Allows(const nameRules& rules, std::string_view origin) {
  for (std::string_view o : rules.origins) {
    if (o == origin) return true;
  }
  return false;
}

}  // namespace

std::string nameRules::originSet() const {
  std::string out;
  for (size_t i = 0; i < origins.size(); ++i) {
    if (i > 0) out += " or ";
    out += base::Quote(origins[i]);
  }
  return out;
}

const nameRules& characterNameRules() {
  // The order of the origins is the order in which messages list them.
  static const auto* rules =
      new nameRules{"character", &NormalizeName, {kOriginParsed, kOriginObserved, kOriginAuthored, kOriginIntroduced}};
  return *rules;
}

const nameRules& locationNameRules() {
  static const auto* rules =
      new nameRules{"location", &NormalizeName, {kOriginParsed, kOriginObserved, kOriginAuthored}};
  return *rules;
}

base::Error validateNameEntry(const nameRules& rules, std::string_view key, std::string_view authored,
                              std::string_view origin) {
  // Checked first, because an empty form normalises to "" and would otherwise be reported as a key
  // mismatch.
  if (authored.empty()) return Nonconform("%s registry %q has no authored form", rules.kind, key);
  std::string normalized = rules.normalize(authored);
  // Lookup searches by normalised name, so an entry under "jon" for "John" would never be found by
  // its own name.
  if (normalized != key) {
    return Nonconform(
        "%s registry key %q is not the normalisation of %q (which normalises to %q); it could never be "
        "looked up",
        rules.kind, key, authored, normalized);
  }
  if (!Allows(rules, origin)) {
    return Nonconform("%s registry %q has origin %q; want %s", rules.kind, key, origin, rules.originSet());
  }
  return base::Error();
}

base::Result<std::string> registrableKey(const nameRules& rules, std::string_view name, std::string_view origin) {
  if (!Allows(rules, origin)) {
    return base::Errorf("tolq: %w: %s registry origin %q; want %s", ErrNotConform(), rules.kind, origin,
                        rules.originSet());
  }
  // For "JOHN (V.O.)" this is "john"; a name of white space only gives "", which is refused.
  std::string key = rules.normalize(name);
  if (key.empty()) {
    return base::Errorf("tolq: %w: %q normalises to nothing and could never be looked up", ErrNotConform(), name);
  }
  return key;
}

}  // namespace tolq
