/*
 * Turns requests for the projects endpoints into calls on the project service, the package library
 * and an external tool, and turns their errors into a status and an error code. ProjectsHandler
 * builds the routing table, and its rows hand the request to the small functions above it. A
 * helper that refuses a request writes the answer itself and reports it by false or an empty
 * string, so the caller must return at once or a second answer would follow. The endpoints capture
 * the service and the registry as plain pointers, so both must outlive them.
 */
#include "zarnud/internal/routes/projects/projects_handler.h"

#include <string>
#include <vector>

#include "base/child.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/mkdirall.h"
#include "base/utf8.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/portability/package_archive.h"
#include "zarnud/internal/api/body.h"
#include "zarnud/internal/api/history_error.h"
#include "zarnud/internal/api/package_error.h"
#include "zarnud/internal/api/project_path.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/childenv/childenv.h"
#include "zarnud/internal/projects/path.h"
#include "zarnud/internal/query/runner.h"
#include "zarnud/internal/routes/projects/import_run.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

namespace {

// Body of both open and close, read by pathOf.
struct OpenRequest {
  std::string path;
  static const jsonx::RecordDesc& JsonFields() {
    // Built on the first call and never deleted, so the returned reference stays good until the
    // process ends, static destruction included. C++ runs the initialiser of a local static once
    // even when several threads arrive together.
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("path", &OpenRequest::path)});
    return *d;
  }
};

// Body of the export. The project path need only be non-empty, while the target must be absolute.
struct ExportRequest {
  std::string project_path;
  std::string target_path;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("project_path", &ExportRequest::project_path),
                                                  jsonx::Field("target_path", &ExportRequest::target_path)});
    return *d;
  }
};

// Body of the archive import. As in the export, only the target has to be absolute.
struct ArchiveRequest {
  std::string archive_path;
  std::string target_path;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("archive_path", &ArchiveRequest::archive_path),
                                                  jsonx::Field("target_path", &ArchiveRequest::target_path)});
    return *d;
  }
};

// Starting options for both body readers. They come back by value, so the refuse handler a reader
// sets touches only its own copy.
BodyOptions firstValue() {
  BodyOptions o;
  o.first_value = true;
  return o;
}

// The body's "path", or "" once 400 "path is required" (or the NUL
// refusal) is written.
std::string pathOf(server::ResponseWriter& w, const server::Request& r) {
  OpenRequest req;
  BodyOptions options = firstValue();
  // A body that cannot be decoded gets the same answer as a missing path: posting "x" also yields
  // "path is required".
  options.refuse = InvalidBody("path is required");
  if (!DecodeRequest(w, r, &req, options)) return "";
  // The trimming serves this test only. A path of three blanks is refused, but " /a" goes on with
  // its leading blank.
  if (base::TrimWhiteSpace(req.path).empty()) {
    server::WriteError(w, 400, "INVALID_REQUEST", "path is required");
    return "";
  }
  // On false AcceptProjectPath has written the refusal, so "" keeps its one meaning for the
  // callers: already answered.
  return AcceptProjectPath(w, req.path) ? req.path : "";
}

// Reads a POST body for the export and the archive import; false once the
// refusal is written.
template <class T>
bool decodePost(server::ResponseWriter& w, const server::Request& r, T* out) {
  // Unlike pathOf, this reader passes the decoder's own message on, trimmed, behind "invalid JSON
  // body: ". Whether the decoded fields are usable is left to the caller.
  BodyOptions options = firstValue();
  options.refuse = [](server::ResponseWriter& w, const base::Error& err) {
    server::WriteError(w, 400, "INVALID_REQUEST",
                       "invalid JSON body: " + std::string(base::TrimWhiteSpace(err.message())));
  };
  return DecodeRequest(w, r, out, options);
}

void list(server::ResponseWriter& w, projects::Service* service, jobs::Registry* registry) {
  base::Result<std::vector<projectRow>> rows = listProjects(service, registry);
  if (!rows.ok()) {
    server::WriteError(w, 500, "INTERNAL_ERROR", rows.error().message());
    return;
  }
  base::Result<std::string> body = jsonx::Marshal(*rows);
  server::WriteJSON(w, 200, body.ok() ? *body : "[]");
}

