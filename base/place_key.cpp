#include "base/place_key.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string_view>
#include <vector>

#include "base/filepath.h"

namespace base {

namespace {

// As many links as the kernel follows in one lookup before ELOOP.
constexpr int kMaxLinks = 40;

// Puts the elements of path on the stack so that the first is on top.
void pushElements(std::string_view path, std::vector<std::string>* todo) {
  size_t end = path.size();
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

// The target of the link at path, or false when it cannot be read whole.
bool readLink(const std::string& path, std::string* out) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return false;
  out->assign(buf, static_cast<size_t>(n));
  return true;
}

// A path of /proc/self/mountinfo with its octal escapes ("\\040" for a
// space) undone.
std::string unescapeMountPath(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3') {
      out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Whether path is point or lies below it.
bool below(const std::string& path, const std::string& point) {
  if (point == "/") return true;
  return path.starts_with(point) && (path.size() == point.size() || path[point.size()] == '/');
}

// The key of a path without links: the file system it lies on (its device
// number) and the path within that file system, read from the mount that
// shows it (the deepest mount point above it; of mounts on one point, the
// last, which is on top). A bind mount shows a folder of its file system,
// so its paths key as that folder's do. Without the mount table the key is
// the path itself.
std::string keyOf(const std::string& path) {
  std::ifstream table("/proc/self/mountinfo");
  std::string line, device, root, point;
  while (std::getline(table, line)) {
    // "<id> <parent> <major:minor> <root> <mount point> ..."
    std::string_view rest = line;
    std::string_view fields[5];
    int n = 0;
    for (; n < 5 && !rest.empty(); ++n) {
      const size_t space = rest.find(' ');
      fields[n] = rest.substr(0, space);
      rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    }
    if (n < 5) continue;
    std::string mounted = unescapeMountPath(fields[4]);
    if (!below(path, mounted) || mounted.size() < point.size()) continue;
    device = std::string(fields[2]);
    root = unescapeMountPath(fields[3]);
    point = std::move(mounted);
  }
  if (device.empty()) return path;
  const std::string within = point == "/" ? path : path.substr(point.size());
  return device + ":" + (root == "/" ? within.empty() ? "/" : within : root + within);
}

}  // namespace

std::string PlaceKey(const std::string& path) {
  std::string abs = path;
  if (!filepath::IsAbs(path)) {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return "path:" + filepath::Clean(path);
    abs = std::string(cwd) + "/" + path;
  }
  const std::string unresolved = "path:" + filepath::Clean(abs);

  std::vector<std::string> todo;  // the elements still to walk, next on top
  pushElements(abs, &todo);
  std::string at = "/";              // the deepest existing place reached, no link in it
  bool at_directory = true;          // whether at is a folder, so that elements may follow
  std::vector<std::string> missing;  // the elements below at that do not exist
  int links = 0;
  while (!todo.empty()) {
    const std::string name = std::move(todo.back());
    todo.pop_back();
    if (!at_directory) return unresolved;  // ENOTDIR: nothing lies below a file
    if (name.empty() || name == ".") continue;
    if (!missing.empty()) {
      if (name == "..") {
        missing.pop_back();
      } else {
        missing.push_back(name);
      }
      continue;
    }
    if (name == "..") {
      at = filepath::Dir(at);
      continue;
    }
    const std::string next = under(at, name);
    struct stat st;
    if (::lstat(next.c_str(), &st) != 0) {
      if (errno != ENOENT) return unresolved;
      missing.push_back(name);
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      std::string target;
      if (++links > kMaxLinks || !readLink(next, &target)) return unresolved;
      if (target.front() == '/') at = "/";
      pushElements(target, &todo);
      continue;
    }
    at = next;
    at_directory = S_ISDIR(st.st_mode);
  }
  std::string place = at;
  for (const std::string& name : missing) place += (place == "/" ? "" : "/") + name;
  return keyOf(place);
}

}  // namespace base
