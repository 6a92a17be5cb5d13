#include "tolqprotocol/git/history_git.h"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "base/child.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/lookpath.h"
#include "base/path_walk.h"
#include "base/shell_quote.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "tolqprotocol/git/folder_links.h"
#include "tolqprotocol/git/git_folder.h"
#include "tolqprotocol/git/lfs_storage.h"
#include "tolqprotocol/git/remote_url.h"
#include "tolqprotocol/git/repo_config.h"

extern char** environ;

namespace tolq {

const std::vector<std::string>& GitFixedSwitches() {
  static const std::vector<std::string>* switches = new std::vector<std::string>{
      "-c", "core.hooksPath=/dev/null",
      "-c", "commit.gpgsign=false",
      "-c", "gc.autoDetach=false",
      "-c", "maintenance.autoDetach=false",
      "-c", "core.fsmonitor=false",
      "-c", "log.showSignature=false",
      "-c", "protocol.allow=never",
      "-c", "protocol.https.allow=always",
      "-c", "protocol.http.allow=always",
      "-c", "protocol.ssh.allow=always",
      "-c", "protocol.git.allow=always",
      "-c", "protocol.file.allow=user",
      "-c", "filter.lfs.clean=git-lfs clean -- %f",
      "-c", "filter.lfs.smudge=git-lfs smudge -- %f",
      "-c", "filter.lfs.process=git-lfs filter-process",
      "-c", "filter.lfs.required=true",
      "-c", "submodule.recurse=false",
      "-c", "diff.ignoreSubmodules=all",
      "-c", "diff.submodule=short",
      "-c", "status.submoduleSummary=false",
      "-c", "fetch.recurseSubmodules=false",
      "-c", "push.recurseSubmodules=no",
  };
  return *switches;
}

const base::Error& ErrHistoryToolMissing() {
  static const base::Error* e =
      new base::Error(base::Error::New("tolq: package history needs a tool that is not on PATH"));
  return *e;
}

namespace {

constexpr const char* kNullDevice = "/dev/null";

// The process environment without its "GIT_" entries, then the identity,
// then the configuration ending of the mode.
std::vector<std::string> childEnvironment(const GitIdentity& identity, bool remote) {
  std::vector<std::string> env;
  std::vector<std::string> config_entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (!entry.starts_with("GIT_")) {
      env.emplace_back(entry);
    } else if (entry.starts_with("GIT_CONFIG_GLOBAL=") || entry.starts_with("GIT_CONFIG_NOSYSTEM=")) {
      config_entries.emplace_back(entry);
    }
  }
  env.emplace_back("GIT_TERMINAL_PROMPT=0");
  env.push_back("GIT_AUTHOR_NAME=" + identity.author_name);
  env.push_back("GIT_AUTHOR_EMAIL=" + identity.author_email);
  env.push_back("GIT_COMMITTER_NAME=" + identity.committer_name);
  env.push_back("GIT_COMMITTER_EMAIL=" + identity.committer_email);
  if (remote) {
    env.insert(env.end(), config_entries.begin(), config_entries.end());
  } else {
    env.emplace_back("GIT_CONFIG_NOSYSTEM=1");
    env.push_back(std::string("GIT_CONFIG_GLOBAL=") + kNullDevice);
  }
  return env;
}

// Where the subcommand stands in args: past Git's own options, "-c" and
// "-C" with their values and the one-word ones ("--git-dir=<folder>");
// args.size() when there is none.
size_t subcommandAt(const std::vector<std::string>& args) {
  size_t at = 0;
  while (at < args.size() && args[at].starts_with("-")) at += args[at] == "-c" || args[at] == "-C" ? 2 : 1;
  return std::min(at, args.size());
}

// The switch that keeps the subcommand out of every submodule, where the
// configuration switches do not (put after the command's own words): a ".gitmodules" entry of the package
// ("ignore", "fetchRecurseSubmodules") beats those, the command line beats
// it. Status and the diffs would otherwise run Git's status in each
// populated submodule, which reads that submodule's own configuration
// (its filters among it); a fetch or pull would fetch in them.
std::string_view submoduleSwitch(std::string_view subcommand) {
  constexpr std::string_view kLooking[] = {"status", "diff", "diff-files", "diff-index"};
  constexpr std::string_view kTalking[] = {"fetch", "pull", "push"};
  if (base::OneOf(subcommand, kLooking)) return "--ignore-submodules=all";
  if (base::OneOf(subcommand, kTalking)) return "--no-recurse-submodules";
  return "";
}

base::ChildSpec isolatedChild(const std::string& git, const std::string& dir, const GitIdentity& identity, bool remote,
                              const std::vector<std::string>& args) {
  base::ChildSpec spec;
  spec.argv.reserve(2 + GitFixedSwitches().size() + args.size());
  spec.argv.push_back(git);
  spec.argv.insert(spec.argv.end(), GitFixedSwitches().begin(), GitFixedSwitches().end());
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  const auto sub = spec.argv.begin() + static_cast<std::ptrdiff_t>(1 + GitFixedSwitches().size() + subcommandAt(args));
  const std::string_view fence = sub < spec.argv.end() ? submoduleSwitch(*sub) : "";
  if (!fence.empty()) {
    // After the command's own words, before the paths that "--" begins:
    // every one of these commands takes its options there too.
    spec.argv.insert(std::find_if(sub + 1, spec.argv.end(),
                                  [](const std::string& a) { return a == "--" || a == "--end-of-options"; }),
                     std::string(fence));
  }
  spec.dir = dir;
  spec.env = childEnvironment(identity, remote);
  return spec;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// One git child: the fixed switches, then args, in dir. The result is the
// untrimmed standard output.
base::Result<std::string> spawnGit(const base::Context& ctx, const HistoryGit& git, const std::string& author,
                                   bool remote, const std::vector<std::string>& args,
                                   std::optional<std::string> input = std::nullopt) {
  base::ChildSpec spec = isolatedChild(git.git(), git.root(), {author, "", "tolq", ""}, remote, args);
  spec.input = std::move(input);
  spec.keep_stderr = true;
  base::ChildRun run;
  base::Error err = base::RunChild(ctx, spec, &run);
  if (err) {
    return base::Errorf("tolq: git %s: %w: %s", args.empty() ? "" : args[0], err, gitSaid(git.root(), run.err));
  }
  return std::move(run.out);
}

// Lines of text, empty ones dropped.
std::vector<std::string> nonEmptyLines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = base::TrimWhiteSpace(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty()) out.emplace_back(line);
  }
  return out;
}

