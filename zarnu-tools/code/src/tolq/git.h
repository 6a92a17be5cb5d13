// Git history and alternatives of a story package: checkpoints, undo,
// restore, the checkpoint history, and alternatives kept as Git working
// trees at <package>/.alternatives/<name> on branches alt/<name>. Every
// command runs the git program in the package through the library's
// isolated runner: no inherited GIT_* variable, no system or user
// configuration, hooks, file-system monitors and signing off, the Git LFS
// filter pinned, no prompt, and a repository whose own configuration names
// a program is refused. Commits carry the name "zarnu-tools" and the
// configured e-mail. A package path spelled through ".", "..", a link and
// "..", doubled or trailing separators is taken where the file system walks
// it: the repository files and the alternatives' trees lie, and the records
// name them, below the package's settled root
// (tolq::settledStoryPackageRoot), the folder Git itself runs in, never
// where the text, cleaned, would lead. No state of its own; Git's index
// lock guards against a concurrent Git. The commands that only ask (the
// history, a comparison, a status) run read-only: they leave the index as
// it is and take none of its locks, so they never make a checkpoint beside
// them fail.
//
//   base::Result<tools::tolqpkg::CheckpointResult> c = tools::tolqpkg::Checkpoint(pkg, "");
//   base::Result<std::vector<tools::tolqpkg::HistoryEntry>> h = tools::tolqpkg::History(pkg, 20);
#ifndef TOOLS_TOLQ_GIT_H_
#define TOOLS_TOLQ_GIT_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace tolq {
class StoryReadSession;
}

namespace jsonx {
class RecordDesc;
}

