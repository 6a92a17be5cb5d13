#include "tolqprotocol/store/storyroot.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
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
  base::Result<struct stat> rewind = base::Fs().Lstat(base::filepath::Join({root, kStoryRewindRecordPath}));
  if (rewind.ok() || base::SysErrorCode(rewind.error()) != ENOENT) return true;
  const std::string dir = base::filepath::Join({root, "history", "transactions"});
  base::Result<std::vector<base::DirEntry>> entries = base::Fs().ReadDir(dir);
  if (!entries.ok()) return base::SysErrorCode(entries.error()) != ENOENT;
  return !entries->empty();
}

}  // namespace tolq
