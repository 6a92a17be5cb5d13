// What a project folder's Git repository looks like, read by running the
// git program in it: whether it is a repository, its branch, commit count,
// work-tree changes, remote, upstream and divergence (ReadInfo), and its
// recent commits (ListCommits). Nothing here changes a repository: every
// command runs read-only (tolqprotocol/git/history_git.h's makeReadOnlyGit),
// so a status leaves the index as it is and takes no "index.lock" that a
// checkpoint beside it would meet.
//
// Every command runs "git", found on PATH, as the story library's Git
// runner makes a person's git (tolqprotocol/git/history_git.h's
// userGitChild: its switches first, so no hooks, monitors, signing or
// "ext::" transport, the Git LFS filter fixed, and no submodule looked
// into), then "-C <folder>" and its own arguments, in the daemon's child
// environment with the "github" credentials; only its standard output is
// read. A folder may come from
// elsewhere (a synced folder, a copied package) with a configuration that
// names programs git would run: each reading first lists the repository's
// own configuration and treats a refused one (tolqprotocol/git/repo_config.h)
// like a repository whose commands all fail. The commands run one after
// another, without a time-out of their own; a reading given a context ends
// with it (the running command's process group killed, the later commands
// failing). Safe from any thread.
//
//   git::Info info = git::ReadInfo(folder);
//   if (info.IsRepo && info.Dirty) { ... }
#ifndef ZARNUD_INTERNAL_GIT_GIT_H_
#define ZARNUD_INTERNAL_GIT_GIT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace zarnud::git {

// The state of a repository; every key is written, "git_branch" only when
// not empty.
struct Info {
  bool IsRepo = false;       // "git_repo"
  std::string Branch;        // "git_branch", as git names it
  int64_t CommitCount = 0;   // "git_commit_count": commits reachable from HEAD
  bool Dirty = false;        // "git_dirty": ChangedFiles above 0
  int64_t ChangedFiles = 0;  // "git_changed_files": entries of the short status
  bool HasRemote = false;    // "git_has_remote"
  bool HasUpstream = false;  // "git_has_upstream"
  int64_t AheadCount = 0;    // "git_ahead_count"
  int64_t BehindCount = 0;   // "git_behind_count"
  int64_t AddedCount = 0;    // "git_added_count": entries that are not deletions
  int64_t DeletedCount = 0;  // "git_deleted_count"
  bool operator==(const Info&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// A commit's time, written as RFC 3339 in the commit's own offset; the zero
// time (year 1, UTC) when git's date does not read.
struct CommitTime {
  base::Time time;
  bool operator==(const CommitTime&) const = default;
  base::Error MarshalJSON(std::string* out) const;
  base::Error UnmarshalJSON(std::string_view text, const jsonx::DecodeOptions& options);
};

// The zero time: 0001-01-01T00:00:00Z.
base::Time ZeroTime();

struct Commit {
  std::string hash;      // "hash": the full hash
  std::string message;   // "message": the subject line
  CommitTime timestamp;  // "timestamp"
  bool operator==(const Commit&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// The text between the fields of one line of the commit list.
inline constexpr char kSeparator[] = "---ZARNUD_SEP---";

// Whether folder/.git is a directory or a regular file (a linked work tree
// or a submodule), a link to one followed. ".git" is looked up in the
// folder the file system reaches through folder's spelling, opened first,
// so that any spelling the kernel takes (4,095 bytes of one) is enough,
// however long the joined text would be.
bool IsRepo(const std::string& folder);

// IsRepo, and Git takes folder/.git for a repository: a folder that a
// stopped git init left, or any other that Git refuses, is none
// (tolqprotocol/git/git_folder.h). Where Git cannot be asked, IsRepo's
// answer. Its command ends with ctx.
bool IsAcceptedRepo(const base::Context& ctx, const std::string& folder);

// The repository's state; never fails. Not a repository (IsAcceptedRepo):
// everything zero.
// Otherwise IsRepo, and each field that its command gives; a command that
// fails leaves its fields zero.
Info ReadInfo(const std::string& folder);
// As ReadInfo, its commands ending with ctx (a request's).
Info ReadInfo(const base::Context& ctx, const std::string& folder);

// The newest commits first, at most limit (50 when limit is 0 or less).
// "not a git repository: %s" for a folder that is not one; an empty list
// when HEAD does not resolve (no commits yet, git not runnable, a refused
// configuration); "git log: %w" when the listing fails. A line that does not
// split into three fields is skipped.
base::Result<std::vector<Commit>> ListCommits(const std::string& folder, int limit);
// As ListCommits, its commands ending with ctx (a request's).
base::Result<std::vector<Commit>> ListCommits(const base::Context& ctx, const std::string& folder, int limit);

}  // namespace zarnud::git

#endif  // ZARNUD_INTERNAL_GIT_GIT_H_
