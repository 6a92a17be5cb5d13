// Package history with Git: a story package kept under Git, media and
// history objects under Git LFS. A checkpoint is a Git commit of the
// package's tracked files whose message ends in the trailers
// "TOLQ-Change: <id>" and "TOLQ-Change-Seq: <seq>" of the ledger's last
// change; a checkpoint whose pinned change is still in the ledger is
// restorable, through the story restore of the package's own history store
// (transaction/restore.h), never through Git.
//
// A package history is a directory with a ".git" entry whose ".gitattributes"
// begins with the marker "# TOLQ package history". Its two format files are
// written byte for byte (310 and 441 bytes) and atomically. Every Git call
// runs through the hardened runner of git/history_git.h.
//
// Locks: a checkpoint holds the package's story-transaction lock
// exclusively from its ledger check to its final log read, and an
// initialisation that changes anything from before its first change to
// its checkpoint's end, pending transactions recovered first, so that
// neither meets an undo or a restore by Git half-way; a listing holds it
// shared; an initialisation that finds the history up to date, the
// preview's Git calls and IsPackageHistory hold none. Safe from several
// threads and processes.
//
//   base::Result<tolq::CheckpointResult> c = tolq::CheckpointPackage(ctx, root, "", "ana");
//   if (!c.ok() && (base::Is(c.error(), tolq::ErrHistoryNotInitialised()) ||
//                   base::Is(c.error(), tolq::ErrForeignRepository()))) {
//     ... InitPackageHistory(ctx, root, "ana") ...
//   }
#ifndef TOLQPROTOCOL_PORTABILITY_PACKAGE_HISTORY_H_
#define TOLQPROTOCOL_PORTABILITY_PACKAGE_HISTORY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/git/history_git.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/transaction/restore.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// "tolq: directory is a git repository that is not a TOLQ package history"
const base::Error& ErrForeignRepository();
// "tolq: package history is not initialised"
const base::Error& ErrHistoryNotInitialised();
// "tolq: checkpoint is not pinned to a change in the current ledger"
const base::Error& ErrCheckpointNotPinned();

// The exact bytes of the two format files.
extern const std::string_view kHistoryGitignore;      // ".gitignore", 310 bytes
extern const std::string_view kHistoryGitattributes;  // ".gitattributes", 441 bytes
// The 22 bytes the first line of ".gitattributes" begins with.
inline constexpr std::string_view kPackageHistoryMarker = "# TOLQ package history";

// One commit of a package history, as the log reports it. Every field is
// always written.
struct PackageCheckpoint {
  std::string commit;       // "commit": the full hash
  std::string message;      // "message": the subject line
  std::string at;           // "at": strict ISO 8601 author date
  std::string actor;        // "actor": the author name
  std::string change_id;    // "changeId": the TOLQ-Change values joined by ","
  int64_t change_seq = 0;   // "changeSeq": TOLQ-Change-Seq as a plain integer, else 0
  bool restorable = false;  // "restorable": pinned to a change of the current ledger

  static const jsonx::RecordDesc& JsonFields();
  bool operator==(const PackageCheckpoint&) const = default;
};

// A checkpoint and whether this call made its commit.
struct CheckpointResult {
  PackageCheckpoint checkpoint;
  bool created = false;
};

