#include "tolqprotocol/store/package_folder.h"

#include <sys/stat.h>

#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/syserror.h"
#include "tolqprotocol/store/storyroot.h"

namespace tolq {

base::Error ValidatePackageFolder(const std::string& path) {
  // The folder the file system reaches through path, not the one its text
  // cleaned names.
  const std::string root = settledStoryPackageRoot(path);
  base::FileSystem& fs = base::Fs();
  if (!fs.Stat(base::filepath::Join({root, "info.json"})).ok() &&
      !fs.Stat(base::filepath::Join({root, "manifest.json"})).ok()) {
    return base::Errorf("missing info.json or manifest.json in %s", path);
  }
  base::Result<struct stat> story = fs.Stat(base::filepath::Join({root, "story"}));
  if (!story.ok() && base::Is(story.error(), base::ErrNotExist())) {
    return base::Errorf("missing story/ directory in %s", path);
  }
  return {};
}

}  // namespace tolq
