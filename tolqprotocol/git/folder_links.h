// What a package's Git folder may hold, so that Git writes nowhere outside
// the package and the repository it belongs to. Git writes its
// configuration, objects, index, references, logs, worktree records and any
// file it locks or appends to through a symbolic link in that folder to
// the place the link names (a lock beside the file the link names, then a
// rename over it), and its automatic maintenance deletes what a link under
// worktrees/ names; a package folder can come from someone else with such
// links in it, at any depth. So the rule is one: no symbolic link anywhere
// in the Git folder (and in the common folder of a linked work tree's),
// but in the one place where a link cannot make Git write or delete
// anything elsewhere:
//
//   objects/<xx>/  the entries of the loose objects' fan-out folders
//                  (Git's own two lower-case hexadecimal digits; each must
//                  be a folder) are not listed. Git puts a loose object in
//                  place by writing a temporary file and linking it to its
//                  name only where no entry stands, never writing through
//                  one it finds (it only resets the times of an object it
//                  would write again), removes one by unlinking the entry
//                  itself, and reads one only as a compressed object of
//                  its own format, whose name is its hash. So the check's
//                  cost stays flat however many loose objects the history
//                  holds.
//
// Everything else is refused, the hooks' folder too: Git runs no hook
// there (the runner fixes the hooks' path), but Git LFS installs its hooks
// into it on some of its commands.
//
// A ".git" that is a link or a ".git" file must lead to a Git folder that
// serves this package alone: not a folder named ".git" beside another
// working tree, and, for a folder holding "commondir" (a linked work
// tree's), one that lies in its common folder's worktrees/ and whose
// "gitdir" names this package's ".git"; a commit through any other would
// move another repository's branch and replace its index. Reads the disk,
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

// No error when root has no ".git", or when the Git folder its ".git"
// leads to serves root alone and, with its common folder, holds no
// symbolic link but where the header admits one. Else, wrapping
// ErrUnsafeRepositoryConfig() (repo_config.h):
//   "%w: <path> is a symbolic link in the Git folder, to <where it lands,
//   quoted>: Git writes through it; replace it with a copy of what it
//   names", for the first link met (entries in directory order), <path>
//   ".git/<relative path>" inside root's own ".git" folder, else the
//   absolute path;
//   "%w: .git leads to <folder, quoted>, the Git folder of another working
//   tree: a commit there would change that repository; give the package a
//   history of its own" for a link, ".git" file or "commondir" that leads
//   where the header refuses;
//   "%w: <path>: <the walk's error>" where a walk fails.
// Joined as text, never cleaned: the kernel takes a ".." after a link in
// root from the link's target, as Git, running in root, does.
base::Error checkGitFolderLinks(const std::string& root);

// The same rule for the Git folder git_dir and its common folder
// common_dir (both absolute) that Git found around a folder without a
// ".git" of its own: links named by their absolute paths.
base::Error checkFoundGitFolder(const std::string& git_dir, const std::string& common_dir);

}  // namespace tolq

#endif  // TOLQPROTOCOL_GIT_FOLDER_LINKS_H_
