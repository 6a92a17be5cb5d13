#include "tolqprotocol/git/lfs_storage.h"

#include <string_view>

#include "base/filepath.h"
#include "base/format.h"
#include "base/path_walk.h"
#include "tolqprotocol/git/folder_links.h"
#include "tolqprotocol/git/repo_config.h"

namespace tolq {

std::string lfsStorageDir(const std::string& common_dir, const std::optional<std::string>& setting) {
  const std::string dir = setting && !setting->empty() ? *setting : "lfs";
  if (base::filepath::IsAbs(dir)) return base::filepath::Clean(dir);
  return base::filepath::Join({common_dir, dir});
}

base::Error checkLFSStorage(const std::string& root, const std::string& common_dir,
                            const std::optional<std::string>& setting) {
  const std::string dir = lfsStorageDir(common_dir, setting);
  std::string named = "lfs.storage";
  if (!setting || setting->empty()) {
    const std::string clean_root = base::filepath::Clean(root);
    named = pathWithin(dir, clean_root) && dir != clean_root
                ? dir.substr(clean_root.size() + (clean_root == "/" ? 0 : 1))
                : dir;
  }
  base::Result<base::PathWalk> lands = base::WalkPath(dir);
  if (!lands.ok()) return base::Errorf("%w: %s: %v", ErrUnsafeRepositoryConfig(), named, lands.error());
  if (liesInside(lands->place(), {root, common_dir})) return base::Error();
  return base::Errorf("%w: %s", ErrUnsafeRepositoryConfig(), named);
}

}  // namespace tolq
