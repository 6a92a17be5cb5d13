#include "tolqprotocol/git/folder_links.h"

#include <sys/stat.h>

#include "base/format.h"
#include "base/path_walk.h"
#include "tolqprotocol/git/repo_config.h"

namespace tolq {

namespace {

// The entries of a Git folder that Git writes, or writes below: through a
// link, each write would land where the link points.
constexpr const char* kWrittenEntries[] = {
    "config",    "config.worktree", "objects",    "index",          "refs", "packed-refs", "logs",       "info",
    "lfs",       "modules",         "worktrees",  "shallow",        "HEAD", "ORIG_HEAD",   "FETCH_HEAD", "MERGE_HEAD",
    "MERGE_MSG", "MERGE_MODE",      "AUTO_MERGE", "COMMIT_EDITMSG",
};

}  // namespace

bool pathWithin(const std::string& path, const std::string& folder) {
  if (path == folder) return true;
  return path.starts_with(folder == "/" ? folder : folder + "/");
}

bool liesInside(const std::string& place, std::initializer_list<std::string> folders) {
  for (const std::string& folder : folders) {
    base::Result<base::PathWalk> walked = base::WalkPath(folder);
    if (!walked.ok()) continue;
    if (pathWithin(place, walked->place())) return true;
  }
  return false;
}

base::Error checkGitFolderLinks(const std::string& root) {
  // Joined as text, never cleaned: the kernel takes a ".." after a link in
  // root from the link's target, as Git, running in root, does.
  const std::string git_dir = root + "/.git";
  struct stat st;
  if (::stat(git_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return base::Error();
  for (const char* name : kWrittenEntries) {
    const std::string entry = git_dir + "/" + name;
    if (::lstat(entry.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    const std::string named = std::string(".git/") + name;
    base::Result<base::PathWalk> lands = base::WalkPath(entry);
    if (!lands.ok()) return base::Errorf("%w: %s: %v", ErrUnsafeRepositoryConfig(), named, lands.error());
    if (liesInside(lands->place(), {root, git_dir})) continue;
    return base::Errorf("%w: %s is a symbolic link out of the package, to %q: replace it with a copy of what it names",
                        ErrUnsafeRepositoryConfig(), named, lands->place());
  }
  return base::Error();
}

}  // namespace tolq
