#include "tolqprotocol/git/folder_links.h"

#include <sys/stat.h>

#include <optional>
#include <string_view>
#include <vector>

#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/path_walk.h"
#include "base/utf8.h"
#include "tolqprotocol/git/repo_config.h"

namespace tolq {

namespace {

// Whether name is one of Git's loose-object fan-out folders: two
// lower-case hexadecimal digits.
bool fanOutName(std::string_view name) {
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  return name.size() == 2 && hex(name[0]) && hex(name[1]);
}

// Whether the folder at rel (relative to a Git folder's top) is one whose
// entries are not listed (see the header).
bool unlistedFolder(std::string_view rel) {
  return rel.starts_with("objects/") && fanOutName(rel.substr(std::string_view("objects/").size()));
}

base::Error linkRefusal(const std::string& path, const std::string& named) {
  base::Result<base::PathWalk> lands = base::WalkPath(path);
  if (!lands.ok()) return base::Errorf("%w: %s: %v", ErrUnsafeRepositoryConfig(), named, lands.error());
  return base::Errorf(
      "%w: %s is a symbolic link in the Git folder, to %q: Git writes through it; replace it with a copy of what it "
      "names",
      ErrUnsafeRepositoryConfig(), named, lands->place());
}

// Refuses the first symbolic link below dir, a folder of a Git folder at
// rel from its top ("" for the top), each named as prefix + its relative
// path. A folder that cannot be read is passed over: Git cannot write
// through it either, and the command's own error names it.
base::Error checkFolder(const std::string& dir, const std::string& rel, const std::string& prefix) {
  base::Result<std::vector<base::DirEntry>> entries = base::Fs().ReadDir(dir);
  if (!entries.ok()) return base::Error();
  for (const base::DirEntry& e : *entries) {
    const std::string child = rel.empty() ? e.name : rel + "/" + e.name;
    if (e.type == S_IFLNK) return linkRefusal(dir + "/" + e.name, prefix + child);
    if (e.type != S_IFDIR || unlistedFolder(child)) continue;
    if (base::Error err = checkFolder(dir + "/" + e.name, child, prefix)) return err;
  }
  return base::Error();
}

// The path a Git pointer file (a ".git" file's "gitdir: <path>", a
// "commondir") names, relative ones from the folder holding it; none when
// the file does not hold one.
std::optional<std::string> pointedPath(const std::string& file, std::string_view prefix) {
  base::Result<std::string> bytes = base::ReadFile(file);
  if (!bytes.ok()) return std::nullopt;
  std::string_view text = *bytes;
  if (!text.starts_with(prefix)) return std::nullopt;
  text.remove_prefix(prefix.size());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  if (base::filepath::IsAbs(text)) return std::string(text);
  return base::filepath::DirAsWritten(file) + "/" + std::string(text);
}

// The place a walk of path reaches, or the refusal naming it.
base::Result<std::string> placeOf(const std::string& path, const std::string& named) {
  base::Result<base::PathWalk> walked = base::WalkPath(path);
  if (!walked.ok()) return base::Errorf("%w: %s: %v", ErrUnsafeRepositoryConfig(), named, walked.error());
  return walked->place();
}

// The refusal of a pointer (".git", or a "commondir" named by its path)
// that leads to folder.
base::Error anotherWorkTree(const std::string& pointer, const std::string& folder) {
  return base::Errorf(
      "%w: %s leads to %q, the Git folder of another working tree: a commit there would change that repository; "
      "give the package a history of its own",
      ErrUnsafeRepositoryConfig(), pointer, folder);
}

// The common folder of the Git folder git_dir (its place), which a ".git"
// at dot_git (the entry's own place, not followed) of root (its place)
// leads to: git_dir itself, or the folder its "commondir" names when
// git_dir is a worktree folder of that folder that serves root (see the
// header); else the refusal.
base::Result<std::string> commonFolder(const std::string& git_dir, const std::string& dot_git,
                                       const std::string& pointer_named) {
  const std::string pointer = git_dir + "/commondir";
  if (!base::Fs().Lstat(pointer).ok()) return git_dir;
  std::optional<std::string> named = pointedPath(pointer, "");
  if (!named) return git_dir;  // Git takes none either
  base::Result<std::string> common = placeOf(*named, pointer);
  if (!common.ok()) return common.error();
  std::optional<std::string> back = pointedPath(git_dir + "/gitdir", "");
  base::Result<std::string> served = back ? placeOf(*back, git_dir + "/gitdir") : base::Result<std::string>("");
  if (!served.ok()) return served.error();
  if (base::filepath::Dir(git_dir) != *common + "/worktrees" || *served != dot_git) {
    return anotherWorkTree(pointer_named, *common);
  }
  return *common;
}

// Checks the Git folder and its common folder (places): own_dir's entries
// named below own_prefix, the others' by their absolute paths.
base::Error checkFolders(const std::string& git_dir, const std::string& common_dir, const std::string& own_dir,
                         const std::string& own_prefix) {
  std::vector<std::string> folders = {git_dir};
  if (common_dir != git_dir) folders.push_back(common_dir);
  for (const std::string& folder : folders) {
    const std::string prefix = folder == own_dir ? own_prefix : folder + "/";
    if (base::Error err = checkFolder(folder, "", prefix)) return err;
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
  const std::string dot = root + "/.git";
  base::Result<struct stat> st = base::Fs().Lstat(dot);
  if (!st.ok()) return base::Error();
  base::Result<std::string> root_place = placeOf(root, root);
  if (!root_place.ok()) return root_place.error();
  const std::string dot_place = *root_place == "/" ? "/.git" : *root_place + "/.git";
  std::string git_dir;
  if (S_ISDIR(st->st_mode)) {
    git_dir = dot_place;
  } else {
    // A link to a folder, or a ".git" file (or a link to one) naming it.
    base::Result<struct stat> target = base::Fs().Stat(dot);
    if (!target.ok()) return base::Error();  // Git takes no repository from it; its runner refuses that
    std::string folder = dot;
    if (!S_ISDIR(target->st_mode)) {
      std::optional<std::string> named = pointedPath(dot, "gitdir: ");
      if (!named) return base::Error();
      folder = *named;
    }
    base::Result<std::string> place = placeOf(folder, ".git");
    if (!place.ok()) return place.error();
    git_dir = *place;
    if (base::filepath::Base(git_dir) == ".git" && base::filepath::Dir(git_dir) != *root_place) {
      return anotherWorkTree(".git", git_dir);
    }
  }
  base::Result<std::string> common =
      commonFolder(git_dir, dot_place, git_dir == dot_place ? std::string(".git/commondir") : git_dir + "/commondir");
  if (!common.ok()) return common.error();
  return checkFolders(git_dir, *common, dot_place, ".git/");
}

base::Error checkFoundGitFolder(const std::string& git_dir, const std::string& common_dir) {
  base::Result<std::string> git_place = placeOf(git_dir, git_dir);
  if (!git_place.ok()) return git_place.error();
  base::Result<std::string> common_place = placeOf(common_dir, common_dir);
  if (!common_place.ok()) return common_place.error();
  return checkFolders(*git_place, *common_place, "", "");
}

}  // namespace tolq
