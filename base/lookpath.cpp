/*
 * Searches a colon-separated list front to back for the first executable regular file; each miss
 * wraps one shared sentinel, so callers can test for it.
 */
#include "base/lookpath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/format.h"

namespace base {

const Error& ErrProgramNotFound() {
  static const Error* e = new Error(Error::New("program not found on PATH"));
  return *e;
}

namespace {

bool executableFile(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a program counts. Folders are refused here because their
  // execute bit means search, which access would accept.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

Result<std::string> LookPathIn(std::string_view name, std::string_view path_list) {
  if (name.empty()) return Errorf("%w: %q", ErrProgramNotFound(), name);
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    if (executableFile(path)) return path;
    return Errorf("%w: %s", ErrProgramNotFound(), name);
  }
  while (true) {
    size_t colon = path_list.find(':');
    // Without a colon left, substr(0, npos) takes the rest. "/bin::x" gives "/bin", "" and "x",
    // and only "/bin" is searched.
    std::string_view dir = path_list.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string path(dir);
      if (path.back() != '/') path += '/';
      path += name;
      if (executableFile(path)) return path;
    }
    if (colon == std::string_view::npos) break;
    path_list.remove_prefix(colon + 1);
  }
  return Errorf("%w: %s", ErrProgramNotFound(), name);
}

Result<std::string> LookPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  return LookPathIn(name, path != nullptr ? path : "");
}

}  // namespace base
