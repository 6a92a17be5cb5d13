// Key checks of the document kinds: whether a key addresses a document of a
// kind under its registration's key form. Every refusal wraps
// tolq::ErrInvalidEntityID(), except a key rule's, whose errors are its own.
// Stateless and safe from several threads.
//
//   validateKey("scene_01ARYZ6S41TSV4RRFFQ69G5FAV", reg);   // no error for "story/scene"
//   validateKey("x", media_reg);
//       // "tolq: invalid entity ID: media is a singleton and takes no key, got \"x\""
#ifndef TOLQPROTOCOL_STORE_KEYS_H_
#define TOLQPROTOCOL_STORE_KEYS_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tolqprotocol/store/registry.h"

namespace tolq {

// The first rule that applies decides: the key rule; else the composite
// segments (validateSegments); else one of the key prefixes followed by a
// 26-character ULID; else (a singleton) only the empty key.
base::Error validateKey(std::string_view key, const Registration& reg);

// The key split at every "/" must have one segment per prefix list, each one
// of its list's prefixes followed by a 26-character ULID.
base::Error validateSegments(std::string_view kind, std::string_view key,
                             const std::vector<std::vector<std::string>>& segments);

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORE_KEYS_H_
