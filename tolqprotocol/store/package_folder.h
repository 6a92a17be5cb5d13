// What makes a folder a story package to the programs that are handed a
// path: it holds info.json or manifest.json and a "story" entry. The
// daemon's project checks and the tool's history writes ask this before
// anything touches the folder, so that a user's own folder (a Git
// repository of their letters, a folder of projects) is never taken for a
// package. Stateless and safe from any thread.
//
//   if (base::Error err = tolq::ValidatePackageFolder(path)) return err;  // not a package
#ifndef TOLQPROTOCOL_STORE_PACKAGE_FOLDER_H_
#define TOLQPROTOCOL_STORE_PACKAGE_FOLDER_H_

#include <string>

#include "base/error.h"

namespace tolq {

// No error when the folder path reaches (settledStoryPackageRoot: a ".."
// after a link leads up from the link's target) holds info.json or
// manifest.json (links followed) and a "story" entry that exists in any
// form: "missing info.json or manifest.json in %s", "missing story/
// directory in %s", with the path as given. A relative path is taken from
// the working directory.
base::Error ValidatePackageFolder(const std::string& path);

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORE_PACKAGE_FOLDER_H_