// Opens the project and answers its row. The path in the row is the service's and may differ from
// the one sent, for example when that led through a symbolic link.
void open(server::ResponseWriter& w, server::Request& r, projects::Service* service) {
  std::string path = pathOf(w, r);
  if (path.empty()) return;
  base::Result<projects::Project> row = service->Open(r.ctx, path);
  if (!row.ok()) {
    // Asked first because it has answers of its own, such as the 409 for a package from a newer
    // generation or one open elsewhere. True means the answer is written; false leaves the choice
    // between 404 and 500 to the lines below.
    if (writePackageError(w, row.error())) return;
    if (base::Is(row.error(), projects::ErrNoProject())) {
      server::WriteError(w, 404, "PROJECT_NOT_FOUND", row.error().message());
    } else {
      server::WriteError(w, 500, "INTERNAL_ERROR", row.error().message());
    }
    return;
  }
  server::WriteEncoded(w, 200, jsonx::Marshal(*row));
}

void close(server::ResponseWriter& w, server::Request& r, projects::Service* service) {
  std::string path = pathOf(w, r);
  if (path.empty()) return;
  // An Error tests true when it holds a failure, so this branch is the failing one.
  if (base::Error err = service->Close(path)) {
    server::WriteError(w, base::Is(err, projects::ErrNoProject()) ? 404 : 500,
                       base::Is(err, projects::ErrNoProject()) ? "PROJECT_NOT_FOUND" : "INTERNAL_ERROR", err.message());
    return;
  }
  w.WriteHeader(204);
}

// Takes the path from the query, not from a body, and removes only the recents entry; the project
// folder stays on disk.
void forget(server::ResponseWriter& w, server::Request& r, projects::Service* service) {
  std::string path = r.Query("path");
  if (path.empty()) {
    server::WriteError(w, 400, "INVALID_REQUEST", "path query param is required");
    return;
  }
  if (!AcceptProjectPath(w, path)) return;
  // Cleaning brings the path to the form the entry is kept under: "/d/p.tolq/" removes the row of
  // "/d/p.tolq".
  if (base::Error err = service->Remove(base::filepath::Clean(path))) {
    server::WriteError(w, 500, "INTERNAL_ERROR", err.message());
    return;
  }
  w.WriteHeader(204);
}

void exportPackage(server::ResponseWriter& w, server::Request& r) {
  ExportRequest req;
  if (!decodePost(w, r, &req)) return;
  // An empty target is not absolute either, so this also catches a body without target_path.
  if (req.project_path.empty() || !base::filepath::IsAbs(req.target_path)) {
    server::WriteError(w, 400, "INVALID_REQUEST", "project_path and an absolute target_path are required");
    return;
  }
  if (!AcceptProjectPath(w, req.project_path) || !AcceptProjectPath(w, req.target_path)) return;
  // The tests run in order and stop at the first refusal, so one answer at most is written. The
  // target is examined before the export starts, and a last name too long for the file system ends
  // here with a 400.
  if (!RequirePackage(w, r, req.project_path) || !acceptTargetPath(w, req.target_path)) return;
  // True means the export failed and its answer is written; on success the helper writes nothing
  // and the handler goes on.
  if (writeHistoryError(w, tolq::ExportPackage(r.ctx, req.project_path, req.target_path))) return;
  // Marshalling the path alone gives a quoted and escaped JSON string, which can be set into the
  // object as it stands. If it fails, the error itself goes to WriteEncoded.
  base::Result<std::string> path = jsonx::Marshal(req.target_path);
  server::WriteEncoded(w, 200, path.ok() ? base::Result<std::string>(R"({"archive_path":)" + *path + "}") : path);
}

