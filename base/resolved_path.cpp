/*
 * Cleans the path as text first, then lets realpath resolve the longest leading part that exists.
 */
#include "base/resolved_path.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include "base/filepath.h"

namespace base {

std::string ResolvedPath(const std::string& path) {
  std::string clean = filepath::Clean(path);
  if (!filepath::IsAbs(clean)) {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return clean;
    clean = filepath::Join({cwd, clean});
  }
  // Walk up until realpath finds an existing ancestor; "/" always is one.
  std::string head = clean, rest;
  for (;;) {
    char resolved[PATH_MAX];
    if (::realpath(head.c_str(), resolved) != nullptr) return filepath::Join({resolved, rest});
    const std::string parent = filepath::Dir(head);
    if (parent == head) return clean;
    // For /a/link/x/y with x missing, rest becomes y, then x/y, before realpath succeeds on
    // /a/link.
    rest = filepath::Join({filepath::Base(head), rest});
    head = parent;
  }
}

}  // namespace base
