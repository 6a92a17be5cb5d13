// Test support for code that runs Git: plain git outside the runner, files
// and environment variables for fixtures. For tests only; not thread-safe.
#ifndef TOLQPROTOCOL_GIT_GIT_TESTING_H_
#define TOLQPROTOCOL_GIT_GIT_TESTING_H_

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolq::gittest {

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Writes text to path (its directory must exist) and sets its mode.
void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644);

// Whether anything is at path (a link not followed).
bool exists(const std::string& path);

// How a hanging script (below) behaves besides hanging.
struct Hanging {
  // It ignores SIGTERM, SIGINT and SIGHUP, so that only SIGKILL ends it.
  bool ignore_stop = false;
  // When set, it hangs only for a parent process of this name (as
  // /proc/<pid>/comm gives it) and runs `otherwise` with its arguments for
  // any other: a stand-in for git that only one program meets.
  std::string parent_name;
  std::string otherwise;
};

// Writes at script a program that records "<its pid> <its parent's pid>"
// in the file pids (atomically) and then hangs for a minute.
void writeHangingScript(const std::string& script, const std::string& pids, const Hanging& how = {});

// The two pids that script wrote, or zeros.
std::pair<pid_t, pid_t> readPids(const std::string& pids);

// The hooks a repository that receives a push runs (pre-receive, update,
// post-receive, post-update, reference-transaction, push-to-checkout,
// proc-receive), each written into the folder hooks as a program that makes
// the file <marks>/<the hook's name> and succeeds.
void writeMarkingHooks(const std::string& hooks, const std::string& marks);

// The start of an "ext::" address whose helper command makes the file
// marker: Git splits the command into words at spaces, "% " standing for a
// space inside a word and "%%" for "%". The shell runs the third word; what
// follows (the rest of a URL that a rewrite replaced the start of, or any
// word a caller adds) is only the shell's $0.
std::string extAddressMaking(const std::string& marker);

// Writes at program a program that makes a file of its own in the folder
// marks (made when missing) each time it runs and then, run without
// arguments, copies its input to its output: a clean filter that changes
// nothing, a file-system monitor or an external diff that marks its run.
void writeMarkingProgram(const std::string& program, const std::string& marks);

// Where a submodule keeps its Git folder.
enum class SubmoduleGit {
  kModules,   // under the package's ".git/modules", as `git submodule add` puts it
  kEmbedded,  // in the submodule's working tree, "<path>/.git"
};

// Gives the repository at root, with plain git, a submodule at path (below
// root) holding f.txt, committed, as a package from elsewhere can bring
// one: its own configuration names program as its file-system monitor, its
// external diff and the clean filter of its files (a ".gitattributes" in
// its working tree says so), and root's ".gitmodules" asks Git to look into
// it and fetch it whatever the configuration says. Its file's times are
// then changed, as a copy of the folder changes them, so that Git's status
// in the submodule reads the file through the filter.
void addMarkingSubmodule(const std::string& root, const std::string& path, SubmoduleGit where,
                         const std::string& program);

// Moves <root>/.git/<entry> into the folder outside (which must exist) and
// leaves a symbolic link to it in its place, as a package from elsewhere
// can bring one.
void linkGitEntryOut(const std::string& root, const std::string& entry, const std::string& outside);

// What a package received as a folder can bring that would have Git run a
// program (a submodule whose own configuration names one) or write outside
// the package (a file of its Git folder that links out of it).
struct ReceivedPackageCase {
  std::string name;
  // Gives the repository at root what it brings; program is one that marks
  // its runs (writeMarkingProgram), outside an existing folder outside root.
  std::function<void(const std::string& root, const std::string& outside, const std::string& program)> make;
  // The entry the runner's refusal names (".git/config"); "" where every
  // command goes through.
  std::string refused;
  // Where the submodule lies, below root; "" for no submodule.
  std::string submodule;
  // What the refusal says (free of quotes, so that it reads the same in a
  // JSON body); "" where every command goes through.
  std::string words;
};

// The cases: a submodule at assets/sub, its Git folder under ".git/modules",
// and one at analysis/sub, its Git folder in its working tree
// (addMarkingSubmodule); ".git/config", ".git/objects" and ".git/index" as
// links out (linkGitEntryOut); ".git/worktrees/<id>" a link to a folder of
// the user's and ".git/objects/info/commit-graph" one to a file of theirs,
// which a gc and a commit would delete or replace; a ".git" file and a
// ".git/commondir" naming the Git folder of another repository of the
// user's (outside/other, with a commit and a file staged there).
const std::vector<ReceivedPackageCase>& receivedPackageCases();

// The names of the files in the folder marks, sorted and joined by " ";
// "" when there are none or the folder is absent.
std::string marksMade(const std::string& marks);

// The files under dir (a link not followed), counted; 0 when dir is absent.
int filesUnder(const std::string& dir);

// Plain git, outside the runner, with no system or user configuration and
// a fixed identity: it sets up fixtures and shows what Git would do without
// the runner's guards. A failure fails the test; the output is returned.
std::string plainGit(const std::string& dir, const std::vector<std::string>& args);

// As plainGit, but a failure is returned as false (the output in *out).
bool tryPlainGit(const std::string& dir, const std::vector<std::string>& args, std::string* out = nullptr);

// Watches the index of the repository at repo from the watch's making on.
// Git writes an index by making "index.lock" and renaming it over the index,
// and drops a lock it has nothing to write with; the watch sees the lock
// being made (by inotify, so however briefly it stood) and a changed index
// (its inode, times, size or bytes).
class IndexWatch {
 public:
  explicit IndexWatch(const std::string& repo);
  ~IndexWatch();
  IndexWatch(const IndexWatch&) = delete;
  IndexWatch& operator=(const IndexWatch&) = delete;

  // What happened to the index since the start or the last call, "" when
  // nothing did: "index.lock made" and "index changed", joined by "; ".
  std::string Changes();

 private:
  std::string index_;
  int fd_ = -1;
  std::string seen_;
};

}  // namespace tolq::gittest

#endif  // TOLQPROTOCOL_GIT_GIT_TESTING_H_