namespace tools::tolqpkg {

// The e-mail of the commit identity unless ZARNU_GIT_EMAIL names another.
inline constexpr std::string_view kDefaultCommitEmail = "zarnu-tools@localhost";

// The commit e-mail in use: ZARNU_GIT_EMAIL when set and not empty, else
// kDefaultCommitEmail.
std::string CommitEmail();

struct CheckpointResult {
  std::string commit_hash;  // "commitHash"
  std::string message;      // "message"
  static const jsonx::RecordDesc& JsonFields();
};

struct MutationResult {
  std::string op;  // "op": "project.undo", "project.restore" or "alternative.merge"
  // "mendedHistoryFiles", left out when empty: the history files whose
  // bytes did not hash to their names, which an undo or a restore replaced
  // with the bytes that do (story_rewind.h).
  std::vector<std::string> mended_history;
  static const jsonx::RecordDesc& JsonFields();
};

struct HistoryEntry {
  std::string hash;       // "hash"
  std::string message;    // "message": the subject
  std::string timestamp;  // "timestamp": the author date, strict ISO 8601
  static const jsonx::RecordDesc& JsonFields();
};

struct Alternative {
  std::string name;    // "name"
  std::string branch;  // "branch": "alt/" + name
  std::string path;    // "path": <package>/.alternatives/<name>
  static const jsonx::RecordDesc& JsonFields();
};

struct AlternativeCompareResult {
  std::string name;                        // "name"
  bool has_changes = false;                // "hasChanges"
  std::vector<std::string> changed_files;  // "changedFiles", omitted when empty
  static const jsonx::RecordDesc& JsonFields();
};

// Receives one progress line; none given: nothing is reported.
using ProgressFunc = std::function<void(std::string_view line)>;

// "alternative name is required"; "invalid alternative name: %q (no path
// traversal)", "(no spaces, use hyphens)", "(use letters, numbers,
// hyphens, dots, underscores)".
base::Error validateAltName(std::string_view name);

// Makes the package a repository with .gitignore and .gitattributes and an
// initial commit; on an existing repository only writes a missing one of
// the two files. A .git that a stopped git init left is finished by git
// init first, and any other .git that Git does not take for a repository
// is refused (tolqprotocol/git/git_folder.h), nothing written. The commit
// stages as a checkpoint does, and that of a story package is made under
// its exclusive story lock (a hold its parent lent it, else the lock
// taken), what waits recovered first, so that it commits no write or undo
// under way; the lock's and recovery's errors come before any change.
base::Error InitGitRepo(const std::string& path);

// A test of the package made under the hold a checkpoint takes, after
// what waits is recovered and before anything is staged: root is the
// package folder the lock was taken on, session the hold's read session.
// Its error ends the checkpoint, nothing staged.
using CheckpointTest = std::function<base::Error(const std::string& root, tolq::StoryReadSession* session)>;

// Commits every change ("Checkpoint at <local time>" for an empty message)
// but the library's temporary files, which it takes out of the index and,
// under the story lock, removes where an earlier release left them in
// history/ (tolqprotocol/portability/checkpoint_staging.h); "nothing to
// commit" when nothing is staged. A story package's commit is made under
// its story lock, as InitGitRepo's, and test (when given) runs under it
// first; a folder that takes no lock (no history/, or a file system that
// cannot carry it) is committed untested. A package file that an ignore
// rule other than the format's keeps out refuses the commit, naming the
// file and the rule (checkpoint_staging.h). A package without a ".git" of
// its own inside a repository of the user's commits its own paths alone,
// leaving what the user staged elsewhere staged.
base::Result<CheckpointResult> Checkpoint(const std::string& path, const std::string& message,
                                          const CheckpointTest& test = {});

// The package's last checkpoint (HEAD), and whether Git's index holds its
// story files (text.fountain, info.json, story/, graph/ and assets/) as that
// commit does, so that an undo puts back its story.
struct LastCheckpointState {
  std::string commit;  // the full hash; "" when there is no checkpoint
  bool index_holds_its_story = false;
};

// The state of the package's last checkpoint. Reads only.
base::Result<LastCheckpointState> LastCheckpoint(const std::string& path);

// Discards uncommitted changes of tracked files ("git checkout: %w"), then
// removes the served story files the undone changes left behind
// (story_rewind.h). A folder that is no story package is refused before
// any Git runs, with tolq::ValidatePackageFolder's error.
base::Result<MutationResult> Undo(const std::string& path);

// Puts the files of commit into the working tree without moving the branch,
// then removes the served story files of the undone state that the
// restored snapshot lacks (story_rewind.h). A folder that is no story
// package is refused first, as by Undo; a revision beginning with "-" is
// refused; the revision is resolved to a commit hash before the checkout.
// Failures: "git checkout %s: %w" (the revision as given).
base::Result<MutationResult> Restore(const std::string& path, const std::string& commit);

// At most limit entries (20 when limit is not positive), newest first.
base::Result<std::vector<HistoryEntry>> History(const std::string& path, int limit);

// A new working tree and branch for name, from the current commit; a
// commit that holds a symbolic link where the package's own files are
// written is refused first, nothing made
// (tolqprotocol/store/received_links.h).
base::Result<Alternative> AlternativeCreate(const std::string& path, const std::string& name);

// The directories under .alternatives, in name order.
base::Result<std::vector<Alternative>> AlternativeList(const std::string& path);

// The files that differ between the current branch and the alternative's.
// An alternative without a folder has no changes; a failing diff is
// "compare alternative: %w".
base::Result<AlternativeCompareResult> AlternativeCompare(const std::string& path, const std::string& name,
                                                          const ProgressFunc& progress = nullptr);

// Checkpoints the package and the alternative's tree, merges alt/<name>,
// then removes the tree and the branch. A branch that holds a symbolic
// link where the package's own files are written is refused before
// anything is written (received_links.h). A failed merge is aborted ("merge:
// %w") and leaves the package and the alternative as they were; a tree that
// still holds changes is never force-removed.
base::Result<MutationResult> AlternativeMerge(const std::string& path, const std::string& name,
                                              const ProgressFunc& progress = nullptr);

// Removes the alternative's tree and deletes its branch.
base::Error AlternativeDiscard(const std::string& path, const std::string& name);

}  // namespace tools::tolqpkg

#endif  // TOOLS_TOLQ_GIT_H_
