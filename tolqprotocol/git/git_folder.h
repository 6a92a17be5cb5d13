// What a package's ".git" is to Git, and its making by `git init`. A
// `git init` stopped part-way (a Ctrl-C within milliseconds of ".git
// appearing, Git killed in its own init) leaves a folder Git does not take
// for a repository: every later command there fails "not a git
// repository", or reaches a repository around the package instead. Such a
// folder, which holds only what Git's init makes before Git takes it
// (description, hooks/, branches/, info/, a HEAD naming a branch as Git's
// init writes it, refs/ and objects/ without a file, a configuration of
// the settings Git's init writes, and the lock files of HEAD and of the
// configuration), is finished by `git init` run over it, which keeps what
// is there; any other folder Git does not take (a HEAD of garbage among
// them, which no init mends) is refused, never mended on a guess. Git is asked about the folder by
// its name (`--git-dir`), never by a search from the package, which would
// go up to a repository around it, and the configuration is read as a
// file, nothing in it run. Git runs through the library's isolation
// (history_git.h). Stateless; safe from any thread.
//
//   base::Result<tolq::GitFolderState> state = tolq::inspectGitFolder(ctx, git, root);
//   if (state.ok() && *state != tolq::GitFolderState::kRepository) err = tolq::initGitFolder(ctx, git, root);
#ifndef TOLQPROTOCOL_GIT_GIT_FOLDER_H_
#define TOLQPROTOCOL_GIT_GIT_FOLDER_H_

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"

namespace tolq {

// What stands at <root>/.git.
enum class GitFolderState {
  kNone,         // nothing
  kRepository,   // what Git takes for a repository (a folder, a link, a ".git" file)
  kStoppedInit,  // a folder of only what a stopped `git init` leaves (see above)
  kUnaccepted,   // anything else that Git does not take for a repository
};

// "tolq: Git does not take the package's .git for a repository"
const base::Error& ErrGitFolderUnaccepted();

// What <root>/.git is, Git (the program's path) asked first. Errors: the folder's inspection ("tolq: inspect %s:
// %w"), the context's, and Git's when it cannot be run.
base::Result<GitFolderState> inspectGitFolder(const base::Context& ctx, const std::string& git,
                                              const std::string& root);

// Makes <root>/.git a repository by `git init --quiet` in root where
// there is none or a stopped init's; a repository is left as it is. A
// folder of the other kind is refused, nothing run: "%w: <root>/.git holds
// more than a stopped git init leaves: move it out of the package, or mend
// it with Git, then initialise again", wrapping ErrGitFolderUnaccepted();
// so is a stopped init's folder that holds a lock file of Git's (a Git
// killed there): "%w: a git init that stopped part-way left <lock file>:
// remove it once no Git runs in the package, then initialise again", and
// one that Git's init leaves a folder Git still does not take, in the
// first refusal's words, so that no refusal names the init again.
// Errors besides: inspectGitFolder's, and "tolq: git init: <run
// error>: <Git's error output>".
base::Error initGitFolder(const base::Context& ctx, const std::string& git, const std::string& root);

// The refusal of a folder of the kUnaccepted kind, as initGitFolder gives
// it.
base::Error unacceptedGitFolder(const std::string& root);

// Why Git does not take <root>/.git for a repository, in one line that
// names the folder and what mends it, wrapping ErrGitFolderUnaccepted(): a
// stopped init's folder reads "%w: <root>/.git is what a git init that
// stopped part-way leaves: initialise the package's history again
// (zarnu-tools tolq init <root>) to finish it", or initGitFolder's refusal
// of the lock file a killed Git left there; a folder of the other kind,
// unacceptedGitFolder's words. No error where Git takes the folder, where
// nothing stands there, or where the folder cannot be told (the
// inspection failed): the caller keeps its own error then. For the Git
// runner, whose commands Git refuses in such a folder.
base::Error gitFolderRefusal(const base::Context& ctx, const std::string& git, const std::string& root);

}  // namespace tolq

#endif  // TOLQPROTOCOL_GIT_GIT_FOLDER_H_
