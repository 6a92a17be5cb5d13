/*
 * Answers the POST requests under "/api/import/", choosing the work by the rest of the path, and
 * offers upload and clone as endpoints of their own too. Start and upload run the tool on a file
 * through runImport, clone fetches a repository, and the remaining ones answer questions about a
 * title or a file. The importing handlers share one order: decode the body, refuse NUL bytes,
 * check the required fields, settle title and target, have the target accepted, and only then
 * touch the disk. A step that fails has its answer written at once and the handler returns, so a
 * request gets one answer. Successful imports meet again in writeImported.
 */
#include "zarnud/internal/routes/projects/import_routes.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/mkdirall.h"
#include "base/path_fits.h"
#include "base/syserror.h"
#include "base/utf8.h"
#include "tolqprotocol/git/remote_url.h"
#include "tolqprotocol/portability/package_history.h"
#include "tolqprotocol/portability/remote.h"
#include "zarnud/internal/api/body.h"
#include "zarnud/internal/api/package_error.h"
#include "zarnud/internal/api/package_turn.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/logging/daemon_log.h"
#include "zarnud/internal/projects/path.h"
#include "zarnud/internal/routes/projects/import_run.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

namespace {

// The file travels inside the JSON body as base64. Fields the body leaves out keep the defaults
// given here, so nothing is overwritten and no history is begun unless asked for.
struct UploadRequest {
  std::string file_name;
  std::string file_content_base64;
  std::string title;
  bool overwrite = false;
  bool init_git = false;
  std::string target_path;
  static const jsonx::RecordDesc& JsonFields() {
    // Built once, on first use, and never deleted, so the reference stays valid until the process
    // ends, even while other statics are being destroyed. The other records below do the same.
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("file_name", &UploadRequest::file_name),
        jsonx::Field("file_content_base64", &UploadRequest::file_content_base64),
        jsonx::Field("title", &UploadRequest::title),
        jsonx::Field("overwrite", &UploadRequest::overwrite),
        jsonx::Field("init_git", &UploadRequest::init_git),
        jsonx::Field("target_path", &UploadRequest::target_path),
    });
    return *d;
  }
};

struct CloneRequest {
  std::string repo_url;
  std::string title;
  std::string target_path;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("repo_url", &CloneRequest::repo_url),
        jsonx::Field("title", &CloneRequest::title),
        jsonx::Field("target_path", &CloneRequest::target_path),
    });
    return *d;
  }
};

struct TitleRequest {
  std::string title;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("title", &TitleRequest::title)});
    return *d;
  }
};

struct FileRequest {
  std::string file_path;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("file_path", &FileRequest::file_path)});
    return *d;
  }
};

// The suggested names are left out of the JSON when there are none, so a title without a collision
// gets just the first two fields.
struct CollisionAnswer {
  bool collision = false;
  std::string target_path;
  std::vector<std::string> suggested_names;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("collision", &CollisionAnswer::collision),
        jsonx::Field("target_path", &CollisionAnswer::target_path),
        jsonx::Field("suggested_names", &CollisionAnswer::suggested_names, jsonx::kOmitEmpty),
    });
    return *d;
  }
};

// The clone's 409 answer. Here "error" is a plain text, unlike the object with code and message
// that WriteError sends, so a client must tell the two apart.
struct ExistsAnswer {
  std::string error;
  std::string existing_path;
  std::vector<std::string> suggested_names;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("error", &ExistsAnswer::error),
        jsonx::Field("existing_path", &ExistsAnswer::existing_path),
        jsonx::Field("suggested_names", &ExistsAnswer::suggested_names),
    });
    return *d;
  }
};

// Name and extension are filled in even for a file that is refused; the size stays 0 when the file
// cannot be examined.
struct ValidateAnswer {
  bool valid = false;
  jsonx::RawValue error;  // a text, or null when valid
  std::string file_name;
  std::string file_ext;
  int64_t file_size = 0;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("valid", &ValidateAnswer::valid),
        jsonx::Field("error", &ValidateAnswer::error),
        jsonx::Field("file_name", &ValidateAnswer::file_name),
        jsonx::Field("file_ext", &ValidateAnswer::file_ext),
        jsonx::Field("file_size", &ValidateAnswer::file_size),
    });
    return *d;
  }
};

