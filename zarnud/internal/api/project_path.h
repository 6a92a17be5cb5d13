// The project path of a request, and the one judgment of a project path
// that every route asks before it uses one (JudgeProjectPath): a path
// holding a NUL byte is refused, and a route that reads or changes a story
// package is refused a folder that is none, before anything takes the
// package's lock. A package that a restore or a commit is rewriting under
// its exclusive story lock can look like no package for a moment (a file
// it replaces is briefly absent), so a folder that fails the check while
// it has a story lock file is looked at again once that lock is free; the
// wait opens the existing lock file read-only and takes no hold that
// outlives it, so it creates nothing. Each route answers the refusal in
// its own words; the endpoints' answers are written here. Stateless; safe
// from any thread.
//
//   std::string path = requireProjectPath(w, r);
//   if (path.empty()) return;  // the answer is written
#ifndef ZARNUD_INTERNAL_API_PROJECT_PATH_H_
#define ZARNUD_INTERNAL_API_PROJECT_PATH_H_

#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// The refusal of a path with a NUL byte.
inline constexpr char kProjectPathNUL[] = "project path must not contain a NUL byte";

// A project path holding a NUL byte, whose text is kProjectPathNUL: a file
// call would stop at the NUL and open another path.
const base::Error& ErrProjectPathNUL();

// What a route does with a project path.
enum class PathUse {
  // Names a folder that need not be a package (yet): an import's target, a
  // job's project, a folder the route judges itself.
  kName,
  // Reads or changes a story package's data.
  kPackage,
};

// Why a route may not use path as use says: ErrProjectPathNUL() when it
// holds a NUL byte; for PathUse::kPackage, a folder that is no story
// package (the folder the file system reaches through path, never its
// text cleaned: a ".." after a link leads up from the link's target), in
// the folder check's words (projects::Validate: "missing
// info.json or manifest.json in <path>", "missing story/ directory in
// <path>"). None when the route may go on. Asked before anything opens the
// package: reading or changing one takes its story lock, which would
// leave "history/story-transaction.lock" in any folder it was given.
// A folder that fails the check but has "history/story-transaction.lock"
// is checked again once no exclusive hold of that lock remains
// (tolq::WaitOutStoryLockWriters), and judged by the second check; one
// without it is refused at once. The wait ends with ctx (and with what
// its waits end with); the first refusal stands then, as it does when the
// lock file cannot be read.
base::Error JudgeProjectPath(const base::Context& ctx, const std::string& path, PathUse use = PathUse::kPackage);

// The first value of the query parameter "projectPath" when it is not
// empty, else the first of "project_path", "" when neither; not trimmed,
// cleaned or checked. A path holding a NUL byte answers as
// AcceptProjectPath does and gives none.
std::optional<std::string> QueryProjectPath(server::ResponseWriter& w, const server::Request& r);

// The query's project path when it names a story package, as given (not
// made canonical); "" once an answer is written: 400 "INVALID_REQUEST"
// "projectPath (or project_path) query param is required", or
// RequirePackage's refusal. A wait for the package's writers ends with
// r.ctx.
std::string requireProjectPath(server::ResponseWriter& w, const server::Request& r);

// Whether a project path may name a folder (JudgeProjectPath with
// PathUse::kName): false once 400 "INVALID_REQUEST" kProjectPathNUL is
// written.
bool AcceptProjectPath(server::ResponseWriter& w, const std::string& path);

// Whether path names a story package (JudgeProjectPath on r.ctx with
// PathUse::kPackage): false once AcceptProjectPath's refusal or 404
// "NOT_FOUND" with the folder check's words is written.
bool RequirePackage(server::ResponseWriter& w, const server::Request& r, const std::string& path);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_API_PROJECT_PATH_H_
