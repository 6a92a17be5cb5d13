/*
 * Builds a new PATH from two lists: the preferred folders that exist, then the old entries that
 * remain, in their old order. AugmentedPath computes the string and changes nothing; AugmentPath
 * feeds it the process's values and stores the result.
 */
#include "zarnud/cmd/zarnud/augment_path.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/homedir.h"

namespace zarnud::cmd {

namespace {

bool isDir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

std::string AugmentedPath(const std::string& home, const std::string& path) {
  std::vector<std::string> wanted;
  // The order is the search order: a program here hides one of the same name in /usr/local/bin.
  if (!home.empty()) wanted.push_back(home + "/.zarnu/bin");
  wanted.push_back("/usr/local/bin");
  wanted.push_back("/opt/homebrew/bin");
  if (!home.empty()) {
    wanted.push_back(home + "/.local/bin");
    wanted.push_back(home + "/go/bin");
    wanted.push_back(home + "/.cargo/bin");
  }
  std::vector<std::string> preferred;
  for (const std::string& p : wanted) {
    if (isDir(p)) preferred.push_back(p);
  }
  std::vector<std::string> seen, rest;
  size_t i = 0;
  // With <= the last entry is handled too, and an empty path takes one round that adds nothing.
  // For example, "/a::/b:/a" leaves /a and /b.
  while (i <= path.size()) {
    size_t j = path.find(':', i);
    if (j == std::string::npos) j = path.size();
    std::string entry = path.substr(i, j - i);
    i = j + 1;
    if (entry.empty() || contains(seen, entry)) continue;
    seen.push_back(entry);
    // Already placed in front, so its old position is dropped.
    if (contains(preferred, entry)) continue;
    rest.push_back(entry);
  }
  std::string out;
  for (const auto* list : {&preferred, &rest}) {
    for (const std::string& p : *list) out += (out.empty() ? "" : ":") + p;
  }
  return out;
}

void AugmentPath() {
  base::Result<std::string> home = base::homedir::Get();
  const char* path = std::getenv("PATH");
  std::string next = AugmentedPath(home.ok() ? *home : "", path ? path : "");
  setenv("PATH", next.c_str(), 1);
}

}  // namespace zarnud::cmd