// The answer to a refused or failed import of an archive into target.
void writeArchiveImportError(server::ResponseWriter& w, const base::Error& err, const std::string& target) {
  // The cases are tried from top to bottom. The empty branch below needs no body, since one of its
  // two helpers has by then written the answer.
  if (base::Is(err, tolq::ErrAlreadyExists())) {
    server::WriteError(w, 409, "PROJECT_EXISTS", "something is already at " + target);
  } else if (refuseUnheldTarget(w, err) || writePackageError(w, err)) {
  } else if (base::Is(err, tolq::ErrNotConform())) {
    server::WriteError(w, 422, "INVALID_ARCHIVE", err.message());
  } else {
    server::WriteError(w, 500, "IMPORT_FAILED", err.message());
  }
}

// Checks the request, measures the target, makes the missing parents, waits for the target's turn
// and only then unpacks. From MkdirAll up to the end of ImportPackage, a failing exit must call
// RemoveMadeFolders before it returns, or empty parent folders stay behind.
void importArchive(server::ResponseWriter& w, server::Request& r, projects::Service* service) {
  ArchiveRequest req;
  if (!decodePost(w, r, &req)) return;
  if (req.archive_path.empty() || !base::filepath::IsAbs(req.target_path)) {
    server::WriteError(w, 400, "INVALID_REQUEST", "archive_path and an absolute target_path are required");
    return;
  }
  if (!AcceptProjectPath(w, req.archive_path) || !AcceptProjectPath(w, req.target_path)) return;
  // A target ending in "/" names the folder its last name does; the
  // package is placed there, beside its parent, under that name.
  std::string target = req.target_path;
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  // The target, its staging and the package's own files, as long as the
  // archive's manifest lists them, are measured before any folder is made.
  if (base::Error err = tolq::CheckArchiveImportTarget(req.archive_path, target)) {
    writeArchiveImportError(w, err, target);
    return;
  }
  // The parent folders this import makes go again when it fails: the
  // import itself leaves nothing of its own behind.
  std::vector<std::string> made;
  // With only "/d" present, a target "/d/imports/new/copy.tolq" needs "imports" and "new" made.
  // The list is cleared away on failure here too, because some folders may exist before a later
  // one fails.
  if (base::Error err = base::MkdirAll(base::filepath::DirAsWritten(target), 0755, &made)) {
    base::RemoveMadeFolders(made);
    server::WriteError(w, 500, "IMPORT_FAILED", err.message());
    return;
  }
  // The imports' and clones' turn for the target, from the existence test
  // until the package is in place: the final rename would land on the empty
  // folder an import into the same place has just made, and an import or a
  // clone waiting for this one then finds its package.
  TargetTurn turn(target);
  // The parents already exist by now, so a wait that ends in an error, for example through the
  // request's context, has to remove them.
  if (base::Error err = turn.Take(r.ctx)) {
    base::RemoveMadeFolders(made);
    server::WriteError(w, 500, "IMPORT_FAILED", err.message());
    return;
  }
  // Only what lstat finds is already there; a target it cannot examine
  // (a name too long) is a failure of its own, not a taken target.
  if (base::Result<bool> taken = somethingAt(target); !taken.ok()) {
    base::RemoveMadeFolders(made);
    server::WriteError(w, 500, "IMPORT_FAILED", taken.error().message());
    return;
  }
  if (base::Error err = tolq::ImportPackage(r.ctx, req.archive_path, target)) {
    base::RemoveMadeFolders(made);
    writeArchiveImportError(w, err, target);
    return;
  }
  // Only the path is known here; writeImported gets the service along with the row and writes the
  // 201.
  projects::Project row;
  row.Path = target;
  writeImported(w, r, service, row);
}

}  // namespace

// The imports are read from the registry at each call, so a placeholder vanishes once its job is
// no longer in flight. If the service fails, its error is returned and no placeholders are listed
// either.
base::Result<std::vector<projectRow>> listProjects(projects::Service* service, const jobs::Registry* registry) {
  base::Result<std::vector<projects::Project>> rows = service->List();
  if (!rows.ok()) return rows.error();
  return withInFlightImports(*rows, registry->List());
}

