#include "tolqprotocol/store/storyroot.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/filepath.h"
#include "base/format.h"
#include "base/syserror.h"

namespace tolq {

base::Result<std::string> resolveStoryPackageRoot(const std::string& path) {
  std::string absolute = path;
  if (!base::filepath::IsAbs(path)) {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
      return base::Errorf("tolq: resolve story package path: %w", base::SysError("getwd", path, errno));
    }
    absolute = base::filepath::Join({cwd, path});
  }
  char resolved[PATH_MAX];
  if (::realpath(absolute.c_str(), resolved) == nullptr) {
    return base::Errorf("tolq: resolve story package directory: %w", base::SysError("lstat", absolute, errno));
  }
  return std::string(resolved);
}

bool storyTransactionsPending(const std::string& root) {
  const std::string dir = base::filepath::Join({root, "history", "transactions"});
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return errno != ENOENT;
  bool any = false;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    any = true;
    break;
  }
  const bool failed = !any && errno != 0;
  ::closedir(d);
  return any || failed;
}

}  // namespace tolq
