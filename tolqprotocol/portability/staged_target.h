// Where a clone, an archive's import and a screenplay's first import build
// a new package before one rename shows it at its destination, and whether
// a destination leaves room for that building. The clone and the archive
// write below a folder that makeTempDir (tree.h) makes beside the
// destination, in base::filepath::Dir(dest); a first import, below the one
// folder that belongs to its destination's name there, so that imports
// into one destination meet in it and the next one finds what a killed one
// left:
//
//   clone         <dir>/.tolq-clone-<n>/package/...      (Git's work tree, renamed to dest)
//   archive       <dir>/.tolq-import-<n>/...             (the folder itself, renamed to dest)
//   first import  <dir>/.tolq-first-import-<hex>/...     (the folder itself, renamed to dest)
//
// Those paths are longer than the package's own at dest whenever dest's
// last name is shorter than the staging's names, so a destination the
// package fits in can still be one whose staging the file system cannot
// hold. Stateless and safe from several threads.
//
//   if (base::Error err = tolq::CheckStagedImportTarget(dest, tolq::StagedImport::kClone)) return err;
#ifndef TOLQPROTOCOL_PORTABILITY_STAGED_TARGET_H_
#define TOLQPROTOCOL_PORTABILITY_STAGED_TARGET_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace tolq {

// The imports that build a package beside its destination.
enum class StagedImport {
  kClone,        // ClonePackageHistory (remote.h)
  kArchive,      // ImportPackage (package_archive.h)
  kFirstImport,  // the tool's first import of a screenplay into a destination that holds nothing
};

// The name prefixes makeTempDir gives the staging folders.
inline constexpr std::string_view kCloneStagingPrefix = ".tolq-clone-";
inline constexpr std::string_view kArchiveStagingPrefix = ".tolq-import-";

// The prefix of a first import's staging folder.
inline constexpr std::string_view kFirstImportStagingPrefix = ".tolq-first-import-";

// The name of the staging folder of a first import into a destination
// whose last name is name: kFirstImportStagingPrefix and the first 16
// hexadecimal digits of the SHA-256 of name.
std::string FirstImportStagingName(std::string_view name);

// The folder inside a clone's staging folder that Git clones into and
// that becomes the package.
inline constexpr std::string_view kClonedWorkTreeName = "package";

// The longest path kind writes while it builds the package for dest:
// base::filepath::Dir(dest), "/", the staging folder's longest name (its
// prefix and the largest number makeTempDir gives, longestTempDirName; a
// first import's FirstImportStagingName), for a clone "/" and
// kClonedWorkTreeName, then "/" and
// LongestImportPath(listed) (import_target.h), listed being the longest
// path among the package's own files ("" while they are not known yet).
// Joined as text, as the staging joins its paths, not cleaned: the kernel
// measures a path as given.
std::string LongestStagedPath(const std::string& dest, StagedImport kind, const std::string& listed = "");

// Nothing when the file system can hold dest, the package's files below
// it and everything kind writes beside it before the package is placed:
// CheckImportTarget(dest, listed), then base::CheckPathFits of
// LongestStagedPath(dest, kind, listed). Otherwise the first refusal, which
// wraps base::ErrNameTooLong(): CheckImportTarget's, or "the package's
// staging folder would not fit beside it: %w" of the staging path's. The
// clone and the archive's import ask it before they make anything (listed
// ""), and again once they know the package's own longest path: the
// archive's import from its manifest, before it makes anything, the clone
// from the fetched commit's tree, before its checkout. The daemon's routes
// that run them ask it first too.
base::Error CheckStagedImportTarget(const std::string& dest, StagedImport kind, const std::string& listed = "");

}  // namespace tolq

#endif  // TOLQPROTOCOL_PORTABILITY_STAGED_TARGET_H_
