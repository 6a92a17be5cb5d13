// The tool's own folder inside a story package, ".zarnu", and the folders
// below it (".zarnu/stale" for staleness markers; the recovery manifest
// lives in ".zarnu" itself). A package can come from elsewhere, and a Git
// clone carries symbolic links, so these folders are reached without
// following any: every component from ".zarnu" down must be a real folder
// (lstat), and the files in them are opened with O_NOFOLLOW (OpenNoFollow).
// A link there is refused, so nothing the tool writes or removes lands
// outside the package. The package folder itself may be reached through a
// link the user gave, and spelled through "." or ".." (a ".." after a link
// leads up from the link's target): the folders are named below its
// settled root (tolq::settledStoryPackageRoot), where the file system
// walks. Safe from several threads.
//
//   base::Result<std::string> dir = tools::common::PackageToolFolder(pkg, "stale", true);
//   if (!dir.ok()) return dir.error();
//   base::Result<base::File> f = tools::common::OpenNoFollow(*dir + "/analysis", O_WRONLY | O_CREAT | O_TRUNC);
#ifndef TOOLS_COMMON_PACKAGE_FOLDER_H_
#define TOOLS_COMMON_PACKAGE_FOLDER_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fsys.h"
#include "base/result.h"

namespace tools::common {

// "refusing to follow a symbolic link inside the package": the sentinel that
// every refusal of a link wraps.
const base::Error& ErrLinkInPackage();

// The path of package/.zarnu, or of package/.zarnu/sub when sub is not
// empty (one plain folder name), once ".zarnu" and sub are each a real
// folder or absent. With create, the absent ones are made (mode 0755), the
// package folder and its parents first; without, an absent folder is left
// to the caller's own read to find.
// Errors: "%s: %w" (the component's path) around ErrLinkInPackage(), "%s is
// not a directory", "create %s: %w" and the status query's.
base::Result<std::string> PackageToolFolder(const std::string& package, std::string_view sub, bool create);

// Opens path with flags (O_NOFOLLOW is added; mode 0644 when created): a
// link at path fails as "%s: %w" around ErrLinkInPackage(), other failures
// are the file seam's.
base::Result<base::File> OpenNoFollow(const std::string& path, int flags);

}  // namespace tools::common

#endif  // TOOLS_COMMON_PACKAGE_FOLDER_H_
