/*
 * Turns a package path as given into one that is steady to build on, then uses it to find the
 * records that show unfinished story transactions. Clean paths pass through untouched; others are
 * resolved by the kernel's rules, because lexical cleaning of ".." after a link could name another
 * folder. The pending check settles the root once and hands it to the record lookup, and it leans
 * towards "pending" whenever looking fails for a reason other than absence.
 */
#include "tolqprotocol/store/storyroot.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/path_walk.h"
#include "base/syserror.h"

namespace tolq {

base::Result<std::string> resolveStoryPackageRoot(const std::string& path) {
  std::string absolute = path;
  if (!base::filepath::IsAbs(path)) {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
      return base::Errorf("tolq: resolve story package path: %w", base::SysError("getwd", path, errno));
    }
    // Not joined lexically: the kernel takes a ".." after a link from the
    // link's target, and so does realpath below.
    absolute = std::string(cwd) + "/" + path;
  }
  char resolved[PATH_MAX];
  if (::realpath(absolute.c_str(), resolved) == nullptr) {
    return base::Errorf("tolq: resolve story package directory: %w", base::SysError("lstat", absolute, errno));
  }
  return std::string(resolved);
}

std::string settledStoryPackageRoot(const std::string& path) {
  // A clean path is returned without a system call, so it may still be relative or run through
  // links.
  if (path.empty() || base::filepath::IsClean(path)) return path;
  base::Result<std::string> resolved = resolveStoryPackageRoot(path);
  // A path that cannot be resolved, such as one that does not exist yet, is kept as given.
  return resolved.ok() ? *resolved : path;
}

std::string settledStoryPackageEntry(const std::string& path) {
  std::string settled = settledStoryPackageRoot(path);
  // Still unclean means that resolving failed, so the path is walked instead.
  if (base::filepath::IsClean(settled)) return settled;
  base::Result<base::PathWalk> walk = base::WalkPath(settled);
  return walk.ok() ? walk->place() : settled;
}

std::string settledStoryPackageFile(const std::string& path, std::string_view rel) {
  std::string root = settledStoryPackageRoot(path);
  // A root kept as given may end in separators; without them it names the
  // same folder.
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // An empty root would otherwise gain a "/" below and make rel absolute; "info.json" becomes
  // "./info.json".
  if (root.empty()) return "./" + std::string(rel);
  return (root == "/" ? root : root + "/") + std::string(rel);
}

namespace {

// The most bytes a .git file is read for: one "gitdir: " line.
constexpr size_t kMaxGitFileBytes = 8192;

// Whether a record may lie at path: anything there, or a failure to look
// other than its absence.
bool recordMayLie(const std::string& path) {
  // Lstat, so that a dangling link counts as something there.
  base::Result<struct stat> st = base::Fs().Lstat(path);
  return st.ok() || base::SysErrorCode(st.error()) != ENOENT;
}

}  // namespace

std::optional<std::string> storyRewindRecordPath(const std::string& path) {
  const std::string root = settledStoryPackageRoot(path);
  const std::string dot_git = base::filepath::Join({root, ".git"});
  // Stat follows links, so a .git that links to a directory is taken as that directory.
  base::Result<struct stat> st = base::Fs().Stat(dot_git);
  if (!st.ok()) return std::nullopt;
  if (S_ISDIR(st->st_mode)) return base::filepath::Join({dot_git, kStoryRewindRecordName});
  if (!S_ISREG(st->st_mode)) return std::nullopt;
  base::Result<std::string> bytes = base::ReadFile(dot_git, kMaxGitFileBytes);
  if (!bytes.ok()) return std::nullopt;
  constexpr std::string_view kPrefix = "gitdir: ";
  std::string_view line(*bytes);
  if (!line.starts_with(kPrefix)) return std::nullopt;
  line.remove_prefix(kPrefix.size());
  // Without a newline find gives npos and the whole rest is kept.
  line = line.substr(0, line.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  // A NUL would cut the path short once passed as a C string.
  if (line.empty() || line.find('\0') != std::string_view::npos) return std::nullopt;
  std::string dir(line);
  // A relative gitdir is taken from the package root, not from the working directory.
  if (!base::filepath::IsAbs(dir)) dir = base::filepath::Join({root, dir});
  base::Result<struct stat> git_dir = base::Fs().Stat(dir);
  if (!git_dir.ok() || !S_ISDIR(git_dir->st_mode)) return std::nullopt;
  return base::filepath::Join({dir, kStoryRewindRecordName});
}

bool storyTransactionsPending(const std::string& path) {
  const std::string root = settledStoryPackageRoot(path);
  if (recordMayLie(base::filepath::Join({root, kLegacyStoryRewindRecordPath}))) return true;
  if (std::optional<std::string> record = storyRewindRecordPath(root); record && recordMayLie(*record)) return true;
  const std::string dir = base::filepath::Join({root, "history", "transactions"});
  base::Result<std::vector<base::DirEntry>> entries = base::Fs().ReadDir(dir);
  // No transactions folder means nothing is pending; an unreadable one counts as pending.
  if (!entries.ok()) return base::SysErrorCode(entries.error()) != ENOENT;
  return !entries->empty();
}

}  // namespace tolq