// The check of one repository's own configuration: its listing (keys and
// remote addresses) and where Git LFS keeps its objects, which must be
// inside place or the repository's Git common folder. select names
// the Git folder, "--git-dir=<folder>". When refused is given, a folder
// Git does not take for a repository puts Git's error there and passes.
// listed, when given, gets the listing.
base::Error checkRepository(const base::Context& ctx, const HistoryGit& git, const std::vector<std::string>& select,
                            const std::string& place, base::Error* refused = nullptr, std::string* listed = nullptr) {
  auto selected = [&](std::vector<std::string> args) {
    args.insert(args.begin(), select.begin(), select.end());
    return args;
  };
  base::Result<std::string> common = spawnGit(ctx, git, "tolq", false, selected({"rev-parse", "--git-common-dir"}));
  if (!common.ok() && refused != nullptr && !ctx.Err()) {
    *refused = common.error();
    return base::Error();
  }
  if (!common.ok()) return common.error();
  base::Result<std::string> listing =
      spawnGit(ctx, git, "tolq", false, selected({"config", "--list", "--show-scope", "--null", "--no-includes"}));
  if (!listing.ok()) return listing.error();
  if (base::Error err = checkRepositoryConfigListing(*listing)) return err;
  if (listed != nullptr) *listed = *listing;
  // Where Git LFS takes the common folder to be: Git's answer from the
  // root as the kernel reaches it, never the root's text cleaned (a ".."
  // after a link in it leads up from the link's target).
  std::string common_dir(base::TrimWhiteSpace(*common));
  if (!base::filepath::IsAbs(common_dir)) common_dir = git.root() + "/" + common_dir;
  base::Result<base::PathWalk> common_place = base::WalkPath(common_dir);
  if (!common_place.ok())
    return base::Errorf("%w: %s: %v", ErrUnsafeRepositoryConfig(), common_dir, common_place.error());
  return checkLFSStorage(place, common_place->place(), lfsStorageSetting(*listing));
}

