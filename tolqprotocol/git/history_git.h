// The Git runner of one directory: every Git and Git LFS command of the
// story-package library runs through it, as a child process in that
// directory (base/child.h), with a fixed committer "tolq", repository hooks,
// signing and file-system monitors switched off, only Git's own transports
// allowed, the Git LFS filter fixed, no command entering a submodule, and,
// except for the commands that talk to a remote, no system or user
// configuration. Before any command it refuses a ".git" of the directory
// that Git does not take for a repository, in words naming the folder and
// its mend (git_folder.h), rather than let Git pass over it to a
// repository around the directory; a repository whose own configuration
// names a program, redirects a transfer, lets a transport through, names a
// remote address of a form the remote route would refuse or includes a
// file (repo_config.h), whose Git folder holds a symbolic link or serves
// another working tree (folder_links.h), or that makes Git LFS keep its
// objects outside the repository (lfs_storage.h); in a directory without
// a ".git" of its own inside a repository around it, where Git runs in that
// repository, its Git folder is held to the same rule of links; remote commands also refuse a root
// ".lfsconfig", a URL argument carrying a password, and a remote they use
// whose address in the repository's configuration carries one
// (remote_url.h). A command that reaches another repository by a local
// path (a push, fetch or clone, and their Git LFS commands) checks that
// repository the same way, found where the command's client finds it, and
// Git starts its receiving or serving side with the runner's switches, so
// none of that repository's hooks runs either.
// A runner holds no lock and is safe from several threads; the callers
// serialise what needs it.
//
//   base::Result<tolq::HistoryGit> git = tolq::newHistoryGit(root);
//   if (!git.ok()) return git.error();
//   base::Result<std::string> head = git->run(ctx, {"rev-parse", "HEAD"});
#ifndef TOLQPROTOCOL_GIT_HISTORY_GIT_H_
#define TOLQPROTOCOL_GIT_HISTORY_GIT_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/child.h"
#include "base/context.h"
#include "base/result.h"

namespace tolq {

// "tolq: package history needs a tool that is not on PATH": wrapped by
// "<sentinel>: git" and "<sentinel>: git-lfs".
const base::Error& ErrHistoryToolMissing();

class HistoryGit {
 public:
  HistoryGit(std::string git, std::string root) : git_(std::move(git)), root_(std::move(root)) {}

  // The path of the git program, as found on PATH.
  const std::string& git() const { return git_; }
  // The directory every command runs in.
  const std::string& root() const { return root_; }

  // Runs git with the arguments, author "tolq", isolated configuration.
  base::Result<std::string> run(const base::Context& ctx, const std::vector<std::string>& args) const;
  // As run, with the given author.
  base::Result<std::string> runAs(const base::Context& ctx, const std::string& author,
                                  const std::vector<std::string>& args) const;
  // As run, reading the system and user configuration (credentials,
  // proxies, URL rewrites) for a command that talks to a remote.
  base::Result<std::string> runRemote(const base::Context& ctx, const std::vector<std::string>& args) const;

  // The routine the three call. The result is the command's standard output
  // with surrounding white space removed. A command that cannot start, fails
  // or is killed (the context ended) reads "tolq: git <first argument>: <run
  // error>: <standard error, trimmed>", wrapping the run error. A refusal
  // before the command reads "tolq: git <first argument>: <reason>", the
  // reason wrapping ErrUnsafeRepositoryConfig(), ErrRemoteURLCredentials()
  // or, for a ".git" Git does not take, ErrGitFolderUnaccepted()
  // (gitFolderRefusal), or being the error of the check's own git call; for a repository
  // reached by a local path the reason begins "the repository at <path>: ",
  // for a remote whose configured address carries a password "the address
  // of remote <name, quoted>: ".
  base::Result<std::string> exec(const base::Context& ctx, const std::string& author, bool remote,
                                 const std::vector<std::string>& args) const;

