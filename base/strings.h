// Small text helpers shared across the system. Stateless and safe from
// several threads.
#ifndef BASE_STRINGS_H_
#define BASE_STRINGS_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Whether value equals one of values (a fixed word list, say).
bool OneOf(std::string_view value, std::span<const std::string_view> values);

// The parts joined with sep between each two of them ("" for no parts).
std::string Join(const std::vector<std::string>& parts, std::string_view sep);

// s with the ASCII letters A-Z lowered; every other byte kept.
std::string ToLowerASCII(std::string_view s);

}  // namespace base

#endif  // BASE_STRINGS_H_
