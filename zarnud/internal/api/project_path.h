// The project path of a request, read one way by every project endpoint:
// from the query ("projectPath", else "project_path") or from a body
// member, refusing a path that holds a NUL byte (a file call would stop at
// it and open another path) with 400 "INVALID_REQUEST". Stateless; safe
// from any thread.
//
//   std::string path = requireProjectPath(w, r);
//   if (path.empty()) return;  // the answer is written
#ifndef ZARNUD_INTERNAL_API_PROJECT_PATH_H_
#define ZARNUD_INTERNAL_API_PROJECT_PATH_H_

#include <optional>
#include <string>

#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// The refusal of a path with a NUL byte.
inline constexpr char kProjectPathNUL[] = "project path must not contain a NUL byte";

// The first value of the query parameter "projectPath" when it is not
// empty, else the first of "project_path", "" when neither; not trimmed,
// cleaned or checked. A path holding a NUL byte answers 400
// "INVALID_REQUEST" and gives none.
std::optional<std::string> QueryProjectPath(server::ResponseWriter& w, const server::Request& r);

// The query's project path when it names a project folder, as given (not
// made canonical); "" once an answer is written: 400 "INVALID_REQUEST"
// "projectPath (or project_path) query param is required", the NUL
// refusal, or 404 "NOT_FOUND" with the folder check's message.
std::string requireProjectPath(server::ResponseWriter& w, const server::Request& r);

// Whether a project path taken from a body may be used: false once the
// NUL refusal is written.
bool AcceptProjectPath(server::ResponseWriter& w, const std::string& path);

// Whether path names a story package (the folder check of
// requireProjectPath); false once 404 "NOT_FOUND" with the check's message
// is written. A route that reads or changes a package's data asks it before
// anything takes the package's lock, which would otherwise leave
// "history/story-transaction.lock" in any folder it was given.
bool RequirePackage(server::ResponseWriter& w, const std::string& path);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_API_PROJECT_PATH_H_
