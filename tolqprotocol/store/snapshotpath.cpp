/*
 * Decides by string tests alone, without touching the file system: malformed paths are refused
 * first, then two exact names and three directory prefixes are matched.
 */
#include "tolqprotocol/store/snapshotpath.h"

#include "base/filepath.h"

namespace tolq {

bool validStorySnapshotPath(std::string_view path) {
  if (path.empty() || path[0] == '/') return false;
  if (!base::filepath::IsClean(path)) return false;
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
  if (path == "text.fountain" || path == "info.json") return true;
  // Must precede the prefix loop, which would accept it through "story/".
  if (path == "story/ledger.json") return false;
  for (std::string_view prefix : {"story/", "graph/", "assets/"}) {
    if (path.size() > prefix.size() && path.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

}  // namespace tolq