template <class T>
void writeRecord(server::ResponseWriter& w, int status, const T& value) {
  // Marshal's result is handed on whole, so a failed encoding is left to WriteEncoded and not
  // checked by the callers.
  server::WriteEncoded(w, status, jsonx::Marshal(value));
}

// Decodes the body; false once 400 "invalid JSON body" is written.
template <class T>
bool readRequest(server::ResponseWriter& w, const server::Request& r, T* out) {
  return DecodeRequest(w, r, out, {.first_value = true});
}

std::string lower(std::string s) {
  // The cast matters: tolower is undefined for negative values, which bytes of 0x80 and above
  // become where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Lower case and with the dot, so an extension must be lowered before it is looked up. The refusal
// text in importValidateFile repeats this list and has to change with it.
const std::set<std::string>& importExtensions() {
  static const auto* set = new std::set<std::string>{".fountain", ".fdx", ".sbx", ".pdf", ".txt", ".md"};
  return *set;
}

// Runs the import inside the request: the answer waits until runImport returns, and the request's
// context goes with it.
void importStart(server::ResponseWriter& w, server::Request& r, const std::string& tool, projects::Service* service) {
  importStartRequest req;
  if (!readRequest(w, r, &req)) return;
  if (!RefuseNUL(w, {{"file_path", req.file_path}, {"title", req.title}, {"target_path", req.target_path}})) {
    return;
  }
  if (req.file_path.empty()) {
    server::WriteError(w, 400, "INVALID_REQUEST", "file_path is required");
    return;
  }
  std::string title = req.title.empty() ? titleFromFileName(req.file_path) : req.title;
  const std::string target = importTarget(req.target_path, title);
  if (!acceptImportTarget(w, target)) return;
  base::Result<projects::Project> row = runImport(r.ctx, tool, req.file_path, target, req.overwrite);
  if (!row.ok()) {
    writeImportError(w, row.error());
    return;
  }
  writeImported(w, r, service, *row);
}

// A folder of its own in the system's temporary folder, removed with what
// it holds when the object goes.
class UploadFolder {
 public:
  // Call once, before path(). The member is set only after the folder exists, so an object whose
  // Make failed removes nothing.
  base::Error Make() {
    const char* tmp = std::getenv("TMPDIR");
    // An unset and an empty TMPDIR both mean "/tmp". The result is then made absolute, so that the
    // file's path does not depend on the working directory.
    std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    base::Result<std::string> abs = projects::absolutePath(base);
    if (!abs.ok()) return abs.error();
    std::string pattern = base::filepath::Join({*abs, "zarnud-upload-XXXXXX"});
    // Replaces the six X in the string itself, hence the writable data(); afterwards pattern holds
    // the real name.
    if (mkdtemp(pattern.data()) == nullptr) return base::SysError("mkdtemp", pattern, errno);
    path_ = pattern;
    return {};
  }
  ~UploadFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    // The form with an error code does not throw, which a destructor must not do; a folder that
    // cannot be removed is left behind silently.
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

base::Error writeUploaded(const std::string& path, const std::string& bytes) {
  base::FileSystem& fs = base::Fs();
  base::Result<base::File> f = fs.Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!f.ok()) return f.error();
  // The file is closed even when writing failed, and the first error wins. A failure of Close
  // alone counts too, since some file systems report a failed write only then.
  base::Error err = fs.WriteAll(*f, bytes);
  base::Error closed = fs.Close(*f);
  return err ? err : closed;
}

// Writes the decoded bytes to a file of their own and then imports it as importStart does a named
// one. The folder is a local, so every return removes it; runImport must therefore be done with
// the file when it returns.
void importUpload(server::ResponseWriter& w, server::Request& r, const std::string& tool, projects::Service* service,
                  const FeatureGate& gate, LastingWrites* writes) {
  UploadRequest req;
  if (!readRequest(w, r, &req)) return;
  if (!RefuseNUL(w, {{"file_name", req.file_name}, {"title", req.title}, {"target_path", req.target_path}})) {
    return;
  }
  if (req.file_name.empty() || req.file_content_base64.empty()) {
    server::WriteError(w, 400, "INVALID_REQUEST", "file_name and file_content_base64 are required");
    return;
  }
  base::Result<std::string> bytes = base::Base64Decode(req.file_content_base64);
  if (!bytes.ok()) {
    server::WriteError(w, 400, "INVALID_REQUEST", "invalid base64 content");
    return;
  }
  std::string title = req.title;
  // Cuts the extension with its dot: "Kestrel.fountain" has 16 characters, the extension 9, so the
  // 7 of "Kestrel" remain.
  if (title.empty()) title = req.file_name.substr(0, req.file_name.size() - extensionOf(req.file_name).size());
  const std::string target = importTarget(req.target_path, title);
  if (!acceptImportTarget(w, target)) return;
  // Made only once the target is accepted, so a request refused earlier leaves the disk alone.
  UploadFolder folder;
  if (base::Error err = folder.Make()) {
    server::WriteError(w, 500, "INTERNAL_ERROR", err.message());
    return;
  }
  // The upload keeps its name in a folder of its own, which goes with the
  // request: a name that folder cannot hold is refused before it is written.
  std::string file = base::filepath::Join({folder.path(), base::filepath::Base(req.file_name)});
  if (base::Error err = base::CheckPathFits(file)) {
    server::WriteError(w, 400, "INVALID_REQUEST", "file_name cannot be held: " + err.message());
    return;
  }
  if (base::Error err = writeUploaded(file, *bytes)) {
    server::WriteError(w, 500, "INTERNAL_ERROR", err.message());
    return;
  }
  base::Result<projects::Project> row = runImport(r.ctx, tool, file, target, req.overwrite);
  if (!row.ok()) {
    writeImportError(w, row.error());
    return;
  }
  // Without a reason function, or with a reason against "history", the wish is passed over without
  // an error: the import still succeeds, just with no history.
  if (req.init_git && (gate.reason ? gate.reason("history").empty() : false)) {
    // A task beside the answer, in the package's turn among the daemon's
    // inits and checkpoints, which the shutdown waits for.
    writes->Start([path = row->Path, service](const base::Context& ctx) {
      // Held to the end of the task. The path was captured by value because the row goes with the
      // request, which may end first; the service is a bare pointer and must outlive the task.
      PackageTurn turn(path);
      base::Error taken = turn.Take(ctx);
      // A turn that was not obtained becomes the result's error, so the history is not begun and
      // the one warning below covers both failures.
      base::Result<tolq::PackageCheckpoint> done =
          taken ? base::Result<tolq::PackageCheckpoint>(taken) : tolq::InitPackageHistory(ctx, path, "zarnud");
      if (!done.ok()) logging::DaemonLogLine(base::Sprintf("warning: git init failed for %s: %v", path, done.error()));
      // Done after a failure as well. The client is not told of one; it appears only in the
      // daemon's log.
      service->InvalidateCache();
    });
  }
  writeImported(w, r, service, *row);
}

// Clones a repository as a new project. It does not test the feature gate, so whoever routes to it
// must ask for "git_sync" first.
void importClone(server::ResponseWriter& w, server::Request& r, projects::Service* service) {
  CloneRequest req;
  if (!readRequest(w, r, &req)) return;
  if (!RefuseNUL(w, {{"repo_url", req.repo_url}, {"title", req.title}, {"target_path", req.target_path}})) {
    return;
  }
  std::string url(base::TrimWhiteSpace(req.repo_url));
  if (url.empty()) {
    server::WriteError(w, 400, "INVALID_REQUEST", "repo_url is required");
    return;
  }
  if (base::Error err = tolq::ValidateRemoteURL(url)) {
    server::WriteError(w, 400, "INVALID_REQUEST", err.message());
    return;
  }
  std::string title(base::TrimWhiteSpace(req.title));
  if (title.empty()) title = titleFromRepoURL(url);
  // An empty title is acceptable as long as target_path says where to clone; only when both are
  // missing is there nothing to build a target from.
  if (title.empty() && base::TrimWhiteSpace(req.target_path).empty()) {
    server::WriteError(w, 400, "INVALID_REQUEST", "could not derive project title from repo URL; provide a title");
    return;
  }
  std::string target = importTarget(req.target_path, title);
  if (!acceptStagedImportTarget(w, target, tolq::StagedImport::kClone)) return;
  // The import's turn for the target, from the existence test until the
  // new package is opened: an import into the same place waits for the
  // clone and then finds its package, or the clone waits for the import.
  TargetTurn turn(target);
  // Can fail without any clone having been tried, yet is answered with the same CLONE_FAILED code.
  if (base::Error err = turn.Take(r.ctx)) {
    server::WriteError(w, 400, "CLONE_FAILED", err.message());
    return;
  }
  // Must come after the turn is taken, or two requests could both find the place free. A test that
  // fails is an error of its own and is not read as "free".
  base::Result<bool> taken = somethingAt(target);
  if (!taken.ok()) {
    server::WriteError(w, 500, "INTERNAL_ERROR", taken.error().message());
    return;
  }
  if (*taken) {
    writeRecord(
        w, 409,
        ExistsAnswer{"project already exists at target path: " + target, target, suggestAlternativeNames(title)});
    return;
  }
  // The parent folders this clone makes go again when it fails: the clone
  // itself leaves nothing of its own behind.
  std::vector<std::string> made;
  // Collects the folders it creates: with only "/p" present, a target "/p/x/y/k.tolq" needs "/p/x"
  // and "/p/x/y". The list is used even when MkdirAll fails, as it may have made some of them by
  // then.
  if (base::Error err = base::MkdirAll(base::filepath::DirAsWritten(target), 0755, &made)) {
    base::RemoveMadeFolders(made);
    server::WriteError(w, 500, "INTERNAL_ERROR", err.message());
    return;
  }
  if (base::Error err = tolq::ClonePackageHistory(r.ctx, url, target)) {
    base::RemoveMadeFolders(made);
    // Each helper returns true once it has written an answer, and the second is not called if the
    // first did. The general cases below are reached only when neither knew the error.
    if (refuseUnheldTarget(w, err) || writePackageError(w, err)) return;
    if (base::Is(err, tolq::ErrForeignRepository())) {
      server::WriteError(w, 400, "INVALID_PROJECT", "the repository is not a Zarnu project history");
    } else {
      server::WriteError(w, 400, "CLONE_FAILED", err.message());
    }
    return;
  }
  // No tool ran, so there is no row to pass on; the path is the only field set. The turn is still
  // held during the call below and ends with the function.
  projects::Project row;
  row.Path = target;
  writeImported(w, r, service, row);
}

// Tells whether the default target of a title is occupied. Nothing is reserved, so the answer may
// be out of date when the import itself is asked for.
void importCollision(server::ResponseWriter& w, server::Request& r) {
  TitleRequest req;
  if (!readRequest(w, r, &req) || !RefuseNUL(w, {{"title", req.title}})) return;
  if (req.title.empty()) {
    server::WriteError(w, 400, "INVALID_REQUEST", "title is required");
    return;
  }
  CollisionAnswer answer;
  answer.target_path = resolveTargetPath(req.title);
  answer.collision = base::Fs().Stat(answer.target_path).ok();
  if (answer.collision) answer.suggested_names = suggestAlternativeNames(req.title);
  writeRecord(w, 200, answer);
}

void importResolvePath(server::ResponseWriter& w, server::Request& r) {
  TitleRequest req;
  if (!readRequest(w, r, &req) || !RefuseNUL(w, {{"title", req.title}})) return;
  if (req.title.empty()) {
    server::WriteError(w, 400, "INVALID_REQUEST", "title is required");
    return;
  }
  // The path is encoded by itself, which adds the quotes and escapes, and then set into the object
  // by hand; a failed encoding is passed on unchanged.
  base::Result<std::string> path = jsonx::Marshal(resolveTargetPath(req.title));
  server::WriteEncoded(w, 200, path.ok() ? base::Result<std::string>(R"({"target_path":)" + *path + "}") : path);
}

// A file that would be refused is still a 200 answer, with valid false and the reason as text. An
// empty path is no bad request either: it takes the "no path" error and is reported as not found.
void importValidateFile(server::ResponseWriter& w, server::Request& r) {
  FileRequest req;
  if (!readRequest(w, r, &req) || !RefuseNUL(w, {{"file_path", req.file_path}})) return;
  ValidateAnswer a;
  a.file_name = base::filepath::Base(req.file_path);
  // Lowered so that "Kestrel.FDX" is looked up as ".fdx".
  a.file_ext = lower(extensionOf(req.file_path));
  base::Result<struct stat> st =
      req.file_path.empty() ? base::Result<struct stat>(base::Error::New("no path")) : base::Fs().Stat(req.file_path);
  std::string problem;
  if (!st.ok()) {
    problem = "file not found";
  } else {
    // Set before the checks, so a refused file still reports its size. The extension is tested
    // first and only one problem is named; a file of exactly kMaxImportFileBytes passes.
    a.file_size = st->st_size;
    if (importExtensions().count(a.file_ext) == 0) {
      problem =
          base::Sprintf("unsupported file extension: %s (allowed: .fountain, .fdx, .sbx, .pdf, .txt, .md)", a.file_ext);
    } else if (a.file_size > kMaxImportFileBytes) {
      problem = base::Sprintf("file too large: %d bytes (max: %d)", a.file_size, kMaxImportFileBytes);
    }
  }
  a.valid = problem.empty();
  // The field is raw JSON, so it must be given the bare word null or an already quoted text; the
  // unencoded problem would break the answer.
  base::Result<std::string> error = a.valid ? base::Result<std::string>(std::string("null")) : jsonx::Marshal(problem);
  if (!error.ok()) return server::WriteEncoded(w, 200, error);
  a.error = jsonx::RawValue{*error};
  writeRecord(w, 200, a);
}

}  // namespace

