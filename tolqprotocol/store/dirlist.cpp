#include "tolqprotocol/store/dirlist.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/syserror.h"

namespace tolq {

namespace {

mode_t TypeOf(int dir_fd, const dirent& e) {
  switch (e.d_type) {
    case DT_REG:
      return S_IFREG;
    case DT_DIR:
      return S_IFDIR;
    case DT_LNK:
      return S_IFLNK;
    case DT_FIFO:
      return S_IFIFO;
    case DT_SOCK:
      return S_IFSOCK;
    case DT_CHR:
      return S_IFCHR;
    case DT_BLK:
      return S_IFBLK;
    default:
      break;
  }
  struct stat st {};
  if (::fstatat(dir_fd, e.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  return st.st_mode & S_IFMT;
}

}  // namespace

base::Result<std::vector<DirEntry>> readDir(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return base::SysError("open", dir, errno);
  std::vector<DirEntry> entries;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) {
        const int code = errno;
        ::closedir(d);
        return base::SysError("readdirent", dir, code);
      }
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    entries.push_back(DirEntry{e->d_name, TypeOf(::dirfd(d), *e)});
  }
  ::closedir(d);
  return entries;
}

base::Result<std::vector<DirEntry>> readDirSorted(const std::string& dir) {
  base::Result<std::vector<DirEntry>> entries = readDir(dir);
  if (!entries.ok()) return entries;
  std::sort(entries->begin(), entries->end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace tolq
