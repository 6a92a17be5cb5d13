#include "tolqprotocol/store/package_folder.h"

#include <sys/stat.h>

#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/syserror.h"

namespace tolq {

base::Error ValidatePackageFolder(const std::string& path) {
  base::FileSystem& fs = base::Fs();
  if (!fs.Stat(base::filepath::Join({path, "info.json"})).ok() &&
      !fs.Stat(base::filepath::Join({path, "manifest.json"})).ok()) {
    return base::Errorf("missing info.json or manifest.json in %s", path);
  }
  base::Result<struct stat> story = fs.Stat(base::filepath::Join({path, "story"}));
  if (!story.ok() && base::Is(story.error(), base::ErrNotExist())) {
    return base::Errorf("missing story/ directory in %s", path);
  }
  return {};
}

}  // namespace tolq
