// Where Git LFS keeps a repository's objects, and the Git runner's refusal
// of a place outside the repository. Git LFS writes each object it cleans,
// fetches or receives under one folder: "lfs" in the repository's Git
// common folder, or the folder "lfs.storage" names, an absolute one as it
// stands and a relative one from the common folder, its ".." taken from the
// text as Git LFS takes it. The disk then decides where that folder is: a
// link on the way leads wherever it points. A repository's own
// configuration, or a link inside its Git folder, must not send those
// writes out of the repository. Reads the disk, changes nothing;
// stateless.
#ifndef TOLQPROTOCOL_GIT_LFS_STORAGE_H_
#define TOLQPROTOCOL_GIT_LFS_STORAGE_H_

#include <optional>
#include <string>

#include "base/error.h"

namespace tolq {

// The folder Git LFS keeps its objects under, as text: common_dir (the
// repository's Git common folder, absolute) joined with "lfs" when setting
// is none or empty, else the setting, joined to common_dir when relative;
// made clean (".." taken from the text).
std::string lfsStorageDir(const std::string& common_dir, const std::optional<std::string>& setting);

// No error when lfsStorageDir, walked on the disk as open walks it (links
// followed, base/path_walk.h), ends inside root or inside common_dir (each
// walked the same way): the package or, for a repository reached by a local
// path, that repository. Else "%w: lfs.storage" of
// ErrUnsafeRepositoryConfig() when setting is given, and "%w: <the folder>"
// when not (relative to root when it is written under it, as ".git/lfs"); a
// walk that fails gives the same refusal followed by ": " and the walk's
// error.
base::Error checkLFSStorage(const std::string& root, const std::string& common_dir,
                            const std::optional<std::string>& setting);

}  // namespace tolq

#endif  // TOLQPROTOCOL_GIT_LFS_STORAGE_H_
