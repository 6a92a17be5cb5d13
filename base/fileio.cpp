#include "base/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "base/fsys.h"
#include "base/syserror.h"

namespace base {

Result<std::string> ReadFile(const std::string& path) { return ReadFile(path, SIZE_MAX - 1); }

Result<std::string> ReadFile(const std::string& path, size_t limit) {
  FileSystem& fs = Fs();
  Result<File> opened = fs.Open(path, O_RDONLY, 0);
  if (!opened.ok()) return opened.error();
  File file = std::move(*opened);
  // Read straight into the string, sized from the file's length; a file that
  // grows meanwhile is read to its end all the same.
  size_t want = 64 * 1024;
  Result<struct stat> st = fs.Fstat(file);
  if (st.ok() && S_ISREG(st->st_mode) && st->st_size > 0) {
    if (static_cast<uint64_t>(st->st_size) > limit) {
      (void)fs.Close(file);
      return SysError("read", path, EFBIG);
    }
    want = static_cast<size_t>(st->st_size) + 1;
  }
  // One byte past the limit tells a file at the limit from a larger one.
  want = std::min(want, limit + 1);
  std::string out;
  size_t used = 0;
  out.resize(want);
  for (;;) {
    if (used > limit) {
      (void)fs.Close(file);
      return SysError("read", path, EFBIG);
    }
    if (used == out.size()) out.resize(std::min(out.size() * 2, limit + 1));
    Result<size_t> n = fs.Read(file, out.data() + used, out.size() - used);
    if (!n.ok()) {
      (void)fs.Close(file);  // the read's failure is the one that matters
      return n.error();
    }
    if (*n == 0) break;
    used += *n;
  }
  (void)fs.Close(file);  // opened for reading: a failed close loses nothing
  out.resize(used);
  return out;
}

}  // namespace base
