// The parts of a request path that name what a route serves.
#ifndef ZARNUD_INTERNAL_API_PATH_H_
#define ZARNUD_INTERNAL_API_PATH_H_

#include <string>

namespace zarnud::api {

// path without prefix, trimmed of "/" at both ends.
std::string RestOf(const std::string& path, const std::string& prefix);

// The provider id between prefix and suffix: "" unless path starts with
// prefix; the rest without suffix (when it ends so), trimmed of "/" at both
// ends; "" again when that is empty or still holds a "/".
//
//   ExtractProviderID("/api/providers/openai/test", "/api/providers/", "/test")  // "openai"
std::string ExtractProviderID(const std::string& path, const std::string& prefix, const std::string& suffix);

// The text after prefix up to, not including, the next "/"; "" unless path
// starts with prefix.
//
//   ExtractPathSegment("/api/auth/login/openai/x", "/api/auth/login/")  // "openai"
std::string ExtractPathSegment(const std::string& path, const std::string& prefix);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_API_PATH_H_
