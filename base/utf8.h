// UTF-8 checks used wherever outside text enters the system. Stateless and
// safe from several threads.
#ifndef BASE_UTF8_H_
#define BASE_UTF8_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// Whether s is well-formed UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF).
bool ValidUTF8(std::string_view s);

// The number of code points in s; each byte of an ill-formed sequence counts
// as one.
size_t CountRunes(std::string_view s);

// Decodes the code point at the start of s into *rune and returns its length
// in bytes; an ill-formed or empty start gives U+FFFD and length 1 (0 for an
// empty s).
size_t DecodeRune(std::string_view s, char32_t* rune);

// Decodes the code point that ends s into *rune and returns its length in
// bytes; an ill-formed or empty end gives U+FFFD and length 1 (0 for an
// empty s).
size_t DecodeLastRune(std::string_view s, char32_t* rune);

// Whether rune has Unicode's White_Space property: U+0009..U+000D, U+0020,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and
// U+3000.
bool IsWhiteSpace(char32_t rune);

// s without leading and trailing White_Space; an ill-formed byte is not
// white space.
std::string_view TrimWhiteSpace(std::string_view s);

// Appends the UTF-8 encoding of rune (U+FFFD for a surrogate or a value above
// U+10FFFF).
void AppendRune(std::string& out, char32_t rune);

}  // namespace base

#endif  // BASE_UTF8_H_
