/*
 * Compares two path-to-entry maps in two passes: the first finds removed and altered paths, the
 * second finds added ones.
 */
#include "base/tree_changes_testing.h"

namespace base {

std::set<std::string> ChangedPaths(const std::map<std::string, std::string>& was,
                                   const std::map<std::string, std::string>& now) {
  std::set<std::string> out;
  for (const auto& [path, entry] : was) {
    auto it = now.find(path);
    if (it == now.end() || it->second != entry) out.insert(path);
  }
  // Paths in both maps were already compared above.
  for (const auto& [path, entry] : now) {
    if (was.count(path) == 0) out.insert(path);
  }
  return out;
}

}  // namespace base
