#include "tolqprotocol/git/history_git.h"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "base/child.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/lookpath.h"
#include "base/shell_quote.h"
#include "base/strings.h"
#include "base/utf8.h"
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

base::ChildSpec isolatedChild(const std::string& git, const std::string& dir, const GitIdentity& identity, bool remote,
                              const std::vector<std::string>& args) {
  base::ChildSpec spec;
  spec.argv.reserve(1 + GitFixedSwitches().size() + args.size());
  spec.argv.push_back(git);
  spec.argv.insert(spec.argv.end(), GitFixedSwitches().begin(), GitFixedSwitches().end());
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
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
    return base::Errorf("tolq: git %s: %w: %s", args.empty() ? "" : args[0], err,
                        std::string(base::TrimWhiteSpace(run.err)));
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
// inside place or the repository's Git common folder. select is empty for
// the repository of the runner's root, or "--git-dir=<folder>" for one
// reached by a local path. When missing is given, a folder Git does not
// take for a repository sets it and passes.
base::Error checkRepository(const base::Context& ctx, const HistoryGit& git, const std::vector<std::string>& select,
                            const std::string& place, bool* missing = nullptr) {
  auto selected = [&](std::vector<std::string> args) {
    args.insert(args.begin(), select.begin(), select.end());
    return args;
  };
  base::Result<std::string> common = spawnGit(ctx, git, "tolq", false, selected({"rev-parse", "--git-common-dir"}));
  if (!common.ok() && missing != nullptr && !ctx.Err()) {
    *missing = true;
    return base::Error();
  }
  if (!common.ok()) return common.error();
  base::Result<std::string> listing =
      spawnGit(ctx, git, "tolq", false, selected({"config", "--list", "--show-scope", "--null", "--no-includes"}));
  if (!listing.ok()) return listing.error();
  if (base::Error err = checkRepositoryConfigListing(*listing)) return err;
  std::string common_dir(base::TrimWhiteSpace(*common));
  if (!base::filepath::IsAbs(common_dir)) common_dir = base::filepath::Join({git.root(), common_dir});
  return checkLFSStorage(place, common_dir, lfsStorageSetting(*listing));
}

// The folders Git's receiving or serving side may take for the repository
// at a local path, in the order it tries them: path with "/.git", path
// itself, with ".git/.git" and with ".git".
std::vector<std::string> repositoryFolders(const std::string& path) {
  return {path + "/.git", path, path + ".git/.git", path + ".git"};
}

// Checks the repository a command reaches at a local path, as the runner's
// own is checked, in every folder Git may take for it there.
base::Error checkReachedRepository(const base::Context& ctx, const HistoryGit& git, const std::string& path) {
  const std::string place = base::filepath::IsAbs(path) ? path : base::filepath::Join({git.root(), path});
  for (const std::string& folder : repositoryFolders(place)) {
    if (!exists(folder)) continue;
    bool missing = false;
    if (base::Error err = checkRepository(ctx, git, {"--git-dir=" + folder}, place, &missing)) {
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

// For a command that reaches another repository: each one it reaches at a
// local path is checked, and Git starts the other side there with the
// runner's switches (no hooks) by the subcommand's own switch, put into
// args right after the subcommand.
base::Error reachLocalRepositories(const base::Context& ctx, const HistoryGit& git, std::vector<std::string>* args) {
  size_t sub = 0;
  while (sub + 1 < args->size() && (*args)[sub] == "-c") sub += 2;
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
  base::Result<std::vector<std::string>> addresses = reachedAddresses(ctx, git, *repository, reaching->push);
  if (!addresses.ok()) return addresses.error();
  bool local = false;
  for (const std::string& address : *addresses) {
    std::optional<std::string> path = localTransportPath(address);
    if (!path) continue;
    local = true;
    if (base::Error err = checkReachedRepository(ctx, git, *path)) return err;
  }
  if (!local || reaching->side_switch.empty()) return base::Error();
  std::string program = base::ShellQuoted(git.git());
  for (const std::string& s : GitFixedSwitches()) program += " " + base::ShellQuoted(s);
  program += " " + std::string(reaching->side_program);
  args->insert(args->begin() + static_cast<std::ptrdiff_t>(sub) + 1, std::string(reaching->side_switch) + program);
  return base::Error();
}

// Refuses, before the command runs, what would let the repository or the
// arguments run a program or send data elsewhere. For a command that
// reaches a repository by a local path, run_args gets the switch that
// starts Git's other side without hooks.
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
  if (exists(git.root() + "/.git")) {
    if (base::Error err = checkRepository(ctx, git, {}, git.root())) return err;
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
  if (!remote || run_args == nullptr) return base::Error();
  *run_args = args;
  return reachLocalRepositories(ctx, git, run_args);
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
  if (base::Error err = checkRepositoryConfig(ctx, HistoryGit(*program, dir))) return err;
  base::ChildSpec spec = isolatedChild(*program, dir, identity, false, args);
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
  base::Result<std::string> out = spawnGit(ctx, *this, author, remote, remote ? run_args : args);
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

base::Result<HistoryGit> newHistoryGit(const std::string& dir) {
  base::Result<std::string> git = base::LookPath("git");
  if (!git.ok()) return base::Errorf("%w: git", ErrHistoryToolMissing());
  if (!base::LookPath("git-lfs").ok()) return base::Errorf("%w: git-lfs", ErrHistoryToolMissing());
  return HistoryGit(*git, dir);
}

}  // namespace tolq
