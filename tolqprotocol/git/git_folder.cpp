#include "tolqprotocol/git/git_folder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "base/child.h"
#include "base/fileio.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/shell_quote.h"
#include "base/syserror.h"
#include "base/utf8.h"
#include "tolqprotocol/git/history_git.h"

namespace tolq {

namespace {

// What Git's init makes in ".git", with the kind each is, before Git
// takes the folder for a repository: the folders first, then HEAD by its
// lock file, then the configuration, one setting at a time by its lock
// file, then objects/.
struct InitEntry {
  std::string_view name;
  mode_t type;
};
constexpr InitEntry kInitEntries[] = {
    {"description", S_IFREG}, {"hooks", S_IFDIR},   {"branches", S_IFDIR},  {"info", S_IFDIR},
    {"refs", S_IFDIR},        {"HEAD", S_IFREG},    {"HEAD.lock", S_IFREG}, {"config", S_IFREG},
    {"config.lock", S_IFREG}, {"objects", S_IFDIR},
};

// The settings Git's init writes into the configuration, each with the
// one value it gives it where another would change what the repository
// is ("" for a flag of the file system's that any value may hold).
struct InitSetting {
  std::string_view key;
  std::string_view value;
};
constexpr InitSetting kInitSettings[] = {
    {"core.repositoryformatversion", "0"}, {"core.bare", "false"}, {"core.filemode", ""},
    {"core.logallrefupdates", ""},         {"core.symlinks", ""},  {"core.ignorecase", ""},
    {"core.precomposeunicode", ""},
};

// Whether dir holds folders only, however deep: no object, no reference.
base::Result<bool> foldersOnly(const std::string& dir) {
  base::Result<std::vector<base::DirEntry>> entries = base::Fs().ReadDir(dir);
  if (!entries.ok()) return base::Errorf("tolq: inspect %s: %w", dir, entries.error());
  for (const base::DirEntry& e : *entries) {
    if (e.type != S_IFDIR) return false;
    base::Result<bool> below = foldersOnly(dir + "/" + e.name);
    if (!below.ok() || !*below) return below;
  }
  return true;
}

// Whether root's ".git/config", as Git reads it (includes not followed,
// nothing run), holds only settings of Git's init.
base::Result<bool> initSettingsOnly(const base::Context& ctx, const std::string& git, const std::string& root) {
  base::ChildSpec spec =
      isolatedGitChild(git, root, {}, {"config", "--file", ".git/config", "--no-includes", "--null", "--list"});
  base::ChildRun run;
  if (base::Error err = base::RunChild(ctx, spec, &run)) {
    if (base::Is(err, base::ErrChildFailed()) && !ctx.Err()) return false;
    return base::Errorf("tolq: git config: %w", err);
  }
  // "<key>\n<value>\0" each, the key in lower case.
  for (std::string_view entry : gitEntriesZ(run.out)) {
    const size_t nl = entry.find('\n');
    const std::string_view key = entry.substr(0, nl);
    const std::string_view value = nl == std::string_view::npos ? std::string_view() : entry.substr(nl + 1);
    const InitSetting* known = std::find_if(std::begin(kInitSettings), std::end(kInitSettings),
                                            [&](const InitSetting& i) { return i.key == key; });
    if (known == std::end(kInitSettings) || (!known->value.empty() && known->value != value)) return false;
  }
  return true;
}

// Whether the file at path holds what Git's init writes in HEAD, a
// reference to a branch ("ref: refs/heads/<name>" and a newline), which
// Git's init run again keeps: a HEAD of anything else (garbage, nothing)
// no init mends.
base::Result<bool> initHead(const std::string& path) {
  base::Result<std::string> bytes = base::ReadFile(path, 4096);
  if (!bytes.ok()) {
    if (base::SysErrorCode(bytes.error()) == EFBIG) return false;
    return base::Errorf("tolq: inspect %s: %w", path, bytes.error());
  }
  constexpr std::string_view kBranch = "ref: refs/heads/";
  const std::string_view head(*bytes);
  if (!head.starts_with(kBranch) || !head.ends_with('\n') || head.size() == kBranch.size() + 1) return false;
  const std::string_view name = head.substr(kBranch.size(), head.size() - kBranch.size() - 1);
  return std::all_of(name.begin(), name.end(), [](char c) {
    return c > ' ' && c != 0x7f && c != '~' && c != '^' && c != ':' && c != '?' && c != '*' && c != '[' && c != '\\';
  });
}

// Whether the folder dir (root's ".git") holds only what Git's init makes
// before Git takes it for a repository.
base::Result<bool> stoppedInit(const base::Context& ctx, const std::string& git, const std::string& root,
                               const std::string& dir) {
  base::Result<std::vector<base::DirEntry>> entries = base::Fs().ReadDir(dir);
  if (!entries.ok()) return base::Errorf("tolq: inspect %s: %w", dir, entries.error());
  for (const base::DirEntry& e : *entries) {
    const InitEntry* made = std::find_if(std::begin(kInitEntries), std::end(kInitEntries),
                                         [&](const InitEntry& i) { return i.name == e.name; });
    if (made == std::end(kInitEntries) || made->type != e.type) return false;
    base::Result<bool> only = true;
    if (e.name == "refs" || e.name == "objects") only = foldersOnly(dir + "/" + e.name);
    if (e.name == "config") only = initSettingsOnly(ctx, git, root);
    if (e.name == "HEAD") only = initHead(dir + "/HEAD");
    if (!only.ok() || !*only) return only;
  }
  return true;
}

// The refusal of a stopped init's folder at root that holds a lock file
// a killed Git left, which fails Git's init; none where it holds none. The
// file is Git's to remove, once no Git runs there, never one this process
// takes away.
base::Error lockLeft(const std::string& root) {
  for (const char* lock : {"HEAD.lock", "config.lock"}) {
    const std::string path = root + "/.git/" + lock;
    if (!base::Fs().Lstat(path).ok()) continue;
    return base::Errorf(
        "%w: a git init that stopped part-way left %s: remove it once no Git runs in the package, then initialise "
        "again",
        ErrGitFolderUnaccepted(), path);
  }
  return base::Error();
}

}  // namespace

const base::Error& ErrGitFolderUnaccepted() {
  static const base::Error* e =
      new base::Error(base::Error::New("tolq: Git does not take the package's .git for a repository"));
  return *e;
}

base::Error unacceptedGitFolder(const std::string& root) {
  return base::Errorf(
      "%w: %s holds more than a stopped git init leaves: move it out of the package, or mend it with Git, then "
      "initialise again",
      ErrGitFolderUnaccepted(), root + "/.git");
}

base::Result<GitFolderState> inspectGitFolder(const base::Context& ctx, const std::string& git,
                                              const std::string& root) {
  // Joined as written: a spelling through a link and ".." is walked as
  // the file system walks it, as Git, run in root, walks it.
  const std::string dot_git = root + "/.git";
  base::Result<struct stat> st = base::Fs().Lstat(dot_git);
  if (!st.ok()) {
    if (base::Is(st.error(), base::ErrNotExist())) return GitFolderState::kNone;
    return base::Errorf("tolq: inspect %s: %w", dot_git, st.error());
  }
  // Named outright, relative to root, where Git runs: Git takes it or
  // refuses it, and never looks further up.
  base::ChildSpec spec = isolatedGitChild(git, root, {}, {"--git-dir=.git", "rev-parse", "--git-dir"});
  makeReadOnlyGit(&spec);
  base::ChildRun run;
  base::Error err = base::RunChild(ctx, spec, &run);
  if (!err) return GitFolderState::kRepository;
  if (!base::Is(err, base::ErrChildFailed()) || ctx.Err()) return base::Errorf("tolq: git rev-parse: %w", err);
  if (!S_ISDIR(st->st_mode)) return GitFolderState::kUnaccepted;
  base::Result<bool> stopped = stoppedInit(ctx, git, root, dot_git);
  if (!stopped.ok()) return stopped.error();
  return *stopped ? GitFolderState::kStoppedInit : GitFolderState::kUnaccepted;
}

base::Error initGitFolder(const base::Context& ctx, const std::string& git, const std::string& root) {
  base::Result<GitFolderState> state = inspectGitFolder(ctx, git, root);
  if (!state.ok()) return state.error();
  if (*state == GitFolderState::kRepository) return base::Error();
  if (*state == GitFolderState::kUnaccepted) return unacceptedGitFolder(root);
  if (base::Error err = lockLeft(root)) return err;
  // Neither nothing nor a stopped init's folder holds a configuration of
  // its own for the runner's check to refuse: only Git's init's settings.
  base::ChildSpec spec = isolatedGitChild(git, root, {}, {"init", "--quiet"});
  spec.keep_stderr = true;
  base::ChildRun run;
  if (base::Error err = base::RunChild(ctx, spec, &run)) {
    return base::Errorf("tolq: git init: %w: %s", err, std::string(base::TrimWhiteSpace(run.err)));
  }
  // An init leaves a repository or refuses: never a folder whose refusal
  // would name the init again.
  base::Result<GitFolderState> made = inspectGitFolder(ctx, git, root);
  if (!made.ok()) return made.error();
  if (*made != GitFolderState::kRepository) return unacceptedGitFolder(root);
  return base::Error();
}

base::Error gitFolderRefusal(const base::Context& ctx, const std::string& git, const std::string& root) {
  base::Result<GitFolderState> state = inspectGitFolder(ctx, git, root);
  if (!state.ok() || *state == GitFolderState::kRepository || *state == GitFolderState::kNone) return base::Error();
  if (*state == GitFolderState::kUnaccepted) return unacceptedGitFolder(root);
  if (base::Error err = lockLeft(root)) return err;
  return base::Errorf(
      "%w: %s is what a git init that stopped part-way leaves: initialise the package's history again (zarnu-tools "
      "tolq init %s) to finish it",
      ErrGitFolderUnaccepted(), root + "/.git", base::ShellWord(root));
}

}  // namespace tolq
