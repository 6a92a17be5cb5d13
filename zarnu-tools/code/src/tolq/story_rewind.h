// The story side of an undo or a restore by Git. Git puts back the tracked
// files of the index or of a commit, story/ledger.json among them, and
// keeps every untracked file; the served story documents that the undone
// changes added stay behind, and the package then differs from the
// snapshot its ledger names, so that every later change is refused.
// RewindStory runs the Git command under the package's exclusive story
// lock and then takes away each served story file that the undone state
// had committed, still with the bytes it committed, and that the restored
// snapshot lacks (its bytes stay in history/). Nothing else is touched: no
// file outside the served set, no served file the user put there or
// changed, nothing Git ignores. The lock: when the daemon runs the tool it
// holds the lock around the run, having recovered waiting transactions,
// and lends it (lock/lent_hold.h); otherwise the tool takes it here,
// recovers, and holds it through the command and the removal. Runs on the
// caller's thread.
//
//   base::Error err = tools::tolqpkg::RewindStory(path, {command, own_top, ignored});
#ifndef TOOLS_TOLQ_STORY_REWIND_H_
#define TOOLS_TOLQ_STORY_REWIND_H_

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace tools::tolqpkg {

// What the rewind asks of the package's Git.
struct StoryRewindGit {
  // The undo's or the restore's Git command.
  std::function<base::Error()> command;
  // Whether the package is the top folder of its own repository; asked
  // before the command. A package inside a wider repository keeps Git's
  // undo alone.
  std::function<bool()> own_top;
  // Of the package paths given, those Git ignores.
  std::function<base::Result<std::set<std::string>>(const std::vector<std::string>& paths)> ignored;
};

// Runs git.command for the package at path (a folder that passed
// tolq::ValidatePackageFolder) and removes what the undone changes left
// (see above). A package without history/, or on a file system that cannot
// carry the story lock, gets the command alone. Errors: the lock's and
// recovery's, before the command; the command's; "remove undone story
// files: %w" from the removal. A restored ledger that cannot be read
// leaves the files as Git left them.
base::Error RewindStory(const std::string& path, const StoryRewindGit& git);

}  // namespace tools::tolqpkg

#endif  // TOOLS_TOLQ_STORY_REWIND_H_
