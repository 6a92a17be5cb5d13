#include "tolqprotocol/store/mkdirs.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/filepath.h"
#include "base/fsys.h"
#include "base/syserror.h"
#include "tolqprotocol/store/atomic.h"

namespace tolq {

namespace {

// 1 for a directory (links followed), 0 for something else, -1 for nothing
// there.
int DirState(const std::string& path) {
  base::Result<struct stat> st = base::Fs().Stat(path);
  if (!st.ok()) return -1;
  return S_ISDIR(st->st_mode) ? 1 : 0;
}

}  // namespace

base::Error makeDirectories(const std::string& dir, mode_t mode) {
  const int state = DirState(dir);
  if (state == 1) return base::Error();
  if (state == 0) return base::SysError("mkdir", dir, ENOTDIR);
  const std::string parent = base::filepath::Dir(dir);
  if (parent != dir) {
    if (base::Error err = makeDirectories(parent, mode)) return err;
  }
  base::Error err = base::Fs().Mkdir(dir, mode);
  if (err && DirState(dir) == 1) return base::Error();
  if (err || parent == dir) return err;
  // The new directory's entry survives a power loss only once its parent
  // is synced; without it a document written inside could be lost.
  return syncDir(parent);
}

}  // namespace tolq
