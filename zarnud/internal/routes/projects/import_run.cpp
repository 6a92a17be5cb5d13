#include "zarnud/internal/routes/projects/import_run.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "base/child.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/key_turns.h"
#include "base/mkdirall.h"
#include "base/path_fits.h"
#include "base/path_walk.h"
#include "base/place_key.h"
#include "base/syserror.h"
#include "base/utf8.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/draft/edit.h"
#include "tolqprotocol/history/history_layout.h"
#include "tolqprotocol/portability/staged_target.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "tolqprotocol/transaction/import_claim_record.h"
#include "tolqprotocol/transaction/import_target.h"
#include "tolqprotocol/transaction/recovery.h"
#include "zarnud/internal/api/package_error.h"
#include "zarnud/internal/api/pending_binding.h"
#include "zarnud/internal/childenv/childenv.h"
#include "zarnud/internal/jobs/readers.h"
#include "zarnud/internal/logging/daemon_log.h"
#include "zarnud/internal/projects/path.h"
#include "zarnud/internal/query/runner.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

const base::Error& ErrRegenerateRequired() {
  static const base::Error* e =
      new base::Error(base::Error::New("the package predates the v3 ledger; delete it and import the script again"));
  return *e;
}

const jsonx::RecordDesc& importStartRequest::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("file_path", &importStartRequest::file_path),
      jsonx::Field("title", &importStartRequest::title),
      jsonx::Field("overwrite", &importStartRequest::overwrite),
      jsonx::Field("target_path", &importStartRequest::target_path),
  });
  return *d;
}

