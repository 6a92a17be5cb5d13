#include "tolqprotocol/git/folder_links.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "base/format.h"
#include "base/fsys.h"
#include "base/path_walk.h"
#include "tolqprotocol/git/repo_config.h"

namespace tolq {

namespace {

// The entries of a Git folder that Git writes, or writes below, or makes
// when it needs them (an automatic gc's pid file and log, the recorded
// resolutions): through a link, each write would land where the link
// points.
constexpr const char* kWrittenEntries[] = {
    "config",    "config.worktree", "objects",    "index",          "refs",   "packed-refs", "logs",       "info",
    "lfs",       "modules",         "worktrees",  "shallow",        "HEAD",   "ORIG_HEAD",   "FETCH_HEAD", "MERGE_HEAD",
    "MERGE_MSG", "MERGE_MODE",      "AUTO_MERGE", "COMMIT_EDITMSG", "gc.pid", "gc.log",      "rr-cache",
};

// How many levels below an entry of the Git folder Git writes by name, so
// that a link there would take the write elsewhere: every reference and
// its log (bounded, so that links among them cannot loop the walk), the
// fan-out folders and packs of the objects, and the fan-out folders and
// temporary files of Git LFS's store. Other entries are written as they
// stand, or only inside a folder that is itself checked.
int levelsWrittenBelow(const std::string& name) {
  if (name == "refs" || name == "logs") return 16;
  if (name == "objects") return 1;
  if (name == "lfs") return 3;
  return 0;
}

// The sorted names in dir; none when it cannot be read (Git reads what it
// can, and the command's own error names the rest).
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  base::Result<std::vector<base::DirEntry>> entries = base::Fs().ReadDir(dir);
  if (!entries.ok()) return names;
  for (const base::DirEntry& e : *entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

// Checks path (named as "<named>" in a refusal) and, levels deep, what
// lies below it, as checkGitFolderLinks says.
base::Error checkWrittenPath(const std::string& root, const std::string& git_dir, const std::string& path,
                             const std::string& named, int levels) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return base::Error();
  if (S_ISLNK(st.st_mode)) {
    base::Result<base::PathWalk> lands = base::WalkPath(path);
    if (!lands.ok()) return base::Errorf("%w: %s: %v", ErrUnsafeRepositoryConfig(), named, lands.error());
    if (!liesInside(lands->place(), {root, git_dir})) {
      return base::Errorf(
          "%w: %s is a symbolic link out of the package, to %q: replace it with a copy of what it names",
          ErrUnsafeRepositoryConfig(), named, lands->place());
    }
    if (::stat(path.c_str(), &st) != 0) return base::Error();
  }
  if (levels == 0 || !S_ISDIR(st.st_mode)) return base::Error();
  for (const std::string& name : namesIn(path)) {
    if (base::Error err = checkWrittenPath(root, git_dir, path + "/" + name, named + "/" + name, levels - 1)) {
      return err;
    }
  }
  return base::Error();
}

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
    if (base::Error err = checkWrittenPath(root, git_dir, git_dir + "/" + name, std::string(".git/") + name,
                                           levelsWrittenBelow(name))) {
      return err;
    }
  }
  return base::Error();
}

}  // namespace tolq
