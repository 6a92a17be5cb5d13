#include "zarnud/internal/api/project_path.h"

#include "zarnud/internal/projects/path.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

bool AcceptProjectPath(server::ResponseWriter& w, const std::string& path) {
  if (path.find('\0') == std::string::npos) return true;
  server::WriteError(w, 400, "INVALID_REQUEST", kProjectPathNUL);
  return false;
}

std::optional<std::string> QueryProjectPath(server::ResponseWriter& w, const server::Request& r) {
  std::string path = r.Query("projectPath");
  if (path.empty()) path = r.Query("project_path");
  if (!AcceptProjectPath(w, path)) return std::nullopt;
  return path;
}

bool RequirePackage(server::ResponseWriter& w, const std::string& path) {
  base::Error err = projects::Validate(path);
  if (err) server::WriteError(w, 404, "NOT_FOUND", err.message());
  return !err;
}

std::string requireProjectPath(server::ResponseWriter& w, const server::Request& r) {
  std::optional<std::string> path = QueryProjectPath(w, r);
  if (!path) return "";
  if (path->empty()) {
    server::WriteError(w, 400, "INVALID_REQUEST", "projectPath (or project_path) query param is required");
    return "";
  }
  return RequirePackage(w, *path) ? *path : "";
}

}  // namespace zarnud::api
