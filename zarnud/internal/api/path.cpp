#include "zarnud/internal/api/path.h"

namespace zarnud::api {

std::string RestOf(const std::string& path, const std::string& prefix) {
  std::string rest = path.starts_with(prefix) ? path.substr(prefix.size()) : path;
  while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  return rest;
}

}  // namespace zarnud::api
