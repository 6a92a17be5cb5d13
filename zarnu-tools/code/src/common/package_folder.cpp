#include "zarnu-tools/code/src/common/package_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/filepath.h"
#include "base/format.h"
#include "base/mkdirall.h"
#include "base/syserror.h"
#include "tolqprotocol/store/storyroot.h"

namespace tools::common {

namespace {

// Checks (and with create makes) one folder component.
base::Error realFolder(const std::string& path, bool create) {
  base::Result<struct stat> st = base::Fs().Lstat(path);
  if (!st.ok() && base::Is(st.error(), base::ErrNotExist())) {
    if (!create) return base::Error();
    base::Error made = base::Fs().Mkdir(path, 0755);
    if (made && !base::Is(made, base::ErrExist())) return base::Errorf("create %s: %w", path, made);
    st = base::Fs().Lstat(path);  // made here, or by another writer meanwhile
  }
  if (!st.ok()) return st.error();
  if (S_ISLNK(st->st_mode)) return base::Errorf("%s: %w", path, ErrLinkInPackage());
  if (!S_ISDIR(st->st_mode)) return base::Errorf("%s is not a directory", path);
  return base::Error();
}

}  // namespace

const base::Error& ErrLinkInPackage() {
  static const base::Error* e =
      new base::Error(base::Error::New("refusing to follow a symbolic link inside the package"));
  return *e;
}

base::Result<std::string> PackageToolFolder(const std::string& package, std::string_view sub, bool create) {
  // The package folder is the user's to name, through a link or not.
  if (create) {
    if (base::Error err = base::MkdirAll(package, 0755)) return base::Errorf("create %s: %w", package, err);
  }
  // Joined to the settled root: a join to the path as given would clean a
  // ".." after a link out of it and name the folder beside the link.
  std::string path = base::filepath::Join({tolq::settledStoryPackageRoot(package), ".zarnu"});
  if (base::Error err = realFolder(path, create)) return err;
  if (sub.empty()) return path;
  path = base::filepath::Join({path, sub});
  if (base::Error err = realFolder(path, create)) return err;
  return path;
}

base::Result<base::File> OpenNoFollow(const std::string& path, int flags) {
  base::Result<base::File> f = base::Fs().Open(path, flags | O_NOFOLLOW, 0644);
  if (!f.ok() && base::SysErrorCode(f.error()) == ELOOP) return base::Errorf("%s: %w", path, ErrLinkInPackage());
  return f;
}

}  // namespace tools::common