// The check of the repository of the runner's root, which has a ".git":
// that folder is named, never searched for from the root, since a search
// passes over a ".git" Git refuses and reaches a repository around the
// package, which every command would then use. A ".git" Git refuses is
// told in gitFolderRefusal's words where they tell it, else by Git's
// error. listed gets the listing.
base::Error checkOwnRepository(const base::Context& ctx, const HistoryGit& git, std::string* listed) {
  base::Error refused;
  if (base::Error err = checkRepository(ctx, git, {"--git-dir=.git"}, git.root(), &refused, listed)) return err;
  if (!refused) return base::Error();
  base::Error told = gitFolderRefusal(ctx, git.git(), git.root());
  return told ? told : refused;
}

// The folders Git's receiving or serving side may take for the repository
// at a local path, in the order it tries them: path with "/.git", path
// itself, with ".git/.git" and with ".git".
std::vector<std::string> repositoryFolders(const std::string& path) {
  return {path + "/.git", path, path + ".git/.git", path + ".git"};
}

// Checks the repository a command reaches at a local path, as the runner's
// own is checked, in every folder Git may take for it there, found where
// the command's own client finds it. Git's other side walks the path as
// the kernel does, a relative one from the runner's root: a link on the
// way leads where it points, and a ".." after it goes up from the link's
// target. Git LFS (lfs) takes the path as text, made absolute against its
// working folder (the root as the kernel reaches it) and cleaned.
base::Error checkReachedRepository(const base::Context& ctx, const HistoryGit& git, const std::string& path, bool lfs) {
  std::string written = path;
  if (lfs) {
    base::Result<base::PathWalk> root = base::WalkPath(git.root());
    if (!root.ok()) return base::Errorf("the repository at %s: %w", path, root.error());
    written = base::filepath::IsAbs(path) ? base::filepath::Clean(path) : base::filepath::Join({root->place(), path});
  } else if (!base::filepath::IsAbs(path)) {
    written = git.root() + "/" + path;
  }
  base::Result<base::PathWalk> place = base::WalkPath(written);
  if (!place.ok()) return base::Error();  // Git cannot reach it either
  for (const std::string& folder : repositoryFolders(written)) {
    base::Result<base::PathWalk> reached = base::WalkPath(folder);
    if (!reached.ok() || !reached->missing.empty()) continue;
    base::Error refused;  // no repository there: Git's other side refuses it too
    if (base::Error err = checkRepository(ctx, git, {"--git-dir=" + reached->place()}, place->place(), &refused)) {
      return base::Errorf("the repository at %s: %w", path, err);
    }
  }
  return base::Error();
}

// The subcommands that reach another repository, with the switch naming the
// program Git starts on the other side, and whether they push.
struct Reaching {
  std::string_view subcommand;
  std::string_view side_switch;  // "" for a Git LFS command
  std::string_view side_program;
  bool push;
};
constexpr Reaching kReaching[] = {
    {"push", "--receive-pack=", "receive-pack", true},     {"fetch", "--upload-pack=", "upload-pack", false},
    {"pull", "--upload-pack=", "upload-pack", false},      {"clone", "--upload-pack=", "upload-pack", false},
    {"ls-remote", "--upload-pack=", "upload-pack", false},
};

// The addresses a command reaches for its repository argument, as the
// user's own configuration rewrites them: every push address of a remote
// of that name for a push, else the one address Git fetches from.
base::Result<std::vector<std::string>> reachedAddresses(const base::Context& ctx, const HistoryGit& git,
                                                        const std::string& repository, bool push) {
  if (push) {
    base::Result<std::string> urls =
        spawnGit(ctx, git, "tolq", true, {"remote", "get-url", "--push", "--all", "--", repository});
    if (urls.ok()) return nonEmptyLines(*urls);
    if (ctx.Err()) return urls.error();
  }
  base::Result<std::string> url = spawnGit(ctx, git, "tolq", true, {"ls-remote", "--get-url", "--", repository});
  if (!url.ok()) return url.error();
  return nonEmptyLines(*url);
}