namespace {

// An existing package may be imported into when it has no ledger or a v3
// one.
base::Error checkOverwrite(const base::Context& ctx, const std::string& target) {
  base::Result<std::string> version = tolq::StoryLedgerVersionAfterWriters(ctx, target);
  if (!version.ok()) {
    if (base::Is(version.error(), tolq::ErrNotFound()) || base::Is(version.error(), base::ErrNotExist())) return {};
    return base::Errorf("read the existing package's ledger: %w", version.error());
  }
  if (*version != "tolq.ledger.v3") return base::Errorf("%s: %w", target, ErrRegenerateRequired());
  return {};
}

// Whether target holds nothing but what an import killed part-way left in
// a folder that its own claim made: the claim file, a plain file that no
// process holds and whose record says the claim made the folder; the
// history/ folder that import had begun, holding only what the library
// writes there; and, when the kill came while that first import put its
// files in place (its transaction intent still waits and no ledger was
// written), the files it had put there. The next import rolls those back
// first, and refuses to when one was edited since. A claim file without
// that record proves nothing, and a folder that was there before the
// import (its record says so) is a target that exists.
bool leftByAKilledImport(const std::string& target) {
  base::FileSystem& fs = base::Fs();
  base::Result<std::vector<base::DirEntry>> entries = fs.ReadDir(target);
  if (!entries.ok()) return false;
  bool claim = false, history = false, published = false;
  for (const base::DirEntry& e : *entries) {
    if (e.name == tolq::kImportClaimName && e.type == S_IFREG) {
      claim = true;
    } else if (e.name == "history" && e.type == S_IFDIR) {
      history = true;
    } else if (((e.name == "info.json" || e.name == "text.fountain") && e.type == S_IFREG) ||
               (e.name == "story" && e.type == S_IFDIR)) {
      published = true;
    } else {
      return false;
    }
  }
  if (!claim) return false;
  if (history && !tolq::CheckHistoryFolder(target).only_library) return false;
  if (published) {
    base::Result<struct stat> ledger = fs.Lstat(base::filepath::Join({target, "story", "ledger.json"}));
    if (ledger.ok() || !base::Is(ledger.error(), base::ErrNotExist())) return false;
    if (!tolq::storyIntentsWaiting(target)) return false;
  }
  base::Result<base::File> file =
      fs.Open(base::filepath::Join({target, tolq::kImportClaimName}), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
  if (!file.ok()) return false;
  // A shared hold is refused while an import holds the claim exclusively.
  const bool unheld = !fs.Flock(*file, LOCK_SH | LOCK_NB);
  const std::optional<tolq::ImportClaimRecord> record =
      unheld ? tolq::ReadImportClaimRecord(*file) : std::optional<tolq::ImportClaimRecord>();
  (void)fs.Close(*file);
  return record && record->made_folder;
}

// Runs the tool; everything it wrote on both streams lands in *output, in
// the order it arrived.
base::Error runParser(const base::Context& ctx, const std::string& tool, const std::vector<std::string>& env,
                      const std::string& source, const std::string& target, std::string* output) {
  auto mu = std::make_shared<std::mutex>();
  base::ChildSpec spec;
  spec.argv = {tool, "parser", "parse", "--log-format", "json", "--output", target, source};
  spec.env = env;
  spec.keep_stdout = true;
  spec.keep_stderr = true;
  auto collect = [mu, output](std::string_view line) {
    std::lock_guard<std::mutex> lock(*mu);
    output->append(line);
    output->push_back('\n');
  };
  spec.on_stdout_line = collect;
  spec.on_stderr_line = collect;
  base::ChildRun run;
  base::Error err = base::RunChild(ctx, spec, &run);
  // The last lines without a line feed reach no callback.
  for (const std::string* stream : {&run.out, &run.err}) {
    size_t nl = stream->rfind('\n');
    output->append(nl == std::string::npos ? *stream : stream->substr(nl + 1));
  }
  return err;
}

// The package folders an import or clone of this daemon is working on,
// each by its place (base::PlaceKey), so that every spelling of one folder
// is one target. The tool claims its target for the whole import too,
// against every process; here the existence test before the child joins
// that claim, so that a second request for one target waits for the first
// and then judges what the first left (a package: "already exists" unless
// overwrite is asked for).
base::KeyTurns& targetsInUse() {
  static auto* t = new base::KeyTurns;
  return *t;
}

base::Error refusalIn(const std::string& output) {
  size_t start = 0;
  while (start <= output.size()) {
    size_t nl = output.find('\n', start);
    std::string line = output.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (std::optional<jobs::ImportRefusal> refusal = jobs::ParseImportRefusal(line)) {
      return base::Error::WithPayload(refusal->Message, *refusal);
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return {};
}

// False once the refusal of a target the file system cannot hold is
// written.
bool heldTarget(server::ResponseWriter& w, const base::Error& err) {
  if (!err) return true;
  server::WriteError(w, 400, "INVALID_REQUEST", "target path cannot be held: " + err.message());
  return false;
}

}  // namespace

TargetTurn::TargetTurn(const std::string& target) : base::KeyTurn(&targetsInUse(), base::PlaceKey(target)) {}

base::Result<bool> somethingAt(const std::string& path) {
  base::Result<struct stat> st = base::Fs().Lstat(path);
  if (st.ok()) return true;
  if (base::Is(st.error(), base::ErrNotExist())) return false;
  return st.error();
}

bool importTargetTaken(const std::string& target) {
  return base::Fs().Stat(target).ok() && !leftByAKilledImport(target);
}

base::Result<projects::Project> runImport(const base::Context& ctx, const std::string& tool, const std::string& source,
                                          const std::string& target, bool overwrite) {
  TargetTurn turn(target);
  if (base::Error err = turn.Take(ctx)) return err;
  if (importTargetTaken(target)) {
    if (!overwrite) return base::Errorf("target directory already exists: %s (use overwrite: true)", target);
    if (base::Error err = checkOverwrite(ctx, target)) return err;
  }
  if (base::Error err = query::CheckPositional(source)) return err;
  if (base::Error err = base::MkdirAll(base::filepath::Dir(target), 0755)) {
    return base::Errorf("create the target's parent folder: %w", err);
  }
  base::Result<std::vector<std::string>> env = childenv::Env(ctx);
  if (!env.ok()) return env.error();
  std::string output;
  if (base::Error err = runParser(ctx, tool, *env, source, target, &output)) {
    if (base::Error refusal = refusalIn(output)) return refusal;
    return base::Errorf("parse failed: %w\n%s", err, output);
  }
  if (base::Result<tolq::CommittedStoryData> data = tolq::ReadCommittedStoryData(ctx, target); !data.ok()) {
    return base::Errorf("import produced an unusable package: %w", data.error());
  }
  base::Result<int64_t> bound = bindPending(ctx, target);
  if (!bound.ok()) {
    logging::DaemonLogLine(base::Sprintf("import: re-check of pending mentions in %s: %v", target, bound.error()));
  } else if (*bound > 0) {
    logging::DaemonLogLine(base::Sprintf("import: re-check bound %d pending mentions in %s", *bound, target));
  }
  base::Result<projects::Project> row = projects::Get(target);
  if (!row.ok()) return base::Errorf("project created but cannot read: %w", row.error());
  return row;
}

std::string normalizeProjectFilename(const std::string& title) {
  std::string out = title;
  for (char& c : out) {
    switch (c) {
      case '/':
      case '\\':
      case ':':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
        c = '_';
        break;
      default:
        break;
    }
  }
  return out;
}

std::string resolveTargetPath(const std::string& title) {
  return base::filepath::Join({projects::DefaultProjectsRoot(), normalizeProjectFilename(title) + ".tolq"});
}

std::string importTarget(const std::string& target_path, const std::string& title) {
  std::string trimmed(base::TrimWhiteSpace(target_path));
  if (trimmed.empty()) return resolveTargetPath(title);
  base::Result<std::string> cleaned = projects::absolutePath(trimmed);
  if (!cleaned.ok()) return resolveTargetPath(title);
  // The package is not there yet, so its parent, as written, is the place
  // to settle: walked as the file system walks it (a ".." after a link
  // leads up from the link's target, a missing folder is one the import
  // makes), with the package's name joined to it. A clean text names that
  // place already.
  const std::string name = base::filepath::Base(trimmed);
  const bool whole = name == "." || name == "..";
  const std::string parent = whole ? trimmed : base::filepath::DirAsWritten(trimmed);
  if (base::filepath::IsClean(parent)) return *cleaned;
  base::Result<base::PathWalk> walk = base::WalkPath(parent);
  if (!walk.ok()) return *cleaned;
  return whole ? walk->place() : base::filepath::Join({walk->place(), name});
}

std::vector<std::string> suggestAlternativeNames(const std::string& title) {
  return {base::Sprintf("%s (%d)", title, 2), base::Sprintf("%s (%d)", title, 3), base::Sprintf("%s (%d)", title, 4)};
}

std::string titleFromRepoURL(const std::string& url) {
  std::string s = url;
  while (!s.empty() && s.back() == '/') s.pop_back();
  if (size_t slash = s.rfind('/'); slash != std::string::npos) s = s.substr(slash + 1);
  if (size_t colon = s.rfind(':'); colon != std::string::npos) s = s.substr(colon + 1);
  if (s.ends_with(".git")) s.resize(s.size() - 4);
  if (s.ends_with(".tolq")) s.resize(s.size() - 5);
  return s;
}

std::string extensionOf(const std::string& path) {
  for (size_t i = path.size(); i-- > 0;) {
    if (path[i] == '/') break;
    if (path[i] == '.') return path.substr(i);
  }
  return "";
}

std::string titleFromFileName(const std::string& path) {
  std::string base = base::filepath::Base(path);
  return base.substr(0, base.size() - extensionOf(base).size());
}

bool acceptTargetPath(server::ResponseWriter& w, const std::string& target) {
  return heldTarget(w, base::CheckPathFits(target));
}

bool acceptImportTarget(server::ResponseWriter& w, const std::string& target) {
  return heldTarget(w, tolq::CheckImportTarget(target));
}

bool acceptStagedImportTarget(server::ResponseWriter& w, const std::string& target, tolq::StagedImport kind) {
  return heldTarget(w, tolq::CheckStagedImportTarget(target, kind));
}

bool refuseUnheldTarget(server::ResponseWriter& w, const base::Error& err) {
  return base::Is(err, base::ErrNameTooLong()) && !heldTarget(w, err);
}

void writeImportError(server::ResponseWriter& w, const base::Error& err) {
  if (const auto* refusal = base::As<jobs::ImportRefusal>(err)) {
    server::WriteError(w, refusal->Unavailable() ? 503 : 422, refusal->Code, refusal->Message);
  } else if (base::Is(err, ErrRegenerateRequired())) {
    server::WriteError(w, 409, "REGENERATE_REQUIRED", err.message());
  } else {
    server::WriteError(w, 500, "IMPORT_FAILED", err.message());
  }
}

void writeImported(server::ResponseWriter& w, server::Request& r, projects::Service* service,
                   const projects::Project& row) {
  base::Result<projects::Project> opened = service->Open(r.ctx, row.Path);
  if (!opened.ok()) {
    if (writePackageError(w, opened.error())) return;
    server::WriteError(w, 500, "IMPORT_FAILED", "imported but not recorded: " + opened.error().message());
    return;
  }
  base::Result<std::string> body = jsonx::Marshal(*opened);
  server::WriteEncoded(w, 201, body);
}

}  // namespace zarnud::api
