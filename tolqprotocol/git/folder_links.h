// Where Git's writes to a package's Git folder land. Git writes its
// configuration, objects, index, references and logs (and any file it
// locks or appends to) through a symbolic link in that folder to the
// place the link names (a lock beside the
// file the link names, then a rename over it), and a package folder can
// come from someone else with such links in it: every Git command on it
// would then write, or replace, a file of the user's elsewhere. The Git
// runner refuses such a package before any command. Reads the disk,
// changes nothing; stateless and safe from several threads.
//
//   if (base::Error err = tolq::checkGitFolderLinks(root)) return err;
#ifndef TOLQPROTOCOL_GIT_FOLDER_LINKS_H_
#define TOLQPROTOCOL_GIT_FOLDER_LINKS_H_

#include <initializer_list>
#include <string>

#include "base/error.h"

namespace tolq {

// Whether path is folder or lies below it, both clean and absolute,
// compared as text.
bool pathWithin(const std::string& path, const std::string& folder);

// Whether place, a path as a walk gives it (base::PathWalk::place():
// absolute, clean, no link on the way), is one of folders or lies below
// one, each folder walked as open walks it (base/path_walk.h: links
// followed); a folder whose walk fails holds nothing.
bool liesInside(const std::string& place, std::initializer_list<std::string> folders);

// No error when root has no ".git" folder (none, or the ".git" file of a
// linked work tree), or when each of the entries of "<root>/.git" that Git
// writes or makes (config, config.worktree, objects, index, refs,
// packed-refs, logs, info, lfs, modules, worktrees, shallow, HEAD,
// ORIG_HEAD, FETCH_HEAD, MERGE_HEAD, MERGE_MSG, MERGE_MODE, AUTO_MERGE,
// COMMIT_EDITMSG, gc.pid, gc.log, rr-cache), and each entry below one where
// Git writes by name (every reference and its log under refs/ and logs/,
// objects/' fan-out folders and packs, the folders and temporary files of
// Git LFS's store under lfs/), is either no symbolic link or one that
// lands inside root or inside the Git folder (walked as open walks it: a
// link that dangles lands where it points). Else, for the first that does
// not (entries in that order, those below in sorted order), "%w:
// .git/<path> is a symbolic link out of the package, to <where it lands,
// quoted>: replace it with a copy of what it names", wrapping
// ErrUnsafeRepositoryConfig() (repo_config.h); a walk that fails gives
// "%w: .git/<path>: <the walk's error>".
base::Error checkGitFolderLinks(const std::string& root);

}  // namespace tolq

#endif  // TOLQPROTOCOL_GIT_FOLDER_LINKS_H_