// For a command that reaches another repository: a remote of the package's
// own configuration (listing, `git config --list` of the runner's
// repository) whose address carries a password or token is refused, as
// the remote route refuses one given; each repository the command reaches
// at a local path is checked; and Git starts the other side there with
// the runner's switches (no hooks) by the subcommand's own switch, put
// into args right after the subcommand.
base::Error reachRepositories(const base::Context& ctx, const HistoryGit& git, std::string_view listing,
                              std::vector<std::string>* args) {
  const size_t sub = subcommandAt(*args);
  if (sub >= args->size()) return base::Error();
  const Reaching* reaching = nullptr;
  size_t first = sub + 1;
  if ((*args)[sub] == "lfs" && sub + 1 < args->size()) {
    static constexpr Reaching kLFSPush = {"lfs", "", "", true};
    static constexpr Reaching kLFSFetch = {"lfs", "", "", false};
    const std::string& what = (*args)[sub + 1];
    if (what == "push") reaching = &kLFSPush;
    if (what == "pull" || what == "fetch") reaching = &kLFSFetch;
    first = sub + 2;
  } else {
    for (const Reaching& r : kReaching) {
      if ((*args)[sub] == r.subcommand) reaching = &r;
    }
  }
  if (reaching == nullptr) return base::Error();
  std::optional<std::string> repository;
  for (size_t i = first; i < args->size() && !repository; ++i) {
    if (!(*args)[i].starts_with("-")) repository = (*args)[i];
  }
  if (!repository) return base::Error();
  if (base::Error err = checkRemoteCredentials(listing, *repository)) return err;
  base::Result<std::vector<std::string>> addresses = reachedAddresses(ctx, git, *repository, reaching->push);
  if (!addresses.ok()) return addresses.error();
  bool local = false;
  for (const std::string& address : *addresses) {
    std::optional<std::string> path = localTransportPath(address);
    if (!path) continue;
    local = true;
    if (base::Error err = checkReachedRepository(ctx, git, *path, reaching->side_switch.empty())) return err;
  }
  if (!local || reaching->side_switch.empty()) return base::Error();
  std::string program = base::ShellQuoted(git.git());
  for (const std::string& s : GitFixedSwitches()) program += " " + base::ShellQuoted(s);
  program += " " + std::string(reaching->side_program);
  args->insert(args->begin() + static_cast<std::ptrdiff_t>(sub) + 1, std::string(reaching->side_switch) + program);
  return base::Error();
}

// The paths of the submodules (gitlinks) of the repository's index, from
// its top folder.
base::Result<std::vector<std::string>> submodulePaths(const base::Context& ctx, const HistoryGit& git) {
  base::Result<std::string> listed =
      spawnGit(ctx, git, "tolq", false, {"ls-files", "--stage", "-z", "--full-name", "--", ":/"});
  if (!listed.ok()) return listed.error();
  // Entries come as "<mode> <object> <stage>\t<path>".
  std::vector<std::string> paths;
  for (std::string_view entry : gitEntriesZ(*listed)) {
    const size_t tab = entry.find('\t');
    if (!entry.starts_with("160000 ") || tab == std::string_view::npos) continue;
    if (paths.empty() || paths.back() != entry.substr(tab + 1)) paths.emplace_back(entry.substr(tab + 1));
  }
  return paths;
}

// For an add: every submodule of the index left out of its paths. Git's
// add runs Git's status in each populated submodule it meets, which reads
// that submodule's own configuration, and no switch of add or of the
// configuration keeps it out; a path left out is never looked at. An add
// without paths stages the whole tree, so that is named first.
base::Error addOutsideSubmodules(const base::Context& ctx, const HistoryGit& git, std::vector<std::string>* args) {
  const size_t sub = subcommandAt(*args);
  if (sub >= args->size() || (*args)[sub] != "add") return base::Error();
  base::Result<std::vector<std::string>> submodules = submodulePaths(ctx, git);
  if (!submodules.ok()) return submodules.error();
  if (submodules->empty()) return base::Error();
  const auto own = args->begin() + static_cast<std::ptrdiff_t>(sub) + 1;
  if (std::find(own, args->end(), "--") == args->end()) {
    const bool paths = std::any_of(own, args->end(), [](const std::string& a) { return !a.starts_with("-"); });
    args->emplace_back("--");
    if (!paths) args->emplace_back(":/");
  }
  for (const std::string& path : *submodules) args->push_back(":(exclude,top,literal)" + path);
  return base::Error();
}

