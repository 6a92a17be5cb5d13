#include "tolqprotocol/portability/remote.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string_view>
#include <vector>

#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/utf8.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/git/remote_url.h"
#include "tolqprotocol/history/object_names.h"
#include "tolqprotocol/lock/write_give_up.h"
#include "tolqprotocol/portability/package_history.h"
#include "tolqprotocol/portability/staged_target.h"
#include "tolqprotocol/portability/tree.h"
#include "tolqprotocol/store/atomic.h"
#include "tolqprotocol/store/received_links.h"
#include "tolqprotocol/transaction/committed_read.h"

namespace tolq {

namespace {

// Walks dir in lexical order for the first pointer file; rel is dir's path
// relative to the walk's start.
base::Error findPointer(const std::string& dir, const std::string& rel, std::string* found) {
  base::Result<std::vector<base::DirEntry>> entries = base::Fs().ReadDir(dir);
  if (!entries.ok()) return entries.error();
  std::sort(entries->begin(), entries->end(),
            [](const base::DirEntry& a, const base::DirEntry& b) { return a.name < b.name; });
  for (const base::DirEntry& e : *entries) {
    const std::string path = dir + "/" + e.name;
    const std::string child = rel.empty() ? e.name : rel + "/" + e.name;
    if (e.type == S_IFDIR) {
      if (e.name == ".git") continue;
      if (base::Error err = findPointer(path, child, found)) return err;
      if (!found->empty()) return base::Error();
    } else if (e.type == S_IFREG) {
      base::Result<base::File> f = base::Fs().Open(path, O_RDONLY, 0);
      if (!f.ok()) return f.error();
      base::Result<bool> pointer = isLFSPointerFile(*f);
      (void)base::Fs().Close(*f);
      if (!pointer.ok()) return pointer.error();
      if (*pointer) {
        *found = child;
        return base::Error();
      }
    }
  }
  return base::Error();
}

base::Error alreadyThere(const std::string& dest) { return base::Errorf("%w: %s", ErrAlreadyExists(), dest); }

// args after the switches that make a checkout write Git LFS pointer
// files, not the objects, which come with the clone's explicit pull.
std::vector<std::string> withPointerFilesOnly(std::vector<std::string> args) {
  args.insert(args.begin(), {"-c", "filter.lfs.smudge=git-lfs smudge --skip -- %f", "-c",
                             "filter.lfs.process=git-lfs filter-process --skip"});
  return args;
}

// Git's mode of a symbolic link in a tree.
constexpr std::string_view kLinkMode = "120000";

// Calls visit with the mode and the "/"-separated path, relative to the
// work tree, of each file of commit's tree, in Git's order, until visit
// fails. The whole entries are listed (mode, type, object, a tab, the
// path, a NUL), so that a path is read whole whatever its bytes.
base::Error forEachCommittedFile(
    const base::Context& ctx, const HistoryGit& git, const std::string& commit,
    const std::function<base::Error(std::string_view mode, std::string_view path)>& visit) {
  base::Result<std::string> listed = git.run(ctx, {"ls-tree", "-r", "-z", commit});
  if (!listed.ok()) return listed.error();
  for (std::string_view entry : gitEntriesZ(*listed)) {
    const size_t tab = entry.find('\t');
    if (tab == std::string_view::npos) continue;
    if (base::Error err = visit(entry.substr(0, entry.find(' ')), entry.substr(tab + 1))) return err;
  }
  return base::Error();
}

// Checks commit's tree before any of its files is written: no symbolic
// link where the package may hold none (received_links.h), and a longest
// path that dest and the staging can hold (CheckStagedImportTarget).
base::Error checkCommittedTree(const base::Context& ctx, const HistoryGit& git, const std::string& commit,
                               const std::string& dest) {
  std::string longest;
  base::Error err = forEachCommittedFile(ctx, git, commit, [&](std::string_view mode, std::string_view path) {
    if (path.size() > longest.size()) longest = path;
    return mode == kLinkMode ? checkReceivedLink(path) : base::Error();
  });
  if (err) return err;
  return CheckStagedImportTarget(dest, StagedImport::kClone, longest);
}

// The clone's steps inside the temporary directory tmp. The clone fetches
// without a checkout, so that the commit's tree is checked (its links,
// and its paths measured against dest and the staging) before any of its
// files is written.
base::Error cloneInto(const base::Context& ctx, const std::string& url, const std::string& tmp,
                      const std::string& dest) {
  base::Result<HistoryGit> outer = newHistoryGit(tmp);
  if (!outer.ok()) return outer.error();
  const std::string work_tree(kClonedWorkTreeName);
  base::Result<std::string> cloned =
      outer->runRemote(ctx, withPointerFilesOnly({"clone", "--quiet", "--no-checkout", "--", url, work_tree}));
  if (!cloned.ok()) return cloned.error();
  const std::string package = tmp + "/" + work_tree;
  base::Result<HistoryGit> git = newHistoryGit(package);
  if (!git.ok()) return git.error();
  base::Result<std::string> branch = pushedBranch(ctx, *git);
  if (!branch.ok()) return branch.error();
  if (base::Error err = checkCommittedTree(ctx, *git, branch->empty() ? "HEAD" : "origin/" + *branch, dest)) {
    return err;
  }
  if (base::Error err = checkoutPushedBranch(ctx, *git, *branch)) return err;
  if (!hasPackageHistoryMarker(package)) return ErrForeignRepository();
  if (base::Result<std::string> r = git->run(ctx, {"lfs", "install", "--local", "--skip-repo"}); !r.ok()) {
    return r.error();
  }
  base::Result<std::string> pulled = git->runRemote(ctx, {"lfs", "pull", "origin"});
  const base::Error pull_err = pulled.ok() ? base::Error() : pulled.error();
  base::Result<std::string> pointer = firstLFSPointer(package);
  if (!pointer.ok()) return pointer.error();
  if (!pointer->empty()) return base::Errorf("%w (%v)", notFetched(*pointer), pull_err);
  if (pull_err) return pull_err;
  if (base::Result<CommittedStoryData> read = ReadCommittedStoryData(ctx, package); !read.ok()) return read.error();
  if (pathTaken(dest)) return alreadyThere(dest);
  // The rename must not outlive the files it places.
  if (base::Error err = syncTree(package)) return base::Errorf("tolq: clone: %w", err);
  if (base::Error err = base::Fs().Rename(package, dest)) return base::Errorf("tolq: place clone: %w", err);
  return base::Error();
}

}  // namespace

base::Error SetPackageRemote(const base::Context& ctx, const std::string& path, const std::string& url) {
  if (base::Error err = ValidateRemoteURL(url)) return err;
  base::Result<OpenedPackageHistory> h = openPackageHistory(path);
  if (!h.ok()) return h.error();
  const bool present = h->git.run(ctx, {"remote", "get-url", "origin"}).ok();
  if (base::Error err = BeginFirstChange(ctx)) return err;
  base::Result<std::string> r = present ? h->git.runRemote(ctx, {"remote", "set-url", "--", "origin", url})
                                        : h->git.runRemote(ctx, {"remote", "add", "--", "origin", url});
  return r.ok() ? base::Error() : r.error();
}

base::Error PushPackageHistory(const base::Context& ctx, const std::string& path) {
  base::Result<OpenedPackageHistory> h = openPackageHistory(path);
  if (!h.ok()) return h.error();
  base::Result<std::string> branch = h->git.run(ctx, {"symbolic-ref", "--short", "HEAD"});
  if (!branch.ok()) return branch.error();
  if (base::Result<std::string> r = h->git.runRemote(ctx, {"lfs", "push", "origin", *branch}); !r.ok()) {
    return r.error();
  }
  base::Result<std::string> r = h->git.runRemote(ctx, {"push", "--quiet", "origin", *branch});
  return r.ok() ? base::Error() : r.error();
}

base::Error ClonePackageHistory(const base::Context& ctx, const std::string& url, const std::string& dest) {
  if (base::Error err = ValidateRemoteURL(url)) return err;
  // Before anything is looked up or made: a destination too long to stat
  // would otherwise read as taken.
  if (base::Error err = CheckStagedImportTarget(dest, StagedImport::kClone)) return err;
  if (pathTaken(dest)) return alreadyThere(dest);
  const std::string parent = base::filepath::DirAsWritten(dest);
  base::Result<std::string> tmp = makeTempDir(parent, kCloneStagingPrefix);
  if (!tmp.ok()) return base::Errorf("tolq: clone: %w", tmp.error());
  base::Error err = cloneInto(ctx, url, *tmp, dest);
  (void)removeTree(*tmp);  // on every way out, the successful one included
  if (err) return err;
  return syncDir(parent);
}

base::Result<std::string> pushedBranch(const base::Context& ctx, const HistoryGit& git) {
  if (git.run(ctx, {"rev-parse", "--verify", "--quiet", "HEAD"}).ok()) return std::string();
  base::Result<std::string> refs = git.run(ctx, {"for-each-ref", "--format=%(refname:strip=3)", "refs/remotes/origin"});
  if (!refs.ok()) return refs.error();
  std::vector<std::string> names;
  std::string_view rest = *refs;
  while (!rest.empty()) {
    rest = base::TrimWhiteSpace(rest);
    size_t end = 0;
    while (end < rest.size() && rest[end] != ' ' && rest[end] != '\n' && rest[end] != '\t' && rest[end] != '\r') {
      ++end;
    }
    if (end > 0 && rest.substr(0, end) != "HEAD") names.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  if (names.size() != 1) {
    return base::Errorf("%w: the remote has %d branches and names none to check out", ErrForeignRepository(),
                        names.size());
  }
  return names[0];
}

base::Error checkoutPushedBranch(const base::Context& ctx, const HistoryGit& git, const std::string& branch) {
  // Without an index, as the clone left it, the checkout of HEAD writes
  // every file of its tree.
  base::Result<std::string> r =
      branch.empty() ? git.run(ctx, withPointerFilesOnly({"checkout", "--quiet", "--force", "HEAD"}))
                     : git.run(ctx, withPointerFilesOnly({"checkout", "--quiet", "-B", branch, "origin/" + branch}));
  return r.ok() ? base::Error() : r.error();
}

base::Result<std::string> firstLFSPointer(const std::string& dir) {
  std::string found;
  if (base::Error err = findPointer(dir, "", &found)) return err;
  return found;
}

bool HasPackageRemote(const std::string& root) {
  if (!IsPackageHistory(root)) return false;
  base::Result<std::string> config = base::ReadFile(root + "/.git/config");
  if (!config.ok()) return false;
  bool origin = false;
  std::string_view rest = *config;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    std::string_view line = base::TrimWhiteSpace(rest.substr(0, nl));
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (line.starts_with("[")) {
      origin = line == "[remote \"origin\"]";
      continue;
    }
    const size_t eq = line.find('=');
    if (origin && eq != std::string_view::npos && base::TrimWhiteSpace(line.substr(0, eq)) == "url" &&
        !base::TrimWhiteSpace(line.substr(eq + 1)).empty()) {
      return true;
    }
  }
  return false;
}

}  // namespace tolq
