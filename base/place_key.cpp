#include "base/place_key.h"

#include <limits.h>
#include <unistd.h>

#include <fstream>
#include <string_view>

#include "base/filepath.h"
#include "base/path_walk.h"

namespace base {

namespace {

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
  Result<PathWalk> walk = WalkPath(abs);
  if (!walk.ok()) return "path:" + filepath::Clean(abs);
  return keyOf(walk->place());
}

}  // namespace base