// For a command in a folder without a ".git" of its own that Git runs in
// the repository around it (an init or a clone makes its own and uses
// none): that repository's Git folder, as Git finds it, holds what
// checkFoundGitFolder admits. No error where Git finds none.
base::Error checkSurroundingGitFolder(const base::Context& ctx, const HistoryGit& git,
                                      const std::vector<std::string>& args) {
  const size_t sub = subcommandAt(args);
  if (sub < args.size() && (args[sub] == "init" || args[sub] == "clone")) return base::Error();
  base::Result<std::string> found =
      spawnGit(ctx, git, "tolq", false, {"rev-parse", "--absolute-git-dir", "--git-common-dir"});
  if (!found.ok()) return ctx.Err() ? found.error() : base::Error();
  const std::vector<std::string> dirs = nonEmptyLines(*found);
  if (dirs.size() != 2) return base::Error();
  const std::string common = base::filepath::IsAbs(dirs[1]) ? dirs[1] : git.root() + "/" + dirs[1];
  return checkFoundGitFolder(dirs[0], common);
}

// Refuses, before the command runs, what would let the repository or the
// arguments run a program or send data elsewhere, or let Git write
// outside the package. run_args, when given, gets the arguments to run:
// an add's with the submodules left out, and for a command that reaches a
// repository by a local path, the switch that starts Git's other side
// without hooks.
base::Error preflight(const base::Context& ctx, const HistoryGit& git, bool remote,
                      const std::vector<std::string>& args, std::vector<std::string>* run_args = nullptr) {
  if (remote) {
    for (const std::string& arg : args) {
      if (base::Error err = checkRemoteURL(arg)) return err;
    }
    if (exists(git.root() + "/.lfsconfig")) {
      return base::Errorf("%w: .lfsconfig", ErrUnsafeRepositoryConfig());
    }
  }
  // A directory without ".git" has no configuration of its own; the commands
  // run there (init, clone) read no other repository's.
  const bool repository = exists(git.root() + "/.git");
  std::string listing;
  if (!repository) {
    if (base::Error err = checkSurroundingGitFolder(ctx, git, args)) return err;
  }
  if (repository) {
    if (base::Error err = checkGitFolderLinks(git.root())) return err;
    if (base::Error err = checkOwnRepository(ctx, git, &listing)) return err;
    if (remote) {
      // Git LFS falls back to the index's and then HEAD's ".lfsconfig" when
      // the working tree has none.
      base::Result<std::string> found = spawnGit(ctx, git, "tolq", false, {"cat-file", "--batch-check"},
                                                 std::string(":.lfsconfig\nHEAD:.lfsconfig\n"));
      if (!found.ok()) return found.error();
      for (const std::string& line : nonEmptyLines(*found)) {
        if (!line.ends_with(" missing")) return base::Errorf("%w: .lfsconfig", ErrUnsafeRepositoryConfig());
      }
    }
  }
  if (run_args == nullptr) return base::Error();
  *run_args = args;
  if (repository) {
    if (base::Error err = addOutsideSubmodules(ctx, git, run_args)) return err;
  }
  return remote ? reachRepositories(ctx, git, listing, run_args) : base::Error();
}

}  // namespace

base::ChildSpec isolatedGitChild(const std::string& git, const std::string& dir, const GitIdentity& identity,
                                 const std::vector<std::string>& args) {
  return isolatedChild(git, dir, identity, false, args);
}

