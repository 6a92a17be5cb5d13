#include "tolqprotocol/portability/tree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <random>

#include "base/fsys.h"
#include "base/syserror.h"
#include "tolqprotocol/history/object_names.h"
#include "tolqprotocol/store/atomic.h"

namespace tolq {

base::Result<std::string> makeTempDir(const std::string& parent, std::string_view prefix) {
  static thread_local std::mt19937_64 rng(std::random_device{}());
  for (int attempt = 0;; ++attempt) {
    const std::string path = parent + "/" + std::string(prefix) + std::to_string(rng() % 1000000000000ULL);
    base::Error err = base::Fs().Mkdir(path, 0700);
    if (!err) return path;
    if (!base::Is(err, base::ErrExist()) || attempt >= 100) return err;
  }
}

base::Error removeTree(const std::string& path) {
  base::Result<struct stat> st = base::Fs().Lstat(path);
  if (!st.ok()) return base::Is(st.error(), base::ErrNotExist()) ? base::Error() : st.error();
  if (!S_ISDIR(st->st_mode)) {
    base::Error err = base::Fs().Remove(path);
    return base::Is(err, base::ErrNotExist()) ? base::Error() : err;
  }
  base::Result<std::vector<base::DirEntry>> entries = base::Fs().ReadDir(path);
  if (!entries.ok()) return entries.error();
  for (const base::DirEntry& e : *entries) {
    if (base::Error err = removeTree(path + "/" + e.name)) return err;
  }
  base::Error err = base::Fs().Rmdir(path);
  return base::Is(err, base::ErrNotExist()) ? base::Error() : err;
}

base::Error syncTree(const std::string& dir) {
  base::Result<std::vector<base::DirEntry>> entries = base::Fs().ReadDir(dir);
  if (!entries.ok()) return entries.error();
  for (const base::DirEntry& e : *entries) {
    const std::string path = dir + "/" + e.name;
    if (e.type == S_IFDIR) {
      if (base::Error err = syncTree(path)) return err;
    } else if (e.type == S_IFREG) {
      base::Result<base::File> f = base::Fs().Open(path, O_RDONLY, 0);
      if (!f.ok()) return f.error();
      base::Error err = syncFile(*f);
      base::Error closed = base::Fs().Close(*f);
      if (err) return err;
      if (closed) return closed;
    }
  }
  return stageDirectory(dir);
}

base::Result<bool> isLFSPointerFile(const base::File& file) {
  std::string head(kGitLFSVersionLine.size(), '\0');
  size_t got = 0;
  while (got < head.size()) {
    base::Result<size_t> n = base::Fs().ReadAt(file, head.data() + got, head.size() - got, static_cast<int64_t>(got));
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    got += *n;
  }
  return got == head.size() && head == kGitLFSVersionLine;
}

bool pathTaken(const std::string& path) {
  base::Result<struct stat> st = base::Fs().Lstat(path);
  return st.ok() || !base::Is(st.error(), base::ErrNotExist());
}

}  // namespace tolq
