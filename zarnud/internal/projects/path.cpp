/*
 * Decides whether a path leads to a project and brings it to one form. canonicalProjectPath
 * resolves first and validates the result, so the folder that was checked is the one whose path is
 * returned. absolutePath works on the text alone and needs no existing file, while sameFile
 * compares what two paths lead to.
 */
#include "zarnud/internal/projects/path.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/syserror.h"
#include "tolqprotocol/store/package_folder.h"

namespace zarnud::projects {

const base::Error& ErrNoProject() {
  static const base::Error err = base::Error::New("no project at this path");
  return err;
}

base::Error Validate(const std::string& path) { return tolq::ValidatePackageFolder(path); }

base::Result<std::string> absolutePath(const std::string& path) {
  // Clean removes ".." as text: "/a/link/../b" becomes "/a/b", wherever link points.
  if (base::filepath::IsAbs(path)) return base::filepath::Clean(path);
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf) == nullptr) return base::SysError("getwd", "", errno);
  return base::filepath::Join({buf, path});
}

base::Result<std::string> canonicalProjectPath(const std::string& path) {
  // Made absolute but not cleaned as text: realpath takes a ".." after a
  // link from the link's target, as the file system does.
  std::string abs = path;
  if (!base::filepath::IsAbs(path)) {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf) == nullptr) return base::SysError("getwd", "", errno);
    abs = std::string(buf) + "/" + path;
  }
  // With link pointing to "/x/y", "/a/link/../b" resolves to "/x/b". Given a null buffer, realpath
  // allocates the result, so it is copied into out and freed before validation can return.
  char* resolved = realpath(abs.c_str(), nullptr);
  if (resolved == nullptr) {
    return base::Errorf("%w: %v", ErrNoProject(), base::SysError("realpath", abs, errno));
  }
  std::string out(resolved);
  free(resolved);
  if (base::Error err = Validate(out)) return base::Errorf("%w: %v", ErrNoProject(), err);
  return out;
}

bool sameFile(const std::string& a, const std::string& b) {
  base::Result<struct stat> sa = base::Fs().Stat(a);
  if (!sa.ok()) return false;
  base::Result<struct stat> sb = base::Fs().Stat(b);
  if (!sb.ok()) return false;
  // Both numbers are needed, because an inode number is unique only within its device.
  return sa->st_dev == sb->st_dev && sa->st_ino == sb->st_ino;
}

}  // namespace zarnud::projects
