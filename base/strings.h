// Small text helpers shared across the system. Stateless and safe from
// several threads.
#ifndef BASE_STRINGS_H_
#define BASE_STRINGS_H_

#include <span>
#include <string_view>

namespace base {

// Whether value equals one of values (a fixed word list, say).
bool OneOf(std::string_view value, std::span<const std::string_view> values);

// s without the ASCII white space (space, \t, \n, \v, \f, \r) at both ends.
std::string_view TrimSpace(std::string_view s);

}  // namespace base

#endif  // BASE_STRINGS_H_
