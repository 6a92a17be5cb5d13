/*
 * Resolves a path element by element with a stack of names still to walk. A link's target is
 * pushed on that stack, so its elements come before the rest of the path. Names are looked up on
 * disk until one is missing; from there they are handled as text, until ".." has taken back every
 * missing one.
 */
#include "base/path_walk.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "base/filepath.h"
#include "base/syserror.h"

namespace base {

namespace {

// As many links as the kernel follows in one lookup before ELOOP.
constexpr int kMaxLinks = 40;

// Puts the elements of path on the stack so that the first is on top.
void pushElements(std::string_view path, std::vector<std::string>* todo) {
  size_t end = path.size();
  // Works from the end: "a/b/" pushes "", "b", "a". The empty name of a trailing slash is kept, as
  // WalkPath needs it; a leading slash pushes nothing.
  while (end > 0) {
    size_t slash = path.rfind('/', end - 1);
    size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    todo->emplace_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    end = slash;
  }
}

std::string under(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// The target of the link at path.
Result<std::string> readLink(const std::string& path) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  if (n < 0) return SysError("readlink", path, errno);
  // readlink cuts a long target silently, so a full buffer may hold only part of it.
  if (n == 0 || static_cast<size_t>(n) >= sizeof buf) return SysError("readlink", path, ENAMETOOLONG);
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

std::string PathWalk::place() const {
  std::string out = reached;
  for (const std::string& name : missing) out = under(out, name);
  return out;
}

Result<PathWalk> WalkPath(const std::string& path) {
  std::string abs = path;
  if (!filepath::IsAbs(path)) {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return SysError("getcwd", path, errno);
    abs = std::string(cwd) + "/" + path;
  }
  std::vector<std::string> todo;  // the elements still to walk, next on top
  pushElements(abs, &todo);
  PathWalk walk;
  walk.reached = "/";
  int links = 0;
  while (!todo.empty()) {
    const std::string name = std::move(todo.back());
    todo.pop_back();
    // Comes before empty and "." names are skipped, so "file/" and "file/." fail too.
    if (!walk.reached_folder) return SysError("walk", path, ENOTDIR);  // nothing lies below a file
    if (name.empty() || name == ".") continue;
    if (!walk.missing.empty()) {
      if (name == "..") {
        // missing_passed stays as it is: "a/../new" with no "a" ends with one missing name but two
        // passed.
        walk.missing.pop_back();
      } else {
        walk.missing.push_back(name);
        ++walk.missing_passed;
      }
      continue;
    }
    if (name == "..") {
      // reached holds no links, so its parent by text is its real parent.
      walk.reached = filepath::Dir(walk.reached);
      continue;
    }
    const std::string next = under(walk.reached, name);
    struct stat st;
    if (::lstat(next.c_str(), &st) != 0) {
      if (errno != ENOENT) return SysError("lstat", next, errno);
      walk.missing.push_back(name);
      ++walk.missing_passed;
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      // The 40th link passes and the 41st fails, which also ends loops.
      if (++links > kMaxLinks) return SysError("walk", path, ELOOP);
      Result<std::string> target = readLink(next);
      if (!target.ok()) return target.error();
      // A relative target goes on from reached, still the link's own folder. readLink refuses
      // empty targets, so front() is valid.
      if (target->front() == '/') walk.reached = "/";
      pushElements(*target, &todo);
      continue;
    }
    walk.reached = next;
    walk.reached_folder = S_ISDIR(st.st_mode);
  }
  return walk;
}

}  // namespace base