// The endpoint owns its copies of tool and gate, but service and writes are bare pointers and must
// live as long as it does.
Endpoint ImportHandler(std::string tool, projects::Service* service, FeatureGate gate, LastingWrites* writes) {
  return Methods(
      {"POST"}, "use POST",
      [tool = std::move(tool), service, gate = std::move(gate), writes](server::ResponseWriter& w, server::Request& r) {
        // The min keeps substr from throwing on a path shorter than the prefix: "/api/import" has
        // 11 characters against 12, so rest is empty and the request ends in the 404.
        std::string rest = r.path.substr(std::min(r.path.size(), std::string("/api/import/").size()));
        // Drops one slash only: "upload/" is served as "upload", while "upload//" remains
        // "upload/" and is unknown.
        if (rest.ends_with("/")) rest.pop_back();
        if (rest == "start") {
          importStart(w, r, tool, service);
        } else if (rest == "upload") {
          importUpload(w, r, tool, service, gate, writes);
        } else if (rest == "clone") {
          // The gate gets the writer so that it can answer a refusal itself; nothing more is
          // written here in that case.
          if (gate.allowed(w, "git_sync")) importClone(w, r, service);
        } else if (rest == "collision") {
          importCollision(w, r);
        } else if (rest == "resolve-path") {
          importResolvePath(w, r);
        } else if (rest == "validate-file") {
          importValidateFile(w, r);
        } else {
          server::WriteError(w, 404, "NOT_FOUND", "unknown import endpoint");
        }
      });
}

// Serves the same upload as "/api/import/upload", but without looking at the path, so it can be
// mounted anywhere.
Endpoint ImportUploadAlias(std::string tool, projects::Service* service, FeatureGate gate, LastingWrites* writes) {
  return Methods(
      {"POST"}, "use POST",
      [tool = std::move(tool), service, gate = std::move(gate), writes](server::ResponseWriter& w, server::Request& r) {
        importUpload(w, r, tool, service, gate, writes);
      });
}

// Repeats the "git_sync" test made for "/api/import/clone", so that the feature is gated alike on
// both routes.
Endpoint ImportCloneAlias(FeatureGate gate, projects::Service* service) {
  return Methods({"POST"}, "use POST",
                 [gate = std::move(gate), service](server::ResponseWriter& w, server::Request& r) {
                   if (gate.allowed(w, "git_sync")) importClone(w, r, service);
                 });
}

}  // namespace zarnud::api
