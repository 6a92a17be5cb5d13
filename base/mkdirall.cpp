#include "base/mkdirall.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/filepath.h"
#include "base/fsys.h"
#include "base/syserror.h"

namespace base {

base::Error MkdirAll(const std::string& path, mode_t mode) { return MkdirAll(path, mode, nullptr); }

base::Error MkdirAll(const std::string& path, mode_t mode, std::vector<std::string>* made) {
  if (path.empty() || path == "." || path == "/") return {};
  base::Result<struct stat> st = base::Fs().Stat(path);
  if (st.ok()) {
    if (S_ISDIR(st->st_mode)) return {};
    return base::SysError("mkdir", path, ENOTDIR);
  }
  // The parent as written: cleaned, "<link>/../x" would name the x beside
  // the link, not the one the kernel reaches from the link's target.
  std::string parent = base::filepath::DirAsWritten(path);
  if (parent != path) {
    if (base::Error err = MkdirAll(parent, mode, made)) return err;
  }
  base::Error err = base::Fs().Mkdir(path, mode);
  if (!err) {
    if (made != nullptr) made->push_back(path);
    return {};
  }
  if (base::Is(err, base::ErrExist())) {
    base::Result<struct stat> again = base::Fs().Stat(path);
    if (again.ok() && S_ISDIR(again->st_mode)) return {};
  }
  return err;
}

void RemoveMadeFolders(const std::vector<std::string>& made) {
  for (auto it = made.rbegin(); it != made.rend(); ++it) (void)base::Fs().Rmdir(*it);
}

}  // namespace base