// Matches the rest of the path after the prefix; with trailing_slash set, "/open/" reaches the
// same row as "/open". A known rest with the wrong method gets a 405 carrying the row's hint text,
// while an unknown rest gets a 404 whatever the method.
Endpoint ProjectsHandler(projects::Service* service, jobs::Registry* registry) {
  SubRoutes table;
  table.prefix = "/api/projects";
  table.trailing_slash = true;
  table.rows = {
      {"", Methods({"GET"},
                   "use GET. zarnud never deletes a project: remove it from recents with DELETE "
                   "/api/projects/recents?path=",
                   [service, registry](server::ResponseWriter& w, server::Request&) { list(w, service, registry); })},
      {"/open", Methods({"POST"}, "use POST",
                        [service](server::ResponseWriter& w, server::Request& r) { open(w, r, service); })},
      {"/close", Methods({"POST"}, "use POST",
                         [service](server::ResponseWriter& w, server::Request& r) { close(w, r, service); })},
      {"/export", Methods({"POST"}, "use POST", exportPackage)},
      {"/recents", Methods({"DELETE"}, "use DELETE",
                           [service](server::ResponseWriter& w, server::Request& r) { forget(w, r, service); })},
      {"/import-archive",
       Methods({"POST"}, "use POST",
               [service](server::ResponseWriter& w, server::Request& r) { importArchive(w, r, service); })},
  };
  table.otherwise = AnyMethod([](server::ResponseWriter& w, server::Request& r) {
    server::WriteError(w, 404, "NOT_FOUND", "no route for " + r.path);
  });
  return Below(std::move(table));
}

Endpoint MigrationStatusHandler() {
  return Methods({"GET"}, "use GET", [](server::ResponseWriter& w, server::Request& r) {
    std::string path = requireProjectPath(w, r);
    if (path.empty()) return;
    server::WriteJSON(
        w, 200,
        std::string(R"({"needs_migration":)") + (projects::CheckMigrationNeeded(path) ? "true" : "false") + "}");
  });
}

// Runs the tool within the request and answers when it has ended. The tool's name is moved into
// the handler, which therefore owns it.
Endpoint MigrationHandler(std::string tool, projects::Service* service) {
  return Methods({"POST"}, "use POST",
                 [tool = std::move(tool), service](server::ResponseWriter& w, server::Request& r) {
                   std::string path = requireProjectPath(w, r);
                   if (path.empty()) return;
                   // The path becomes a bare argument of the tool, so one like "-x" would be read
                   // as a flag. It is refused before the environment is fetched or a child
                   // started.
                   if (base::Error err = query::CheckPositional(path)) {
                     server::WriteError(w, 500, "MIGRATION_FAILED", err.message());
                     return;
                   }
                   // Neither this call nor the child gets the request's context, so its
                   // cancellation does not reach a migration under way.
                   base::Result<std::vector<std::string>> env = childenv::Env(base::Background());
                   if (!env.ok()) {
                     server::WriteError(w, 503, "CUSTODY_UNAVAILABLE", env.error().message());
                     return;
                   }
                   base::ChildSpec spec;
                   spec.argv = {tool, "parser", "migrate", "--json", path};
                   spec.env = *env;
                   // Fills run.err, from which the failure message below is taken.
                   spec.keep_stderr = true;
                   base::ChildRun run;
                   if (base::Error err = base::RunChild(base::Background(), spec, &run)) {
                     // What the tool printed explains more than its exit status, so it is
                     // preferred. With nothing on standard error the run's own error is used, such
                     // as "exit status 2".
                     std::string stderr_text(base::TrimWhiteSpace(run.err));
                     server::WriteError(w, 500, "MIGRATION_FAILED", stderr_text.empty() ? err.message() : stderr_text);
                     return;
                   }
                   // The migration changed the project behind the service's back, so the cached
                   // list has to go before the answer is sent; the next list is then read afresh.
                   service->InvalidateCache();
                   server::WriteJSONRaw(w, 200, run.out);
                 });
}

}  // namespace zarnud::api
