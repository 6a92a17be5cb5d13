// An undo or a restore of a story package by Git, finished whole or never
// begun as far as the story is concerned. Git's command (`checkout -- .`,
// or `checkout <commit> -- .`) puts back the tracked files of the index or
// of a commit, story/ledger.json among them, and keeps every untracked
// file: the served story documents that the undone changes added stay
// behind, and the package then differs from the snapshot its ledger names,
// so that every later change is refused. RewindStory runs, under the
// package's exclusive story lock:
//   1. the recovery of what waits (recoverPendingStoryTransactionsLocked,
//      which judges an earlier rewind's record first);
//   2. the test that the package is the top folder of its own repository
//      (`git rev-parse --show-toplevel`): a test that fails fails the
//      command, before anything changes; a package that Git says lies
//      inside a wider repository, or whose working tree's Git folder holds
//      no record (storyRewindRecordPath, store/storyroot.h), gets Git's
//      command alone, still under the lock;
//   3. the tree Git's command writes (the commit's for a restore, the
//      index's for an undo) checked: one with a symbolic link where the
//      package's own files are written is refused, naming it, before
//      anything changes (store/received_links.h; the other road checks it
//      first too); then Git's index refreshed (`update-index -q --unmerged --refresh`): its
//      file information brought up to date with the working files, so
//      that Git's command writes only the files whose bytes or mode differ
//      from what it puts there, and no tracked file of history/ that holds
//      Git's bytes, on a package copied or moved (whose every file has new
//      file information) as in place; the other road refreshes too;
//   4. the record, written atomically in that Git folder, where no
//      checkpoint, clone, push or export takes it: the command, the
//      package folder's identity, the snapshot the ledger's last change
//      named, and each story file Git's command writes with what stands
//      there and what the command puts there (rewind_changes.h), asked of
//      Git before the command runs;
//   5. history/ apart from Git's command (gitRewindChanges,
//      rewind_changes.h, asked with the record's questions, which refuse
//      before anything changes where the real bytes of a history file to
//      write are not on hand): no history file that stands is written,
//      removed or renamed over, only a missing one published with its real
//      bytes and one whose bytes do not hash to its name replaced by them,
//      then a restore's index entries of the commit set without a file
//      written; then Git's command for every other path, Git given the lock's
//      descriptor (lent_hold.h) for each, so that the lock stays held while
//      Git runs even when this process is killed; the record then marked
//      done with it (what Git writes is Git's: it syncs no working-tree
//      file, and a power loss soon after can take what it wrote, which the
//      next undo puts back). From the record to the end a first stop by
//      signal waits for the rewind (base::StopDeferral): Git is stopped
//      only by a second;
//   6. the removal of each served story file (snapshot_enumerate.h; never
//      clutter such as story/.DS_Store) that the snapshot of the restored
//      ledger's last change lacks and that still holds the bytes that a
//      snapshot kept in history/ committed at that same path: the undone
//      state's, looked at first, or any other, so that what an earlier
//      stopped or plain Git undo left goes too. Whether Git ignores the
//      file does not matter. A file whose bytes no snapshot committed at
//      its path stays (a user's own, an empty file, a copy of a story file
//      at another path), and so does everything else; the bytes of what
//      goes stay in history/. Git's index entries of the files that go are
//      taken out first, so that the index holds none of them (a file the
//      commit lacks that stays keeps its entry);
//   7. the record removed.
// A rewind stopped after step 4 (a kill, an interrupt, the daemon's stop
// of its child, Git cut short) is judged by the next holder of the
// exclusive lock, which never runs Git for it (finishStoryRewindLocked,
// which the recovery pass calls first): story files as the rewind found
// them (nothing began, or the user put them back) change nothing; story
// files as Git's command leaves them, or a record marked done, get step 6
// (its files removed, Git's index left as it stands) and 7, so that a file
// changed since the stop keeps its bytes; story files as the rewind found
// them while history files that step 5 was writing are still missing or
// do not hash to their names keep the record, stripped to those files,
// for the next rewind and for the checkpoint's refusal; anything
// else (Git cut short, a story file changed by hand meanwhile) changes
// nothing, the story check then names a file that differs and the next
// undo or restore runs its whole command. The record goes in every case.
// Without history/, or on a file system that cannot carry the lock, Git's
// command runs alone and unlocked.
//
// Git runs through the library's runner (git/history_git.h): the program
// found on PATH, the repository's own configuration checked first. Runs on
// the caller's thread.
//
//   base::Error err = tolq::RewindStory(ctx, path, {tolq::StoryRewindKind::kRestore, hash, "HEAD~2"});
#ifndef TOLQPROTOCOL_TRANSACTION_STORY_REWIND_H_
#define TOLQPROTOCOL_TRANSACTION_STORY_REWIND_H_

