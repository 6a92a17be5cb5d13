// Normalised names: the registry key of a character or location name, and
// the steps it is made of. Two names that a writer would take for the same
// name ("JOHN (V.O.)", "John", "  john  ") give the same key, so a name can be
// looked up however it was written. Everything here is pure and safe from
// several threads.
//
//   tolq::NormalizeName("JOHN (V.O.) (CONT'D)");  // "john"
//   tolq::NormalizeName("Straße");                // "straße": ß has no simple lower case change
//   tolq::NormalizeName("İstanbul");              // "istanbul": U+0130 lowers to a plain "i"
#ifndef TOLQPROTOCOL_STORY_NAMES_H_
#define TOLQPROTOCOL_STORY_NAMES_H_

#include <string>
#include <string_view>

namespace tolq {

// Unicode Normalization Form C of s. Each byte of an ill-formed UTF-8
// sequence becomes U+FFFD, so the result is always well-formed.
std::string NFC(std::string_view s);

// The fold both name normalisers share: NFC, then every code point mapped to
// its simple Unicode lower case (no locale rules, no special casing: "ß"
// stays "ß", "İ" becomes "i").
std::string canonicalFold(std::string_view s);

// The registry key of a character or location name: the name trimmed of
// White_Space; trailing parenthesised suffixes cut off again and again (a "("
// at the very start never counts, and the text must end with ")"), trimming
// after each cut; then NFC of canonicalFold of what is left. A name of white
// space only gives "".
std::string NormalizeName(std::string_view name);

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORY_NAMES_H_
