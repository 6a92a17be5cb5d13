#include "base/path_fits.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/syserror.h"

namespace base {

namespace {

// The bound pathconf gives for name on dir; fallback where it gives none.
long boundAt(const std::string& dir, int name, long fallback) {
  errno = 0;
  const long n = ::pathconf(dir.c_str(), name);
  return n > 0 ? n : fallback;
}

}  // namespace

const Error& ErrNameTooLong() {
  static const Error* e = new Error(Error::New("file name too long"));
  return *e;
}

Error CheckPathFits(const std::string& path) {
  // The names of path and where each ends in it.
  std::vector<std::string_view> names;
  std::vector<size_t> ends;
  for (size_t at = 0; at < path.size();) {
    const size_t slash = path.find('/', at);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > at) {
      names.push_back(std::string_view(path).substr(at, end - at));
      ends.push_back(end);
    }
    at = end + 1;
  }
  // The nearest folder of path that exists, found from the deepest up: the
  // names below it are the ones still to be made. The kernel walks the
  // text as given, ".." included, and so does this.
  const std::string top = !path.empty() && path[0] == '/' ? "/" : ".";
  size_t first_new = 0;
  std::string dir = top;
  for (size_t k = names.size(); k-- > 0;) {
    // The folder that would hold names[k].
    std::string holder = k == 0 ? top : path.substr(0, ends[k - 1]);
    errno = 0;
    if (::pathconf(holder.c_str(), _PC_NAME_MAX) >= 0 || errno == 0) {
      first_new = k;
      dir = std::move(holder);
      break;
    }
    if (errno == ENAMETOOLONG) continue;  // measured below, by its names
    if (errno != ENOENT && errno != ENOTDIR) {
      // A folder that cannot be asked (no search right) is left to the
      // call that makes the path: the bounds below are the usual ones.
      first_new = k;
      dir.clear();
      break;
    }
  }
  const long path_bound = dir.empty() ? PATH_MAX : boundAt(dir, _PC_PATH_MAX, PATH_MAX);
  // The bound counts the terminating NUL.
  if (static_cast<long>(path.size()) >= path_bound) {
    return Errorf("%w: path of %d bytes, more than %d: %s", ErrNameTooLong(), path.size(), path_bound - 1, path);
  }
  const long name_bound = dir.empty() ? NAME_MAX : boundAt(dir, _PC_NAME_MAX, NAME_MAX);
  for (size_t k = first_new; k < names.size(); ++k) {
    if (static_cast<long>(names[k].size()) > name_bound) {
      return Errorf("%w: %s is %d bytes, more than %d", ErrNameTooLong(), names[k], names[k].size(), name_bound);
    }
  }
  return Error();
}

bool NamesNoFile(const Error& err) { return Is(err, ErrNotExist()) || Is(err, ErrNameTooLong()); }

}  // namespace base
