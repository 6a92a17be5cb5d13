/*
 * Decides whether a key fits a document kind, answering with an empty error or one that says what
 * was wrong. validateKey picks a rule from the registration and hands composite keys to
 * validateSegments, which takes its prefix lists as an argument, so a caller can also check just
 * the leading part of a key. Both test prefixes through HasAcceptedPrefix.
 */
#include "tolqprotocol/store/keys.h"

#include "base/format.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"

namespace tolq {

namespace {

// An empty list accepts nothing, so a position without prefixes refuses its segment.
bool HasAcceptedPrefix(std::string_view id, const std::vector<std::string>& prefixes) {
  for (const std::string& prefix : prefixes) {
    if (ValidateEntityID(id, prefix)) return true;
  }
  return false;
}

}  // namespace

base::Error validateKey(std::string_view key, const Registration& reg) {
  if (reg.key_rule != nullptr) return reg.key_rule(key);
  if (!reg.composite_prefixes.empty()) return validateSegments(reg.kind, key, reg.composite_prefixes);
  if (!reg.key_prefixes.empty()) {
    if (HasAcceptedPrefix(key, reg.key_prefixes)) return base::Error();
    return base::Errorf("%w: %q is not a valid %s key: want one of %v followed by a 26-character ULID",
                        ErrInvalidEntityID(), key, reg.kind, reg.key_prefixes);
  }
  if (key.empty()) return base::Error();
  return base::Errorf("%w: %s is a singleton and takes no key, got %q", ErrInvalidEntityID(), reg.kind, key);
}

base::Error validateSegments(std::string_view kind, std::string_view key,
                             const std::vector<std::vector<std::string>>& segments) {
  std::vector<std::string_view> parts;
  // Pushing before the end test keeps empty pieces: "" gives one part, "a/" gives "a" and "". The
  // parts are views into key.
  for (std::string_view rest = key;;) {
    const size_t slash = rest.find('/');
    parts.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // Equal counts let one index serve both lists below.
  if (parts.size() != segments.size()) {
    return base::Errorf("%w: %s requires a %d-segment key, got %q", ErrInvalidEntityID(), kind, segments.size(), key);
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!HasAcceptedPrefix(parts[i], segments[i])) {
      return base::Errorf(
          "%w: key segment %q is not a valid %s key segment: want one of %v followed by a 26-character ULID",
          ErrInvalidEntityID(), parts[i], kind, segments[i]);
    }
  }
  return base::Error();
}

}  // namespace tolq
