// The import operation every import path shares: runImport parses a
// screenplay into a new story package by running "zarnu-tools parser
// parse" and reads the new project's row; the target helpers name the
// package folder from a title; writeImportError and writeImported turn the
// outcome into the answer. The pending-mention binder that runImport calls
// on a new package is a replaceable function, set by route registration to
// the query runner's. Safe from any thread; the binder is set before the
// first request.
//
//   base::Result<projects::Project> row = runImport(r.ctx, tool, source, target, false);
//   if (!row.ok()) return writeImportError(w, row.error());
//   writeImported(w, r, service, *row);
#ifndef ZARNUD_INTERNAL_ROUTES_PROJECTS_IMPORT_RUN_H_
#define ZARNUD_INTERNAL_ROUTES_PROJECTS_IMPORT_RUN_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/key_turn.h"
#include "base/result.h"
#include "tolqprotocol/portability/staged_target.h"
#include "zarnud/internal/projects/project.h"
#include "zarnud/internal/projects/service.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// The body of an import from a file path, synchronous or as a job.
struct importStartRequest {
  std::string file_path;    // the screenplay on this machine
  std::string title;        // derived from the file name when empty
  bool overwrite = false;   // allow importing into an existing package
  std::string target_path;  // derived from the title when empty
  static const jsonx::RecordDesc& JsonFields();
};

// "the package predates the v3 ledger; delete it and import the script
// again": an existing package that cannot be imported into.
const base::Error& ErrRegenerateRequired();

// Whether something stands at target that an import takes only with
// overwrite. What an import given up part-way left in a folder that its
// claim made, and nothing else, counts as absent, so that the same import
// can be tried again: the tool's import claim file, which no process holds
// (a probe that does not wait) and whose record says the claim made the
// folder, alone or beside the history/ folder that import had begun
// (holding only what the library writes there) and no ledger (the files
// of its first commit too, while that commit's intent waits). The next
// import's claim clears them. A folder that was there before that import,
// a claim file without the record, and a user's file anywhere in it are
// taken.
bool importTargetTaken(const std::string& target);

// The turn of this daemon's imports and clones into one target, held from
// Take until the object goes: every spelling of one place (by
// base::PlaceKey) is one target, and its holders run one at a time.
class TargetTurn : public base::KeyTurn {
 public:
  // The turn of target, not yet taken; Take waits for it.
  explicit TargetTurn(const std::string& target);
};

// Whether lstat finds anything at path (a file, a folder, a link, dangling
// or not); lstat's error when it fails otherwise than finding nothing (a
// name too long, a folder on the way that cannot be searched).
base::Result<bool> somethingAt(const std::string& path);

// Parses source into a package at target and answers its row. Imports of
// this daemon into one target run one at a time (they hold its TargetTurn):
// a second waits for the first (or for the end of ctx, whose error it
// returns), then goes through every step itself. In order: a target that
// importTargetTaken is refused without overwrite ("target directory already
// exists: %s (use overwrite: true)"); with overwrite, a ledger that does not
// read ("read the existing package's ledger: %w") or is not v3 ("%s: %w" of
// ErrRegenerateRequired()) refuses; a source beginning with "-" is refused
// before any child starts ("argument %q would be read as a flag"); the
// target's parent is made ("create the target's parent folder: %w"); the
// child environment ("child environment: %w"); then zarnu-tools with
// "parser parse --log-format json --output <target> <source>" under ctx.
// A failed child gives the first refusal line of its output (an error whose
// text is the message, carrying the jobs::ImportRefusal), else "parse
// failed: %w\n%s" with everything it wrote. Then the committed story data
// ("import produced an unusable package: %w"), the pending mentions (logged
// only) and the row ("project created but cannot read: %w").
base::Result<projects::Project> runImport(const base::Context& ctx, const std::string& tool, const std::string& source,
                                          const std::string& target, bool overwrite);

// The title with each of / \ : * ? " < > | replaced by "_".
std::string normalizeProjectFilename(const std::string& title);
// The default projects root joined with the normalised title and ".tolq".
std::string resolveTargetPath(const std::string& title);
// target_path trimmed and made absolute, naming the place the file system
// reaches through it: its parent as written (base::filepath::DirAsWritten)
// walked as open walks it (base::WalkPath: a ".." after a link leads up
// from the link's target; missing folders are kept by name) with its last
// name joined, or the whole path walked when that name is "." or "..";
// the cleaned text when the parent is clean as written already (a link it
// names is kept) or cannot be walked. resolveTargetPath(title) when
// target_path is empty or cannot be made absolute. The answer is absolute
// and clean.
std::string importTarget(const std::string& target_path, const std::string& title);
// "<title> (2)", "<title> (3)", "<title> (4)".
std::vector<std::string> suggestAlternativeNames(const std::string& title);
// The repository's name: after the last "/" and then the last ":", without
// one ".git" and then one ".tolq".
std::string titleFromRepoURL(const std::string& url);
// The path's last element without its extension.
std::string titleFromFileName(const std::string& path);
// The extension of the last element, from its last ".", "" without one.
std::string extensionOf(const std::string& path);

// Whether the file system can hold target, the file an export is to make
// there (base::CheckPathFits); otherwise 400 "INVALID_REQUEST" "target
// path cannot be held: %v" is written, before anything is made.
bool acceptTargetPath(server::ResponseWriter& w, const std::string& target);

// Whether the file system can hold target, the folder an import or an
// upload is to make a package in, and every path the package's files take
// below it (tolq::CheckImportTarget); otherwise 400 "INVALID_REQUEST"
// "target path cannot be held: %v" is written, before anything is made.
bool acceptImportTarget(server::ResponseWriter& w, const std::string& target);

// The same for a clone or an archive's import (kind), which builds the
// package in a staging folder beside target first: whether the file system
// can hold target, the package's files below it and the staging's longest
// path (tolq::CheckStagedImportTarget); otherwise the same 400, before
// anything is made, the target's parent folders included.
bool acceptStagedImportTarget(server::ResponseWriter& w, const std::string& target, tolq::StagedImport kind);

// The same 400 for an error of a clone or an archive's import that wraps
// base::ErrNameTooLong(): the package's own files, measured once its
// source lists them (the fetched commit, the archive's manifest), would
// not fit below target or its staging. Whether it was written; nothing is
// written for any other error.
bool refuseUnheldTarget(server::ResponseWriter& w, const base::Error& err);

// 422 or 503 (an unavailable conversion service) with a refusal's code and
// message; 409 "REGENERATE_REQUIRED"; else 500 "IMPORT_FAILED".
void writeImportError(server::ResponseWriter& w, const base::Error& err);

// Opens the new package for this machine and answers 201 with its row;
// a refusal of the package as writePackageError maps it, else 500
// "IMPORT_FAILED" "imported but not recorded: ...".
void writeImported(server::ResponseWriter& w, server::Request& r, projects::Service* service,
                   const projects::Project& row);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_PROJECTS_IMPORT_RUN_H_