// Makes the package at path a package history, or brings one up to date:
// a plain package gets a repository, the format files, the local LFS
// filters and the checkpoint "Initialise history"; a foreign repository
// gets the format files, an emptied index, the filters and "Start TOLQ
// history"; a history whose format files changed commits "Update history
// format files", else returns its latest checkpoint (no commit, no lock).
// A ".git" folder that a stopped git init left is finished by git init
// and taken as none; any other ".git" that Git does not take for a
// repository is refused before any change (git/git_folder.h).
// The index is emptied whatever it holds (staged content that differs from
// both the file and HEAD, as a restore by Git leaves it, included), the
// working files left alone. Every change is made under the package's
// exclusive story lock, taken before the first one (the wait ends with
// ctx) and held to the checkpoint's end; the package is looked at again
// once it is held. An initialisation that stopped before its commit is
// taken up again: a history without a commit on HEAD goes on with
// "Initialise history", and one whose working tree has the marker while
// HEAD's tree does not (the user's own commit) with "Start TOLQ history",
// its index emptied again. Steps that ran before a failure stay. Requires
// committed story data first ("tolq: package has no committed v3
// activity", or "%w: %w" of it and a ledger's conformance error); the
// lock's and recovery's errors, and the StoryDataConflict of served files
// edited outside the library, come before any change. Under a write's
// give-up (lock/write_give_up.h), its first change is the taking of that
// lock: a give-up that ended before it fails the call with the give-up's
// error and nothing changed; from there the call runs to its end.
base::Result<PackageCheckpoint> InitPackageHistory(const base::Context& ctx, const std::string& path,
                                                   const std::string& actor);

// Commits the package's tracked files with the text (blank: "Checkpoint")
// and the trailers of the ledger's last change, the actor as author. With
// nothing to record, HEAD's checkpoint and created false. Errors:
// openPackageHistory's, "%w: a checkpoint needs an actor" (ErrNotConform()),
// the lock's, recovery's and ledger's, no committed change, the
// StoryDataConflict of edited served files (before any Git command), the
// runner's, "tolq: package history has no checkpoint after committing one".
base::Result<CheckpointResult> CheckpointPackage(const base::Context& ctx, const std::string& path,
                                                 const std::string& text, const std::string& actor);

// The commits reachable from HEAD, newest first, after offset of them, at
// most limit. "%w: checkpoint offset must be zero or more and limit one or
// more" (ErrNotConform()) before the package is opened.
base::Result<std::vector<PackageCheckpoint>> ListPackageCheckpoints(const base::Context& ctx, const std::string& path,
                                                                    int64_t offset, int64_t limit);

// The story restore preview of the change a commit (any revision text)
// checkpointed. "%w: no commit %q in the package history" and "%w: <full
// hash>" for a commit that is not restorable, both wrapping
// ErrCheckpointNotPinned(); the runner's refusal of a .git Git does not
// take as it is (ErrGitFolderUnaccepted()).
base::Result<StoryRestorePreview> PreviewCheckpointRestore(const base::Context& ctx, const std::string& path,
                                                           const std::string& commit);

// Whether root (used as given) has a ".git" entry and a ".gitattributes"
// with the marker on its first line; every error gives false.
bool IsPackageHistory(const std::string& root);

// The resolved root and runner of a package history.
struct OpenedPackageHistory {
  std::string root;
  HistoryGit git;
};

// Resolves path, makes the runner (a missing tool fails here) and requires
// a package history: ErrForeignRepository() for a repository without the
// marker, ErrHistoryNotInitialised() for none, "tolq: inspect package
// repository: %w" when ".git" cannot be inspected.
base::Result<OpenedPackageHistory> openPackageHistory(const std::string& path);

// Whether the first line of ".gitattributes" under root carries the marker;
// false when it cannot be read.
bool hasPackageHistoryMarker(const std::string& root);

// Writes each format file whose bytes differ (atomically, mode 0644); true
// when one was written. "tolq: read %s: %w", "tolq: write %s: %w", and
// BeginFirstChange's error before a write (nothing written then).
base::Result<bool> writeHistoryFormatFiles(const base::Context& ctx, const std::string& root);

// The checkpoints of `git log` at rev after skip, at most max, restorable
// by ledger (none: nothing is). "tolq: unreadable git log record %q".
base::Result<std::vector<PackageCheckpoint>> readCheckpoints(const base::Context& ctx, const HistoryGit& git,
                                                             const std::optional<Ledger>& ledger,
                                                             const std::string& rev, int64_t skip, int64_t max);

}  // namespace tolq

#endif  // TOLQPROTOCOL_PORTABILITY_PACKAGE_HISTORY_H_
