#include "base/strings.h"

namespace base {

bool OneOf(std::string_view value, std::span<const std::string_view> values) {
  for (std::string_view v : values) {
    if (v == value) return true;
  }
  return false;
}

}  // namespace base
