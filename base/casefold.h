// Unicode simple case folding (the C and S mappings of Unicode 15.0): one
// code point to one code point, so "ß" stays "ß" and never equals "ss", while
// the Kelvin sign, "k" and "K" all fold to "k". Stateless and safe from
// several threads.
//
//   if (base::EqualFold(alias, name)) { /* same name but for letter case */ }
#ifndef BASE_CASEFOLD_H_
#define BASE_CASEFOLD_H_

#include <string>
#include <string_view>

namespace base {

// The simple case folding of rune; rune itself when it has none.
char32_t SimpleFold(char32_t rune);

// s with every code point replaced by its simple case folding; ill-formed
// bytes are kept as they are.
std::string FoldCase(std::string_view s);

// Whether a and b are equal after simple case folding of each code point.
// An ill-formed byte equals only the same byte.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace base

#endif  // BASE_CASEFOLD_H_
