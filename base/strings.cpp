#include "base/strings.h"

namespace base {

bool OneOf(std::string_view value, std::span<const std::string_view> values) {
  for (std::string_view v : values) {
    if (v == value) return true;
  }
  return false;
}

std::string_view TrimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace base
