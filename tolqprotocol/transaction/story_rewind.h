// An undo or a restore of a story package by Git, finished whole or never
// begun as far as the story is concerned. Git's command (`checkout -- .`,
// or `checkout <commit> -- .`) puts back the tracked files of the index or
// of a commit, story/ledger.json among them, and keeps every untracked
// file: the served story documents that the undone changes added stay
// behind, and the package then differs from the snapshot its ledger names,
// so that every later change is refused. RewindStory runs, under the
// package's exclusive story lock:
//   1. the recovery of what waits (recoverPendingStoryTransactionsLocked,
//      which finishes an earlier rewind first);
//   2. the record kStoryRewindRecordPath (store/storyroot.h): the command
//      and the snapshot the ledger's last change named, written atomically;
//   3. Git's command, Git given the lock's descriptor (lent_hold.h), so
//      that the lock stays held while Git runs even when this process is
//      killed; the record then marked done with it (what Git writes is
//      Git's: it syncs no working-tree file, and a power loss soon after
//      can take what it wrote, which the next undo puts back);
//   4. the removal of each served story file (snapshot_enumerate.h; never
//      clutter such as story/.DS_Store) that the snapshot of the restored
//      ledger's last change lacks and that still holds the bytes that a
//      snapshot kept in history/ committed at that same path: the undone
//      state's, looked at first, or any other, so that what an earlier
//      stopped or plain Git undo left goes too. Whether Git ignores the
//      file does not matter. A file whose bytes no snapshot committed at
//      its path stays (a user's own, an empty file, a copy of a story file
//      at another path), and so does everything else; the bytes of what
//      goes stay in history/;
//   5. the record removed.
// A rewind stopped anywhere from step 2 on (a kill, an interrupt, the
// daemon's stop of its child, Git cut short) is finished by the next holder
// of the exclusive lock: finishStoryRewindLocked, which the recovery pass
// calls first, runs Git's command again unless the record says it was done,
// then steps 4 and 5. Steps 2 to 5 run only where the package is the top
// folder of its own repository; inside a wider repository Git's command
// runs alone under the lock, and so it does, without a lock, for a package
// without history/ or on a file system that cannot carry the lock.
//
// Git runs through the library's runner (git/history_git.h): the program
// found on PATH, the repository's own configuration checked first. Runs on
// the caller's thread.
//
//   base::Error err = tolq::RewindStory(ctx, path, {tolq::StoryRewindKind::kRestore, hash, "HEAD~2"});
#ifndef TOLQPROTOCOL_TRANSACTION_STORY_REWIND_H_
#define TOLQPROTOCOL_TRANSACTION_STORY_REWIND_H_

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"

namespace tolq {

class StoryReadSession;

// What a rewind puts back: the index's files (an undo) or a commit's.
enum class StoryRewindKind { kUndo, kRestore };

// One rewind.
struct StoryRewind {
  StoryRewindKind kind = StoryRewindKind::kUndo;
  // A restore's commit: its full hash, as `git rev-parse` gives it.
  std::string commit;
  // A restore's revision as its caller named it, for messages.
  std::string named;
};

// Runs the rewind of the package at path, a folder that passed
// ValidatePackageFolder. Errors: Git's failure, "git checkout: git: <run
// error>: <Git's output>" for an undo and "git checkout <named>: git: ..."
// for a restore; the lock's and recovery's, before anything else; the
// record's write ("tolq: record story rewind: %w"); "remove undone story
// files: %w" from the removal, the record then kept for the next holder. A
// Git that ends with a status of its own has refused or failed by itself:
// the record goes and the package is as Git left it. A Git ended by a
// signal keeps the record.
base::Error RewindStory(const base::Context& ctx, const std::string& path, const StoryRewind& rewind);

// What finishStoryRewindLocked found.
enum class StoryRewindFinish {
  kNone,      // no record waits
  kFinished,  // a stopped rewind was finished
  kDropped,   // the record went unfinished: see below
};

// Finishes the rewind whose record waits in root, under the exclusive hold
// of session. A package that Git says is no longer the top of its own
// repository (its .git gone, the folder copied into another one) has its
// record removed and nothing else done. Errors: "%w: story rewind record is not a regular
// file", "%w: decode story rewind record: %v" and "%w: invalid story
// rewind record" (wrapping ErrNotConform()); the record's read; and,
// wrapped "tolq: finish interrupted undo: %w" or "tolq: finish interrupted
// restore of <commit>: %w", Git's failure (the record removed when Git
// ended with a status of its own, kept otherwise) and the removal's (the
// record kept).
base::Result<StoryRewindFinish> finishStoryRewindLocked(const base::Context& ctx, const std::string& root,
                                                        StoryReadSession* session);

}  // namespace tolq

#endif  // TOLQPROTOCOL_TRANSACTION_STORY_REWIND_H_
