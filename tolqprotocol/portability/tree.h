// Whole directory trees through the durable-file seam (base::Fs()): a new
// private directory beside a destination, the removal of a tree, and the
// flush of a tree before the rename that places it. Clone and import build
// a package under such a directory (staged_target.h) and show it at its
// destination with one rename. Safe from several threads; each call works
// on its own tree.
#ifndef TOLQPROTOCOL_PORTABILITY_TREE_H_
#define TOLQPROTOCOL_PORTABILITY_TREE_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fsys.h"
#include "base/result.h"

namespace tolq {

// Makes the directory parent/<prefix><n>, n a random number of at most
// twelve decimal digits, mode 0700, and returns its path; another name is
// tried when one is taken.
base::Result<std::string> makeTempDir(const std::string& parent, std::string_view prefix);

// The longest name makeTempDir gives a directory with prefix: the prefix
// and the largest number it draws.
std::string longestTempDirName(std::string_view prefix);

// Removes path and everything under it, links not followed; an absent path
// is no error. Below path every entry is named relative to its open
// directory (base::FileSystem's OpenAt, ReadDirAt and RemoveAt), so a tree
// is removed whole however long the paths a program made in it relative
// to its own folders (Git's clone in a staging folder, say), as long as
// path itself fits; only a few of its directories are held open at once.
// Stops at the first failure, and refuses to go on ("remove <dir>: the
// folder moved while its tree was removed") when a directory reopened
// through ".." is not the one it left.
base::Error removeTree(const std::string& path);

// Flushes every regular file and directory under dir (dir included) to
// stable storage, so that a rename of dir cannot outlive its contents: the
// files first, then the directories, each batch synced at once.
base::Error syncTree(const std::string& dir);

// Whether the open file's first 42 bytes are the Git LFS pointer version
// line: such a file stands for an object that was never fetched.
base::Result<bool> isLFSPointerFile(const base::File& file);

// Whether anything is at path (a link not followed); a failure other than
// absence counts as something.
bool pathTaken(const std::string& path);

}  // namespace tolq

#endif  // TOLQPROTOCOL_PORTABILITY_TREE_H_
