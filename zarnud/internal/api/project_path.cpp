#include "zarnud/internal/api/project_path.h"

#include "tolqprotocol/lock/writer_wait.h"
#include "tolqprotocol/store/storyroot.h"
#include "zarnud/internal/projects/path.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

namespace {

// False once the endpoints' answer to JudgeProjectPath's refusal is
// written.
bool answered(server::ResponseWriter& w, const base::Error& err) {
  if (!err) return true;
  if (base::Is(err, ErrProjectPathNUL())) {
    server::WriteError(w, 400, "INVALID_REQUEST", err.message());
  } else {
    server::WriteError(w, 404, "NOT_FOUND", err.message());
  }
  return false;
}

}  // namespace

const base::Error& ErrProjectPathNUL() {
  static const base::Error* err = new base::Error(base::Error::New(kProjectPathNUL));
  return *err;
}

base::Error JudgeProjectPath(const base::Context& ctx, const std::string& path, PathUse use) {
  if (path.find('\0') != std::string::npos) return ErrProjectPathNUL();
  if (use == PathUse::kName) return {};
  base::Error refusal = projects::Validate(path);
  if (!refusal) return {};
  // A writer holding the package's lock may be between removing a file and
  // writing it anew (Git replaces info.json so): once no writer holds the
  // lock, the package is whole again. A folder without a lock file is
  // answered at once, and nothing is made in it. The lock is the one of
  // the folder the file system reaches, as the writer's is.
  base::Result<bool> waited = tolq::WaitOutStoryLockWriters(ctx, tolq::settledStoryPackageRoot(path));
  if (!waited.ok() || !*waited) return refusal;
  return projects::Validate(path);
}

bool AcceptProjectPath(server::ResponseWriter& w, const std::string& path) {
  return answered(w, JudgeProjectPath(base::Background(), path, PathUse::kName));
}

bool RequirePackage(server::ResponseWriter& w, const server::Request& r, const std::string& path) {
  return answered(w, JudgeProjectPath(r.ctx, path, PathUse::kPackage));
}

std::optional<std::string> QueryProjectPath(server::ResponseWriter& w, const server::Request& r) {
  std::string path = r.Query("projectPath");
  if (path.empty()) path = r.Query("project_path");
  if (!AcceptProjectPath(w, path)) return std::nullopt;
  return path;
}

std::string requireProjectPath(server::ResponseWriter& w, const server::Request& r) {
  std::optional<std::string> path = QueryProjectPath(w, r);
  if (!path) return "";
  if (path->empty()) {
    server::WriteError(w, 400, "INVALID_REQUEST", "projectPath (or project_path) query param is required");
    return "";
  }
  return RequirePackage(w, r, *path) ? *path : "";
}

}  // namespace zarnud::api
