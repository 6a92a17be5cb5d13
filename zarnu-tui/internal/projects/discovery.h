// Project discovery: the story packages that lie directly under the projects
// directory, one domain::Project each with its title, parse and ingest
// state, counts and Git working-tree state, newest first. Counts and state
// come from the given ProjectQuerier and PackageStatusReader (the package
// reader); Git state from the `git` on PATH, run read-only through the
// story library's Git runner: a repository whose own configuration names a
// program is refused before any command, and the commands run with hooks
// and the file-system monitor off, and read-only: they leave the index as it
// is and take no "index.lock". Nothing is kept between calls.
//
// DiscoverProjects reads at most four packages at a time on tasks of its
// own, all joined before it returns; the querier and reader are called from
// them at once. Every function is safe from several threads.
#ifndef ZARNU_TUI_INTERNAL_PROJECTS_DISCOVERY_H_
#define ZARNU_TUI_INTERNAL_PROJECTS_DISCOVERY_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "zarnu-tui/internal/domain/contracts.h"
#include "zarnu-tui/internal/domain/types.h"

namespace tui::projects {

// The records of the packages in dir, newest first (equal times in no set
// order). "projects directory not found: <dir>" when dir is no directory;
// "failed to read projects directory: ..." when it cannot be listed. A
// package that cannot be read is left out, with "Warning: failed to read
// project <name>: ..." on standard error. Entries that are not directories
// (links to directories among them) are passed over.
base::Result<std::vector<domain::Project>> DiscoverProjects(const base::Context& ctx, domain::ProjectQuerier& querier,
                                                            domain::PackageStatusReader& reader,
                                                            const std::string& dir);

// Whether path is a directory (links followed) whose extension is exactly
// ".tolq" or which holds an entry "manifest.json".
bool IsTOLQ(const std::string& path);

// The record of the package at path: its title (the manifest's "title", else
// the folder name, without a final ".tolq"), its counts and state
// ("incomplete" twice for a package without story documents, empty for
// another failure) and its Git state. "failed to stat project: ..." when
// path cannot be reached; the context's error when it ended meanwhile.
base::Result<domain::Project> ReadProjectMetadata(const base::Context& ctx, domain::ProjectQuerier& querier,
                                                  domain::PackageStatusReader& reader, const std::string& path);

// Gives each row of rows that does not say whether its package is ingested
// (an empty `ingested`, as a daemon's row leaves it) the state that
// ReadProjectMetadata reads: from reader's status of the row's path,
// "complete" when its entities are addressable, else "incomplete". A row
// whose status cannot be read stays empty (unknown); a row that says keeps
// its state, and its status is not read.
void FillIngestStates(const base::Context& ctx, domain::PackageStatusReader& reader,
                      std::vector<domain::Project>* rows);

// The Git values of a project record.
struct GitInfo {
  bool repo = false;
  bool has_remote = false;
  bool has_upstream = false;
  int64_t ahead = 0;
  int64_t behind = 0;
  int64_t changed_files = 0;
  int64_t added = 0;
  int64_t deleted = 0;

  bool operator==(const GitInfo&) const = default;
};

// Internal steps, exposed for tests.

// The Git state of the package at path; all false and 0 without a ".git"
// folder or a git on PATH, and but repo when the repository's
// configuration is refused (one warning is logged).
GitInfo readGitInfo(const base::Context& ctx, const std::string& path);
// The added and deleted lines of `git diff --numstat` output ("-" columns
// of binary files count nothing).
std::pair<int64_t, int64_t> parseNumstat(std::string_view text);
// The entries of `git status --porcelain` output: its non-blank lines.
int64_t countChangedFilesFromPorcelain(std::string_view text);
// Behind and ahead from `git rev-list --left-right --count` output: exactly
// two non-negative integers, else 0 and 0.
std::pair<int64_t, int64_t> parseAheadBehind(std::string_view text);
// The lines of the untracked files listed in `git ls-files --others`
// output, under path: line feeds, plus one for a last line without one.
// Only what opens, without waiting, as a regular file counts, read in
// chunks, so a link to a FIFO or a device adds nothing and blocks nothing.
int64_t countUntrackedAddedLines(const std::string& path, std::string_view listing);

}  // namespace tui::projects

#endif  // ZARNU_TUI_INTERNAL_PROJECTS_DISCOVERY_H_