base::Error runIsolatedGit(const base::Context& ctx, const std::string& dir, const GitIdentity& identity,
                           const std::vector<std::string>& args, const std::function<void(base::ChildSpec*)>& adjust,
                           base::ChildRun* run) {
  base::Result<std::string> program = base::LookPath("git");
  if (!program.ok()) return program.error();
  std::vector<std::string> run_args;
  if (base::Error err = preflight(ctx, HistoryGit(*program, dir), false, args, &run_args)) return err;
  base::ChildSpec spec = isolatedChild(*program, dir, identity, false, run_args);
  if (adjust) adjust(&spec);
  return base::RunChild(ctx, spec, run);
}

base::ChildSpec userGitChild(const std::string& git, const std::string& dir, const std::vector<std::string>& args) {
  base::ChildSpec spec = isolatedChild(git, dir, {}, true, args);
  spec.env.reset();
  return spec;
}

void makeReadOnlyGit(base::ChildSpec* spec) {
  constexpr std::string_view kNoOptionalLocks = "GIT_OPTIONAL_LOCKS=";
  if (!spec->env) {
    spec->env.emplace();
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) spec->env->emplace_back(*e);
  }
  std::erase_if(*spec->env, [&](const std::string& entry) { return entry.starts_with(kNoOptionalLocks); });
  spec->env->push_back(std::string(kNoOptionalLocks) + "0");
  const std::vector<std::string> no_refresh = {"-c", "diff.autoRefreshIndex=false"};
  spec->argv.insert(spec->argv.begin() + std::min<size_t>(1, spec->argv.size()), no_refresh.begin(), no_refresh.end());
}

base::Error checkRepositoryConfig(const base::Context& ctx, const HistoryGit& git) {
  return preflight(ctx, git, false, {});
}

base::Result<std::string> HistoryGit::exec(const base::Context& ctx, const std::string& author, bool remote,
                                           const std::vector<std::string>& args) const {
  const std::string op = args.empty() ? std::string() : args[0];
  if (base::Error err = ctx.Err()) return base::Errorf("tolq: git %s: %w: ", op, err);
  std::vector<std::string> run_args;
  if (base::Error err = preflight(ctx, *this, remote, args, &run_args)) {
    return base::Errorf("tolq: git %s: %w", op, err);
  }
  base::Result<std::string> out = spawnGit(ctx, *this, author, remote, run_args);
  if (!out.ok()) return out.error();
  return std::string(base::TrimWhiteSpace(*out));
}

base::Result<std::string> HistoryGit::run(const base::Context& ctx, const std::vector<std::string>& args) const {
  return exec(ctx, "tolq", false, args);
}

base::Result<std::string> HistoryGit::runAs(const base::Context& ctx, const std::string& author,
                                            const std::vector<std::string>& args) const {
  return exec(ctx, author, false, args);
}

base::Result<std::string> HistoryGit::runRemote(const base::Context& ctx, const std::vector<std::string>& args) const {
  return exec(ctx, "tolq", true, args);
}

std::string gitSaid(const std::string& dir, std::string_view output) {
  const std::string said(base::TrimWhiteSpace(output));
  const std::string file = dir + "/.lfsconfig";
  if (said.find(".lfsconfig") == std::string::npos || !exists(file)) return said;
  return file + " holds settings Git LFS refuses: remove them, or the file, then try again; Git LFS said: " + said;
}

std::vector<std::string_view> gitFieldsZ(std::string_view output) {
  std::vector<std::string_view> fields;
  while (!output.empty()) {
    const size_t end = output.find('\0');
    fields.push_back(output.substr(0, end));
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
  }
  return fields;
}

std::vector<std::string_view> gitEntriesZ(std::string_view output) {
  std::vector<std::string_view> entries = gitFieldsZ(output);
  std::erase(entries, std::string_view());
  return entries;
}

base::Result<HistoryGit> newHistoryGit(const std::string& dir) {
  base::Result<std::string> git = base::LookPath("git");
  if (!git.ok()) return base::Errorf("%w: git", ErrHistoryToolMissing());
  if (!base::LookPath("git-lfs").ok()) return base::Errorf("%w: git-lfs", ErrHistoryToolMissing());
  return HistoryGit(*git, dir);
}

}  // namespace tolq
