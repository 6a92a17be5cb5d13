/*
 * Pure functions on byte strings: lookup by exact comparison, joining, and lowering of ASCII
 * capitals alone.
 */
#include "base/strings.h"

namespace base {

bool OneOf(std::string_view value, std::span<const std::string_view> values) {
  for (std::string_view v : values) {
    if (v == value) return true;
  }
  return false;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(sep);
    out += parts[i];
  }
  return out;
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Each byte of a multi-byte UTF-8 character lies above 'Z', so such text passes unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace base
