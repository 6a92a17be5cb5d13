#include "base/place_key.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
  struct stat st;
  if (::lstat(at.c_str(), &st) != 0) return unresolved;
  std::string key = std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
                    std::to_string(static_cast<unsigned long long>(st.st_ino));
  for (const std::string& name : missing) key += "/" + name;
  return key;
}

}  // namespace base
