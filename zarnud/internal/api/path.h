// The part of a request path below a route's prefix.
#ifndef ZARNUD_INTERNAL_API_PATH_H_
#define ZARNUD_INTERNAL_API_PATH_H_

#include <string>

namespace zarnud::api {

// path without prefix, trimmed of "/" at both ends.
std::string RestOf(const std::string& path, const std::string& prefix);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_API_PATH_H_