#include <string>
#include <vector>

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

// What a rewind that succeeded did beyond putting back the story.
struct StoryRewindDone {
  // The history files whose bytes did not hash to their names, each
  // replaced by the bytes that do, in path order.
  std::vector<std::string> mended_history;
};

// Runs the rewind of the package at path, a folder that passed
// ValidatePackageFolder; done, when given, gets what it did. Errors: the
// lock's and recovery's, before anything else; Git's failure, of the test,
// the refresh (a lock file of Git's index named with what to do about it),
// the questions of step 4, the history step or the command, "git checkout:
// git: <run error>: <Git's output>" for an undo and "git checkout <named>:
// git: ..." for a restore, and in the same words the history step's
// refusal of a history file whose real bytes are not on hand
// (gitRewindChanges), before anything changes; the record's write
// ("tolq: record story rewind: %w"); "remove undone story files: %w" from
// the removal, the record then kept for the next holder. A Git command
// that ends with a status of its own has refused or failed by itself: the
// record goes and the package is as Git left it. One ended by a signal
// keeps the record.
base::Error RewindStory(const base::Context& ctx, const std::string& path, const StoryRewind& rewind,
                        StoryRewindDone* done = nullptr);

// What finishStoryRewindLocked did.
struct StoryRewindFinish {
  enum Kind {
    kNone,      // no record waits
    kFinished,  // a stopped rewind's removal was finished
    kDropped,   // the record went, nothing else changed: why says why
    kKept,      // a rewind stopped in its history step left files to mend: the record waits for them
  };
  Kind kind = kNone;
  std::string why;
};

// Judges the rewind whose record waits for the package at root (see the
// header), under the exclusive hold of session, without running Git. A
// record of another folder (a copy of the package, its Git folder with it)
// is removed and nothing else done; so is a record an earlier release left
// at kLegacyStoryRewindRecordPath. Errors: "%w: story rewind record <path>
// is not a regular file", "%w: decode story rewind record <path>: %v" and
// "%w: invalid story rewind record <path>" (wrapping ErrNotConform()), each
// stopping every holder until the file named is removed; the record's read;
// and, wrapped "tolq: finish interrupted undo:
// %w" or "tolq: finish interrupted restore of <commit>: %w", the
// observation's and the removal's (the record kept).
base::Result<StoryRewindFinish> finishStoryRewindLocked(const base::Context& ctx, const std::string& root,
                                                        StoryReadSession* session);

// The refusal of a checkpoint of the package at root while history files
// that a rewind stopped in its history step left to mend still wait (the
// record finishStoryRewindLocked keeps for them): "tolq: a restore of
// <commit> (or: an undo) that stopped part-way left <n> history files to
// mend (<the first three> and <n> more): nothing is committed; run
// zarnu-tools tolq restore <root> --checkpoint <commit> (or: zarnu-tools
// tolq undo <root>) to mend them". Git holds such files as it found them
// (a pointer's text, where its index holds the pointer), so no commit would
// take them. No error where none waits; the record's read's errors. The
// caller holds the package's story lock exclusively, taken with the
// recovery.
base::Error historyMendWaitsLocked(const std::string& root);

}  // namespace tolq

#endif  // TOLQPROTOCOL_TRANSACTION_STORY_REWIND_H_
