#include "tolqprotocol/git/history_git.h"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "base/child.h"
#include "base/format.h"
#include "base/lookpath.h"
#include "base/strings.h"
#include "base/utf8.h"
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

// Refuses, before the command runs, what would let the repository or the
// arguments run a program or send data elsewhere.
base::Error preflight(const base::Context& ctx, const HistoryGit& git, bool remote,
                      const std::vector<std::string>& args) {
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
  if (!exists(git.root() + "/.git")) return base::Error();
  base::Result<std::string> listing =
      spawnGit(ctx, git, "tolq", false, {"config", "--list", "--show-scope", "--null", "--no-includes"});
  if (!listing.ok()) return listing.error();
  if (base::Error err = checkRepositoryConfigListing(*listing)) return err;
  if (!remote) return base::Error();
  // Git LFS falls back to the index's and then HEAD's ".lfsconfig" when the
  // working tree has none.
  base::Result<std::string> found =
      spawnGit(ctx, git, "tolq", false, {"cat-file", "--batch-check"}, std::string(":.lfsconfig\nHEAD:.lfsconfig\n"));
  if (!found.ok()) return found.error();
  std::string_view lines = *found;
  while (!lines.empty()) {
    size_t nl = lines.find('\n');
    std::string_view line = lines.substr(0, nl);
    lines.remove_prefix(nl == std::string_view::npos ? lines.size() : nl + 1);
    constexpr std::string_view kMissing = " missing";
    if (!line.empty() && (line.size() < kMissing.size() || line.substr(line.size() - kMissing.size()) != kMissing)) {
      return base::Errorf("%w: .lfsconfig", ErrUnsafeRepositoryConfig());
    }
  }
  return base::Error();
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
  if (base::Error err = preflight(ctx, *this, remote, args)) {
    return base::Errorf("tolq: git %s: %w", op, err);
  }
  base::Result<std::string> out = spawnGit(ctx, *this, author, remote, args);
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