 private:
  std::string git_;
  std::string root_;
};

// The switches every command of the runner gets before its own arguments.
// Hooks, signing and background maintenance are off; so are file-system
// monitors (a repository can name a program as its monitor) and signature
// display (which runs the signing program). Every transport is refused but
// https, http, ssh, git and file (the last as Git's default has it: not for
// a submodule), so that no URL, not even one the user's URL rewrites make,
// reaches a transport helper ("ext::", "fd::" ...) that runs a program. The
// Git LFS filter is fixed to the commands `git lfs install` writes, whatever
// the repository says. No command recurses into submodules or looks into
// one (a submodule's own configuration, which names its own filters, is
// never checked); the children below also put the switch of the command
// line that keeps status and the diffs out of them, and fetch, pull and
// push from recursing, right after the subcommand, since a ".gitmodules"
// entry beats the configuration. Switches given later win over these.
// Other callers that run git in a folder they did not make put them first
// too.
const std::vector<std::string>& GitFixedSwitches();

// The names and e-mails a command commits under.
struct GitIdentity {
  std::string author_name;
  std::string author_email;
  std::string committer_name;
  std::string committer_email;
};

// The child that runs git (the program's path) in dir with the runner's
// switches and then args (a status or diff kept out of submodules as
// above): the process environment without its GIT_* entries, no prompt,
// the identity's four entries, no system or user configuration. For
// callers that commit under their own identity and read the output
// themselves; run checkRepositoryConfig first. An add, which only the
// runner and runIsolatedGit keep out of submodules, goes through those.
base::ChildSpec isolatedGitChild(const std::string& git, const std::string& dir, const GitIdentity& identity,
                                 const std::vector<std::string>& args);

// Runs git, found on PATH, in dir as isolatedGitChild makes it, once
// checkRepositoryConfig has passed, an add with every submodule of the
// index left out of its paths: for callers that commit under their own
// identity and read the output themselves. adjust, when given, changes the
// child before it runs (a read-only command, its error stream kept,
// descriptors passed); run, when given, gets what the child left. Errors:
// the lookup's, the check's (unchanged), then RunChild's.
base::Error runIsolatedGit(const base::Context& ctx, const std::string& dir, const GitIdentity& identity,
                           const std::vector<std::string>& args, const std::function<void(base::ChildSpec*)>& adjust,
                           base::ChildRun* run);

// The child that runs git (the program's path) in dir with the runner's
// switches and then args (kept out of submodules as isolatedGitChild's),
// with this process's environment and the system and user configuration
// read, as a person's own git would: for read-only status commands in a
// working tree that is not the library's. Run checkRepositoryConfig first,
// and make the child read-only (makeReadOnlyGit); a caller may give the
// child an environment of its own.
base::ChildSpec userGitChild(const std::string& git, const std::string& dir, const std::vector<std::string>& args);

// Makes spec, a git child whose argv[0] is the program, one that leaves the
// repository's index as it is, for a command that only reads: Git takes no
// optional lock ("GIT_OPTIONAL_LOCKS=0" replaces any such entry of spec's
// environment, or of a copy of this process's when spec has none), so
// `status` writes no refreshed index and takes no "index.lock"; and
// "-c diff.autoRefreshIndex=false" comes right after the program, because a
// work-tree `diff` refreshes the index under that lock whatever
// GIT_OPTIONAL_LOCKS says. What the reading commands print is unchanged: a
// file whose times alone changed is no change either way.
void makeReadOnlyGit(base::ChildSpec* spec);

// The runner's refusal of a ".git" that Git does not take for a
// repository, and of a repository whose own configuration names a
// program, redirects a transfer or includes a file, whose Git folder holds
// a symbolic link or serves another working tree, or whose Git LFS objects
// would be kept outside it: for a directory without ".git", only the rule
// of links on the Git folder of a repository around it (checkFoundGitFolder),
// else no error; gitFolderRefusal's, wrapping
// ErrGitFolderUnaccepted(); the refusals of checkGitFolderLinks,
// checkRepositoryConfigEntry and checkLFSStorage, wrapping
// ErrUnsafeRepositoryConfig(); the error of the check's own git calls.
base::Error checkRepositoryConfig(const base::Context& ctx, const HistoryGit& git);

// What Git wrote to its error stream (output), trimmed, as an error
// quotes it: where it speaks of ".lfsconfig" and dir, the folder Git ran
// in, holds one, the file and what to do come first, "<dir>/.lfsconfig
// holds settings Git LFS refuses: remove them, or the file, then try
// again; Git LFS said: ", then Git's words.
std::string gitSaid(const std::string& dir, std::string_view output);

// The fields of output that Git wrote with "-z", each ended by a NUL (the
// last one's NUL may be missing), empty ones kept: for listings whose
// fields come in fixed groups, where a value may be empty (check-attr's
// "<path>\0<attribute>\0<value>\0"). Each views output.
std::vector<std::string_view> gitFieldsZ(std::string_view output);

// gitFieldsZ's fields with the empty ones left out: for listings of paths.
std::vector<std::string_view> gitEntriesZ(std::string_view output);

// Finds "git" and then "git-lfs" on PATH (each lookup made anew) and makes
// the runner of dir; a missing one fails with "%w: git" or "%w: git-lfs"
// wrapping ErrHistoryToolMissing().
base::Result<HistoryGit> newHistoryGit(const std::string& dir);

}  // namespace tolq

#endif  // TOLQPROTOCOL_GIT_HISTORY_GIT_H_
