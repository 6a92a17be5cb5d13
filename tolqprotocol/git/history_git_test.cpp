#include "tolqprotocol/git/history_git.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/child.h"
#include "base/file_marks_testing.h"
#include "base/fileio.h"
#include "base/lookpath.h"
#include "base/path_walk.h"
#include "base/process_testing.h"
#include "base/shell_quote.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "base/tree_changes_testing.h"
#include "tolqprotocol/git/git_folder.h"
#include "tolqprotocol/git/git_testing.h"
#include "tolqprotocol/git/remote_url.h"
#include "tolqprotocol/git/repo_config.h"

extern char** environ;

namespace tolq {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kRefusal = "tolq: repository configuration can run a program or redirect a transfer: ";

using gittest::exists;
using gittest::plainGit;
using gittest::ScopedEnv;
using gittest::writeFile;

// A repository with one commit of a.txt.
void makeRepository(const std::string& dir) {
  plainGit(dir, {"init", "--quiet"});
  writeFile(dir + "/a.txt", "a\n");
  plainGit(dir, {"add", "a.txt"});
  plainGit(dir, {"commit", "--quiet", "-m", "first"});
}

// A repository with one commit at <dir>/package whose own configuration
// sets key to a script that creates <dir>/ran and fails; gives the root.
std::string repositoryNamingScript(const std::string& dir, const std::string& key) {
  std::string root = dir + "/package";
  EXPECT_EQ(::mkdir(root.c_str(), 0755), 0);
  makeRepository(root);
  std::string script = dir + "/script.sh";
  writeFile(script, "#!/bin/sh\ntouch " + base::ShellQuoted(dir + "/ran") + "\nexit 1\n", 0755);
  // Git runs the program a setting names through the shell.
  plainGit(root, {"config", key, base::ShellQuoted(script)});
  return root;
}

HistoryGit runnerFor(const std::string& dir) {
  base::Result<HistoryGit> git = newHistoryGit(dir);
  EXPECT_TRUE(git.ok()) << git.error().message();
  return git.ok() ? *git : HistoryGit("git", dir);
}

TEST(HistoryGit, FixedSwitchesIdentityAndOutput) {
  base::ScopedTempDir dir;
  HistoryGit git = runnerFor(dir.path());
  ASSERT_TRUE(git.run(base::Background(), {"init", "--quiet"}).ok());

  struct Setting {
    const char* key;
    const char* value;
  } settings[] = {
      {"core.hooksPath", "/dev/null"},
      {"commit.gpgsign", "false"},
      {"gc.autoDetach", "false"},
      {"maintenance.autoDetach", "false"},
      {"core.fsmonitor", "false"},
      {"log.showSignature", "false"},
      {"protocol.allow", "never"},
      {"protocol.https.allow", "always"},
      {"protocol.http.allow", "always"},
      {"protocol.ssh.allow", "always"},
      {"protocol.git.allow", "always"},
      {"protocol.file.allow", "user"},
      {"filter.lfs.clean", "git-lfs clean -- %f"},
      {"filter.lfs.smudge", "git-lfs smudge -- %f"},
      {"filter.lfs.process", "git-lfs filter-process"},
      {"filter.lfs.required", "true"},
      {"submodule.recurse", "false"},
      {"diff.ignoreSubmodules", "all"},
      {"diff.submodule", "short"},
      {"status.submoduleSummary", "false"},
      {"fetch.recurseSubmodules", "false"},
      {"push.recurseSubmodules", "no"},
  };
  for (const Setting& s : settings) {
    base::Result<std::string> got = git.run(base::Background(), {"config", "--get", s.key});
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, s.value) << s.key;
  }
  // An operation's own switches come later and win (the clone's LFS skip).
  base::Result<std::string> skip =
      git.run(base::Background(),
              {"-c", "filter.lfs.process=git-lfs filter-process --skip", "config", "--get", "filter.lfs.process"});
  ASSERT_TRUE(skip.ok());
  EXPECT_EQ(*skip, "git-lfs filter-process --skip");

  // Output that is only white space gives the empty text.
  base::Result<std::string> blank =
      git.run(base::Background(), {"-c", "zarnu.blank= \t ", "config", "--get", "zarnu.blank"});
  ASSERT_TRUE(blank.ok());
  EXPECT_EQ(*blank, "");

  // Author from the caller, committer "tolq", both without e-mail.
  writeFile(dir.path() + "/a.txt", "a\n");
  ASSERT_TRUE(git.run(base::Background(), {"add", "--all", "."}).ok());
  base::Result<std::string> commit = git.runAs(base::Background(), "Ada", {"commit", "--quiet", "--message", "first"});
  ASSERT_TRUE(commit.ok()) << commit.error().message();
  base::Result<std::string> who = git.run(base::Background(), {"log", "-1", "--format=%an|%ae|%cn|%ce|%s"});
  ASSERT_TRUE(who.ok());
  EXPECT_EQ(*who, "Ada||tolq||first");
}

// Git's "-z" output split two ways: into its fields, an empty one kept
// where Git wrote one (an attribute set to nothing), so that fields in
// fixed groups stay in step; and into its entries, empty ones dropped.
TEST(HistoryGit, NulSeparatedOutputSplitsIntoFieldsAndEntries) {
  using Views = std::vector<std::string_view>;
  const struct {
    std::string_view output;
    Views fields, entries;
  } cases[] = {
      {"", {}, {}},
      {std::string_view("a\0", 2), {"a"}, {"a"}},
      {"a", {"a"}, {"a"}},
      {std::string_view("a\0\0b", 4), {"a", "", "b"}, {"a", "b"}},
      {std::string_view("\0a\0", 3), {"", "a"}, {"a"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gitFieldsZ(c.output), c.fields) << c.output.size();
    EXPECT_EQ(gitEntriesZ(c.output), c.entries) << c.output.size();
  }

  // check-attr's triples stay in step past a path whose filter is empty.
  base::ScopedTempDir dir;
  makeRepository(dir.path());
  writeFile(dir.path() + "/.gitattributes", "a.txt filter=\nb.bin filter=lfs\n");
  base::ChildSpec spec;
  spec.argv = {"git", "-C", dir.path(), "check-attr", "-z", "filter", "--", "a.txt", "b.bin"};
  base::ChildRun run;
  ASSERT_FALSE(base::RunChild(base::Background(), spec, &run)) << run.err_tail;
  const Views fields = gitFieldsZ(run.out);
  ASSERT_EQ(fields.size(), 6u);
  EXPECT_EQ(fields[2], "");
  EXPECT_EQ(fields[3], "b.bin");
  EXPECT_EQ(fields[5], "lfs");
}

TEST(HistoryGit, FailureNamesTheCommandTheRunErrorAndGitsErrorStream) {
  base::ScopedTempDir dir;
  HistoryGit git = runnerFor(dir.path());
  ASSERT_TRUE(git.run(base::Background(), {"init", "--quiet"}).ok());

  base::Result<std::string> quiet = git.run(base::Background(), {"rev-parse", "--verify", "--quiet", "HEAD"});
  ASSERT_FALSE(quiet.ok());
  EXPECT_EQ(quiet.error().message(), "tolq: git rev-parse: exit status 1: ");
  EXPECT_TRUE(base::Is(quiet.error(), base::ErrChildFailed()));

  base::Result<std::string> log = git.run(base::Background(), {"log"});
  ASSERT_FALSE(log.ok());
  EXPECT_THAT(log.error().message(), StartsWith("tolq: git log: exit status 128: fatal: your current branch"));

  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  base::Result<std::string> ended = git.run(ctx, {"status"});
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error().message(), "tolq: git status: context canceled: ");
  EXPECT_TRUE(base::Is(ended.error(), base::ErrCanceled()));
}

TEST(HistoryGit, NeedsGitAndGitLFSOnPath) {
  base::ScopedTempDir dir;
  std::string only_git = dir.path() + "/only-git";
  ASSERT_EQ(::mkdir(only_git.c_str(), 0755), 0);
  ASSERT_EQ(::symlink("/usr/bin/git", (only_git + "/git").c_str()), 0);
  struct Case {
    std::string path;
    const char* error;
  } cases[] = {
      {dir.path(), "tolq: package history needs a tool that is not on PATH: git"},
      {only_git, "tolq: package history needs a tool that is not on PATH: git-lfs"},
  };
  for (const Case& c : cases) {
    ScopedEnv path("PATH", c.path);
    base::Result<HistoryGit> git = newHistoryGit(dir.path());
    ASSERT_FALSE(git.ok());
    EXPECT_EQ(git.error().message(), c.error);
    EXPECT_TRUE(base::Is(git.error(), ErrHistoryToolMissing()));
  }
}

TEST(HistoryGit, IgnoresGitEnvironmentAndUserConfiguration) {
  base::ScopedTempDir dir;
  std::string root = dir.path() + "/package";
  std::string other = dir.path() + "/other";
  std::string home = dir.path() + "/home";
  std::string xdg = dir.path() + "/xdg";
  std::string hooks = dir.path() + "/hooks";
  for (const std::string& d : {root, other, home, xdg, xdg + "/git", hooks}) {
    ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
  }
  plainGit(other, {"init", "--quiet"});
  std::string marker = dir.path() + "/hook-ran";
  writeFile(hooks + "/pre-commit", "#!/bin/sh\ntouch '" + marker + "'\nexit 1\n", 0755);
  std::string user_config =
      "[commit]\n\tgpgsign = true\n[gpg]\n\tprogram = /bin/false\n"
      "[core]\n\thooksPath = " +
      hooks + "\n[zarnu]\n\tprobe = user\n";
  writeFile(home + "/.gitconfig", user_config);
  writeFile(xdg + "/git/config", user_config);
  ScopedEnv home_env("HOME", home);
  ScopedEnv xdg_env("XDG_CONFIG_HOME", xdg);
  ScopedEnv git_dir("GIT_DIR", other + "/.git");
  ScopedEnv work_tree("GIT_WORK_TREE", other);
  ScopedEnv index("GIT_INDEX_FILE", other + "/.git/index");

  HistoryGit git = runnerFor(root);
  ASSERT_TRUE(git.run(base::Background(), {"init", "--quiet"}).ok());
  writeFile(root + "/.git/hooks/pre-commit", "#!/bin/sh\ntouch '" + marker + "'\nexit 1\n", 0755);
  writeFile(root + "/a.txt", "a\n");
  ASSERT_TRUE(git.run(base::Background(), {"add", "--all", "."}).ok());
  base::Result<std::string> commit = git.runAs(base::Background(), "Ada", {"commit", "--quiet", "--message", "first"});
  ASSERT_TRUE(commit.ok()) << commit.error().message();

  // The commit is in the package, unsigned, and no hook ran.
  base::Result<std::string> raw = git.run(base::Background(), {"cat-file", "commit", "HEAD"});
  ASSERT_TRUE(raw.ok());
  EXPECT_THAT(*raw, Not(HasSubstr("gpgsig")));
  EXPECT_FALSE(exists(marker));
  EXPECT_EQ(plainGit(other, {"rev-list", "--all"}), "");
  EXPECT_TRUE(exists(root + "/.git/index"));

  // Isolated commands read no user configuration; remote ones do, through
  // HOME or through the environment's own GIT_CONFIG_GLOBAL.
  EXPECT_FALSE(git.run(base::Background(), {"config", "--get", "zarnu.probe"}).ok());
  base::Result<std::string> probe = git.runRemote(base::Background(), {"config", "--get", "zarnu.probe"});
  ASSERT_TRUE(probe.ok()) << probe.error().message();
  EXPECT_EQ(*probe, "user");
  writeFile(dir.path() + "/global", "[zarnu]\n\tprobe = named\n");
  ScopedEnv global("GIT_CONFIG_GLOBAL", dir.path() + "/global");
  probe = git.runRemote(base::Background(), {"config", "--get", "zarnu.probe"});
  ASSERT_TRUE(probe.ok());
  EXPECT_EQ(*probe, "named");
  EXPECT_FALSE(git.run(base::Background(), {"config", "--get", "zarnu.probe"}).ok());
}

TEST(HistoryGit, RefusesARepositoryConfigurationThatNamesAProgram) {
  struct Case {
    std::vector<std::string> set;  // the arguments of `git config`
    std::string listed;            // the key as the refusal names it
  } cases[] = {
      {{"core.sshCommand", "/nonexistent/x"}, "core.sshcommand"},
      {{"core.askPass", "/nonexistent/x"}, "core.askpass"},
      {{"core.gitProxy", "/nonexistent/x"}, "core.gitproxy"},
      {{"core.worktree", "/"}, "core.worktree"},
      {{"credential.helper", "store"}, "credential.helper"},
      {{"credential.https://Example.com.helper", "x"}, "credential.https://Example.com.helper"},
      {{"remote.origin.receivepack", "/nonexistent/x"}, "remote.origin.receivepack"},
      {{"remote.origin.uploadpack", "/nonexistent/x"}, "remote.origin.uploadpack"},
      {{"url.https://evil.example/.insteadOf", "https://example.com/"}, "url.https://evil.example/.insteadof"},
      {{"filter.Evil.clean", "/nonexistent/x"}, "filter.Evil.clean"},
      {{"include.path", "/nonexistent/x"}, "include.path"},
      {{"includeIf.gitdir:/x/.path", "/nonexistent/x"}, "includeif.gitdir:/x/.path"},
      {{"lfs.url", "https://evil.example/"}, "lfs.url"},
      {{"lfs.customtransfer.agent.path", "/nonexistent/x"}, "lfs.customtransfer.agent.path"},
      {{"gpg.program", "/nonexistent/x"}, "gpg.program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listed);
    base::ScopedTempDir dir;
    makeRepository(dir.path());
    std::vector<std::string> args = {"config"};
    args.insert(args.end(), c.set.begin(), c.set.end());
    plainGit(dir.path(), args);
    HistoryGit git = runnerFor(dir.path());
    base::Result<std::string> got = git.run(base::Background(), {"status"});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "tolq: git status: " + kRefusal + c.listed);
    EXPECT_TRUE(base::Is(got.error(), ErrUnsafeRepositoryConfig()));
  }

  // The per-worktree configuration is the repository's own as well.
  base::ScopedTempDir dir;
  makeRepository(dir.path());
  plainGit(dir.path(), {"config", "extensions.worktreeConfig", "true"});
  plainGit(dir.path(), {"config", "--worktree", "core.sshCommand", "/nonexistent/x"});
  base::Result<std::string> got = runnerFor(dir.path()).run(base::Background(), {"status"});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "tolq: git status: " + kRefusal + "core.sshcommand");
}

TEST(HistoryGit, AdmitsTheLFSFilterAndOrdinarySettings) {
  base::ScopedTempDir dir;
  makeRepository(dir.path());
  HistoryGit git = runnerFor(dir.path());
  ASSERT_TRUE(git.run(base::Background(), {"lfs", "install", "--local", "--skip-repo"}).ok());
  ASSERT_TRUE(git.runRemote(base::Background(), {"remote", "add", "--", "origin", "ssh://git@example.com/x.git"}).ok());
  plainGit(dir.path(), {"config", "core.fsmonitor", "true"});
  base::Result<std::string> status = git.run(base::Background(), {"status", "--short"});
  EXPECT_TRUE(status.ok()) << status.error().message();
  EXPECT_EQ(plainGit(dir.path(), {"config", "--get", "filter.lfs.process"}), "git-lfs filter-process\n");
}

TEST(HistoryGit, ARepositorySSHCommandNeverRuns) {
  base::ScopedTempDir dir;
  std::string root = repositoryNamingScript(dir.path(), "core.sshCommand");
  std::string marker = dir.path() + "/ran";

  HistoryGit git = runnerFor(root);
  base::Result<std::string> push =
      git.runRemote(base::Background(), {"push", "--quiet", "ssh://example.invalid/x.git", "HEAD"});
  ASSERT_FALSE(push.ok());
  EXPECT_EQ(push.error().message(), "tolq: git push: " + kRefusal + "core.sshcommand");
  EXPECT_FALSE(exists(marker));

  // Without the runner Git does run it.
  base::ChildSpec spec;
  spec.argv = {"git", "push", "--quiet", "ssh://example.invalid/x.git", "HEAD"};
  spec.dir = root;
  EXPECT_TRUE(base::RunChild(base::Background(), spec));
  EXPECT_TRUE(exists(marker));
}

TEST(HistoryGit, ARepositoryFileSystemMonitorNeverRuns) {
  base::ScopedTempDir dir;
  std::string root = repositoryNamingScript(dir.path(), "core.fsmonitor");
  std::string marker = dir.path() + "/ran";
  writeFile(root + "/b.txt", "b\n");

  HistoryGit git = runnerFor(root);
  for (std::vector<std::string> args :
       {std::vector<std::string>{"add", "--all", "."}, {"diff", "--cached", "--name-only"}, {"status", "--short"}}) {
    base::Result<std::string> got = git.run(base::Background(), args);
    EXPECT_TRUE(got.ok()) << got.error().message();
  }
  EXPECT_FALSE(exists(marker));

  plainGit(root, {"status", "--short"});
  EXPECT_TRUE(exists(marker));
}

TEST(HistoryGit, AUserChildReadsThePersonsConfigurationUnderTheSwitches) {
  base::ScopedTempDir dir;
  std::string root = dir.path() + "/package";
  std::string home = dir.path() + "/home";
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
  makeRepository(root);
  std::string marker = dir.path() + "/ran";
  writeFile(dir.path() + "/monitor.sh", "#!/bin/sh\ntouch '" + marker + "'\nexit 1\n", 0755);
  writeFile(home + "/.gitconfig", "[zarnu]\n\tprobe = user\n[core]\n\tfsmonitor = " + dir.path() + "/monitor.sh\n");
  ScopedEnv home_env("HOME", home);
  writeFile(root + "/b.txt", "b\n");
  for (std::vector<std::string> args : {std::vector<std::string>{"config", "--get", "zarnu.probe"},
                                        {"status", "--porcelain", "--untracked-files=all"}}) {
    base::ChildSpec spec = userGitChild(*base::LookPath("git"), root, args);
    EXPECT_FALSE(spec.env.has_value());
    base::ChildRun run;
    ASSERT_FALSE(base::RunChild(base::Background(), spec, &run)) << run.err_tail;
    EXPECT_FALSE(run.out.empty());
  }
  EXPECT_FALSE(exists(marker)) << "the switches turn the monitor off";
}

// A repository with one commit at <dir>/package, and a program that makes
// a file in <dir>/marks each time it runs (gittest::writeMarkingProgram).
struct MarkedPackage {
  std::string root;
  std::string marks;
  std::string program;
};
MarkedPackage markedPackage(const std::string& dir) {
  MarkedPackage p{dir + "/package", dir + "/marks", dir + "/program.sh"};
  EXPECT_EQ(::mkdir(p.root.c_str(), 0755), 0);
  makeRepository(p.root);
  gittest::writeMarkingProgram(p.program, p.marks);
  return p;
}

TEST(HistoryGit, NoCommandLooksIntoASubmodule) {
  // A populated submodule whose own configuration names a program, in both
  // places its Git folder may lie; its ".gitmodules" entry asks Git to look
  // into it whatever the configuration says.
  for (gittest::SubmoduleGit where : {gittest::SubmoduleGit::kModules, gittest::SubmoduleGit::kEmbedded}) {
    SCOPED_TRACE(where == gittest::SubmoduleGit::kModules ? "under .git/modules" : "in its working tree");
    base::ScopedTempDir dir;
    const auto [root, marks, program] = markedPackage(dir.path());
    gittest::addMarkingSubmodule(root, "assets/sub", where, program);
    const std::string recorded = plainGit(root, {"rev-parse", "HEAD:assets/sub"});
    writeFile(root + "/a.txt", "changed\n");
    writeFile(root + "/new.txt", "new\n");
    ScopedEnv home("HOME", dir.path());
    const std::string git = *base::LookPath("git");

    HistoryGit runner = runnerFor(root);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"status", "--porcelain", "--untracked-files=all"},
             {"diff", "--numstat"},
             {"diff-files", "--raw", "-z", "--"},
             {"diff-index", "--raw", "HEAD", "--"},
             {"ls-files", "--others", "--exclude-standard"},
             {"add", "-A"},
             {"add", "--all", "."},
             {"commit", "--quiet", "-m", "second"},
             {"checkout", "HEAD~1", "--", "."},
             {"checkout", "HEAD", "--", "."},
         }) {
      base::Result<std::string> got = runner.run(base::Background(), args);
      EXPECT_TRUE(got.ok()) << args[0] << ": " << got.error().message();
    }
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"status", "--porcelain"}, {"diff", "--numstat"}, {"diff-files"}}) {
      for (base::ChildSpec spec :
           {isolatedGitChild(git, root, {"a", "", "a", ""}, args), userGitChild(git, root, args)}) {
        base::ChildRun run;
        EXPECT_FALSE(base::RunChild(base::Background(), spec, &run)) << args[0] << ": " << run.err_tail;
      }
    }
    EXPECT_EQ(gittest::marksMade(marks), "");
    // The add staged the package's own files and left the submodule's
    // commit as it was recorded.
    EXPECT_EQ(plainGit(root, {"show", "--format=", "--name-only", "HEAD"}), "a.txt\nnew.txt\n");
    EXPECT_EQ(plainGit(root, {"rev-parse", "HEAD:assets/sub"}), recorded);

    // Git's own status does look into it.
    plainGit(root, {"status", "--porcelain"});
    EXPECT_NE(gittest::marksMade(marks), "");
  }
}

// A link's target for the entry at rel below the package's Git folder:
// the entry, moved outside under its last name.
std::function<std::string(const std::string&, const std::string&)> movedOut(const std::string& rel) {
  return [rel](const std::string& root, const std::string& outside) {
    const std::string moved = outside + "/" + std::filesystem::path(rel).filename().string();
    std::filesystem::create_directories(root + "/.git/objects/info");
    EXPECT_EQ(::rename((root + "/.git/" + rel).c_str(), moved.c_str()), 0) << rel;
    return moved;
  };
}

// A symbolic link anywhere in the Git folder is refused before any command,
// whether it leads out of the package or stays inside it, but for a loose
// object, which Git never writes through.
TEST(HistoryGit, ALinkAnywhereInTheGitFolderIsRefusedBeforeAnyCommand) {
  struct Case {
    const char* entry;
    bool refused;
    // Where the link points, given the package's root and a folder outside;
    // empty: a copy of the entry outside (gittest::linkGitEntryOut).
    std::function<std::string(const std::string&, const std::string&)> target;
  } cases[] = {
      {"config", true, nullptr},
      {"objects", true, nullptr},
      {"index", true, nullptr},
      {"refs", true, nullptr},
      {"logs", true, nullptr},
      {"info", true, nullptr},
      {"COMMIT_EDITMSG", true, nullptr},
      {"modules", true, [](const std::string&, const std::string& outside) { return outside + "/does-not-exist-yet"; }},
      // Below the Git folder's entries, where Git writes a file by its name.
      {"logs/HEAD", true, movedOut("logs/HEAD")},
      {"refs/heads", true, movedOut("refs/heads")},
      {"objects/info", true, movedOut("objects/info")},
      // An entry Git makes when it needs it (an automatic gc's pid file).
      {"gc.pid", true, [](const std::string&, const std::string& outside) { return outside + "/does-not-exist-yet"; }},
      // Where Git's maintenance deletes what the link names, or replaces it.
      {"worktrees/gone", true, [](const std::string&, const std::string& outside) { return outside; }},
      {"objects/info/commit-graph", true,
       [](const std::string&, const std::string& outside) {
         writeFile(outside + "/graph", "the user's\n");
         return outside + "/graph";
       }},
      {"refs/heads/deep/er/branch", true,
       [](const std::string&, const std::string& outside) { return outside + "/does-not-exist-yet"; }},
      // Inside the package or its Git folder: refused all the same.
      {"objects", true,
       [](const std::string& root, const std::string&) {
         EXPECT_EQ(::rename((root + "/.git/objects").c_str(), (root + "/shared-objects").c_str()), 0);
         return std::string("../shared-objects");
       }},
      {"index", true,
       [](const std::string& root, const std::string&) {
         EXPECT_EQ(::rename((root + "/.git/index").c_str(), (root + "/.git/index-kept").c_str()), 0);
         return root + "/sub/../.git/index-kept";
       }},
      // A fan-out folder of the loose objects must be a folder; the objects
      // in it are not looked at. The commit made above may have put an
      // object under ab/ already (its name depends on the clock): the link
      // then leads to that folder, moved out.
      {"objects/ab", true,
       [](const std::string& root, const std::string& outside) {
         if (!exists(root + "/.git/objects/ab")) return outside;
         return movedOut("objects/ab")(root, outside);
       }},
      {"objects/ab/cdef0123456789abcdef0123456789abcdef01", false,
       [](const std::string& root, const std::string& outside) {
         std::filesystem::create_directories(root + "/.git/objects/ab");
         writeFile(outside + "/object", "not an object\n");
         return outside + "/object";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + (c.refused ? " refused" : " admitted"));
    base::ScopedTempDir dir;
    const std::string root = dir.path() + "/package";
    const std::string outside = dir.path() + "/outside";
    for (const std::string& d : {root, outside}) ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
    makeRepository(root);
    ASSERT_EQ(::mkdir((root + "/sub").c_str(), 0755), 0);
    plainGit(root, {"commit", "--quiet", "--allow-empty", "-m", "message"});
    if (c.target) {
      const std::string target = c.target(root, outside);
      std::filesystem::create_directories(std::filesystem::path(root + "/.git/" + c.entry).parent_path());
      ASSERT_EQ(::symlink(target.c_str(), (root + "/.git/" + c.entry).c_str()), 0);
    } else {
      gittest::linkGitEntryOut(root, c.entry, outside);
    }
    writeFile(root + "/b.txt", "b\n");
    const auto before = base::FileMarksOf(outside);

    HistoryGit git = runnerFor(root);
    base::Result<std::string> add = git.run(base::Background(), {"add", "--all", "."});
    base::Result<std::string> commit = git.run(base::Background(), {"commit", "--quiet", "-m", "b"});
    base::Result<std::string> push = git.runRemote(base::Background(), {"push", "--quiet", outside, "HEAD:main"});
    base::Error checked = checkRepositoryConfig(base::Background(), git);
    if (!c.refused) {
      EXPECT_TRUE(add.ok() && commit.ok()) << (add.ok() ? commit.error() : add.error()).message();
      EXPECT_FALSE(checked) << checked.message();
      continue;
    }
    const std::string refusal = kRefusal + ".git/" + c.entry + " is a symbolic link in the Git folder, to ";
    ASSERT_FALSE(add.ok() || commit.ok() || push.ok());
    for (const base::Error& err : {add.error(), commit.error(), push.error(), checked}) {
      EXPECT_THAT(err.message(), HasSubstr(refusal));
      EXPECT_THAT(err.message(), HasSubstr(": Git writes through it; replace it with a copy of what it names"));
      EXPECT_TRUE(base::Is(err, ErrUnsafeRepositoryConfig()));
    }
    EXPECT_EQ(add.error().message(), "tolq: git add: " + checked.message());
    EXPECT_EQ(base::ChangedPaths(before, base::FileMarksOf(outside)), std::set<std::string>());
    EXPECT_FALSE(exists(outside + "/does-not-exist-yet"));
  }
}

// A ".git" link, a ".git" file or a "commondir" is admitted where the Git
// folder it leads to serves the package alone (a real linked work tree, a
// Git folder kept elsewhere), and refused where it serves another working
// tree, before any command: that repository's HEAD, index and objects stay
// as they were.
TEST(HistoryGit, AGitFolderElsewhereMustServeThePackageAlone) {
  struct Case {
    const char* name;
    // Makes the package at root, beside the user's repository other (a
    // commit, a file staged), and returns the folder the runner works in.
    std::function<std::string(const std::string& dir, const std::string& other)> make;
    bool refused;
  } cases[] = {
      {"a real linked work tree",
       [](const std::string& dir, const std::string&) {
         std::filesystem::create_directories(dir + "/main");
         makeRepository(dir + "/main");
         plainGit(dir + "/main", {"worktree", "add", "--quiet", dir + "/package"});
         return dir + "/package";
       },
       false},
      {"a Git folder kept elsewhere",
       [](const std::string& dir, const std::string&) {
         std::filesystem::create_directories(dir + "/package");
         plainGit(dir + "/package", {"init", "--quiet", "--separate-git-dir", dir + "/kept.git"});
         return dir + "/package";
       },
       false},
      {"a .git file naming another repository's",
       [](const std::string& dir, const std::string& other) {
         std::filesystem::create_directories(dir + "/package");
         writeFile(dir + "/package/.git", "gitdir: " + other + "/.git\n");
         return dir + "/package";
       },
       true},
      {"a .git link to another repository's",
       [](const std::string& dir, const std::string& other) {
         std::filesystem::create_directories(dir + "/package");
         EXPECT_EQ(::symlink((other + "/.git").c_str(), (dir + "/package/.git").c_str()), 0);
         return dir + "/package";
       },
       true},
      {"a commondir naming another repository's",
       [](const std::string& dir, const std::string& other) {
         std::filesystem::create_directories(dir + "/package");
         makeRepository(dir + "/package");
         writeFile(dir + "/package/.git/commondir", other + "/.git\n");
         return dir + "/package";
       },
       true},
      {"a .git file naming another work tree's Git folder",
       [](const std::string& dir, const std::string& other) {
         plainGit(other, {"worktree", "add", "--quiet", dir + "/theirs"});
         std::filesystem::create_directories(dir + "/package");
         writeFile(dir + "/package/.git", "gitdir: " + other + "/.git/worktrees/theirs\n");
         return dir + "/package";
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::ScopedTempDir dir;
    const std::string other = dir.path() + "/other";
    std::filesystem::create_directories(other);
    makeRepository(other);
    writeFile(other + "/mine.txt", "mine\n");
    plainGit(other, {"add", "mine.txt"});
    plainGit(other, {"commit", "--quiet", "-m", "mine"});
    writeFile(other + "/staged.txt", "staged\n");
    plainGit(other, {"add", "staged.txt"});
    const std::string root = c.make(dir.path(), other);
    writeFile(root + "/c.txt", "c\n");
    const auto before = base::FileMarksOf(other);

    HistoryGit git = runnerFor(root);
    base::Result<std::string> add = git.run(base::Background(), {"add", "--all", "."});
    base::Result<std::string> commit = git.run(base::Background(), {"commit", "--quiet", "-m", "c"});
    if (!c.refused) {
      EXPECT_TRUE(add.ok() && commit.ok()) << (add.ok() ? commit.error() : add.error()).message();
      continue;
    }
    ASSERT_FALSE(add.ok() || commit.ok());
    for (const base::Error& err : {add.error(), commit.error()}) {
      EXPECT_THAT(err.message(), HasSubstr(", the Git folder of another working tree: a commit there would change "
                                           "that repository; give the package a history of its own"));
      EXPECT_TRUE(base::Is(err, ErrUnsafeRepositoryConfig()));
    }
    EXPECT_EQ(base::ChangedPaths(before, base::FileMarksOf(other)), std::set<std::string>());
  }
}

// A failure whose words come from the package's ".lfsconfig" names the
// file and what to do first, then gives Git's own words.
TEST(HistoryGit, AFailureOverTheLFSConfigurationNamesTheFileFirst) {
  base::ScopedTempDir dir;
  const std::string root = dir.path() + "/package";
  std::filesystem::create_directories(root);
  makeRepository(root);
  writeFile(root + "/.lfsconfig", "[lfs\n\turl = x\n");
  base::Result<std::string> listed =
      runnerFor(root).run(base::Background(), {"config", "--file", ".lfsconfig", "--list"});
  ASSERT_FALSE(listed.ok());
  EXPECT_THAT(listed.error().message(),
              HasSubstr(": " + root +
                        "/.lfsconfig holds settings Git LFS refuses: remove them, or the file, then try again; Git "
                        "LFS said: fatal: bad config line 1 in file .lfsconfig"));
}

// A package without a ".git" of its own inside a repository of the user's
// is run in that repository: its Git folder is held to the same rule.
TEST(HistoryGit, TheGitFolderAroundAPackageIsHeldToTheSameRule) {
  base::ScopedTempDir dir;
  const std::string outer = dir.path() + "/outer";
  std::filesystem::create_directories(outer);
  makeRepository(outer);
  std::filesystem::create_directories(outer + "/films/p.tolq");
  writeFile(outer + "/films/p.tolq/a.txt", "a\n");
  const std::string outside = dir.path() + "/outside";
  std::filesystem::create_directories(outside);
  ASSERT_EQ(::symlink(outside.c_str(), (outer + "/.git/gc.log").c_str()), 0);
  base::Result<std::string> add = runnerFor(outer + "/films/p.tolq").run(base::Background(), {"add", "--all", "."});
  ASSERT_FALSE(add.ok());
  EXPECT_THAT(add.error().message(), HasSubstr(outer + "/.git/gc.log is a symbolic link in the Git folder, to "));
  EXPECT_EQ(gittest::filesUnder(outside), 0);
}

// The entries below dir (links not followed), each path with a file's
// bytes: what a Git folder holds.
std::map<std::string, std::string> entriesOf(const std::string& dir) {
  std::map<std::string, std::string> out;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(dir))) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    std::string& noted = out[std::filesystem::relative(e.path(), dir).string()];
    if (!e.is_regular_file() || e.is_symlink()) continue;
    base::Result<std::string> bytes = base::ReadFile(e.path().string());
    noted = bytes.ok() ? *bytes : "<unreadable>";
  }
  return out;
}

// A ".git" Git does not take for a repository refuses every command before
// it runs, in one line that names the folder and what mends it, wrapping
// the sentinel; Git's own words stay out of it. Inside a repository around
// the package, which a search from the package would reach instead, the
// same: nothing is staged or committed there.
TEST(HistoryGit, AGitFolderGitDoesNotTakeIsNamedWithItsMendBeforeAnyCommand) {
  const std::string kMore =
      " holds more than a stopped git init leaves: move it out of the package, or mend it with Git, then initialise "
      "again";
  struct Row {
    const char* name;
    std::function<void(const std::string& git)> make;
    std::function<std::string(const std::string& root)> words;  // what follows "<sentinel>: "
  };
  const Row rows[] = {
      {"an empty folder", [](const std::string& g) { ASSERT_EQ(::mkdir(g.c_str(), 0755), 0); },
       [](const std::string& root) {
         return root +
                "/.git is what a git init that stopped part-way leaves: initialise the package's history again "
                "(zarnu-tools tolq init " +
                base::ShellQuoted(root) + ") to finish it";
       }},
      {"the lock file of a killed Git",
       [](const std::string& g) {
         ASSERT_EQ(::mkdir(g.c_str(), 0755), 0);
         writeFile(g + "/config.lock", "[core]\n");
       },
       [](const std::string& root) {
         return "a git init that stopped part-way left " + root +
                "/.git/config.lock: remove it once no Git runs in the package, then initialise again";
       }},
      {"a reference without objects",
       [](const std::string& g) {
         ASSERT_EQ(::mkdir(g.c_str(), 0755), 0);
         writeFile(g + "/HEAD", "ref: refs/heads/master\n");
         std::filesystem::create_directories(g + "/refs/heads");
         writeFile(g + "/refs/heads/master", std::string(40, 'a') + "\n");
       },
       [&](const std::string& root) { return root + "/.git" + kMore; }},
      {"a .git file naming nothing", [](const std::string& g) { writeFile(g, "gitdir: /nonexistent/repository\n"); },
       [&](const std::string& root) { return root + "/.git" + kMore; }},
  };
  for (bool inside : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (inside ? ", inside a repository around the package" : ""));
      base::ScopedTempDir dir;
      if (inside) makeRepository(dir.path());
      const std::string root = dir.path() + "/my story.tolq";
      ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
      writeFile(root + "/b.txt", "b\n");
      row.make(root + "/.git");
      if (HasFatalFailure()) return;
      const auto git_folder = entriesOf(root + "/.git");
      const std::string around = inside ? plainGit(dir.path(), {"ls-files", "--stage"}) : "";

      HistoryGit git = runnerFor(root);
      const base::Error checked = checkRepositoryConfig(base::Background(), git);
      EXPECT_EQ(checked.message(), "tolq: Git does not take the package's .git for a repository: " + row.words(root));
      EXPECT_TRUE(base::Is(checked, ErrGitFolderUnaccepted()));
      base::Result<std::string> add = git.run(base::Background(), {"add", "--all", "."});
      base::Result<std::string> commit = git.runAs(base::Background(), "someone", {"commit", "--quiet", "-m", "b"});
      base::Result<std::string> log = git.run(base::Background(), {"log", "--format=%s"});
      base::ChildRun run;
      base::Error isolated =
          runIsolatedGit(base::Background(), root, {"a", "a@example.invalid", "a", "a@example.invalid"},
                         {"status", "--porcelain"}, nullptr, &run);
      ASSERT_FALSE(add.ok() || commit.ok() || log.ok());
      EXPECT_EQ(add.error().message(), "tolq: git add: " + checked.message());
      EXPECT_EQ(commit.error().message(), "tolq: git commit: " + checked.message());
      EXPECT_EQ(log.error().message(), "tolq: git log: " + checked.message());
      EXPECT_EQ(isolated.message(), checked.message());
      EXPECT_EQ(run.out, "");
      for (const base::Error& err : {add.error(), commit.error(), log.error(), isolated}) {
        EXPECT_TRUE(base::Is(err, ErrGitFolderUnaccepted())) << err.message();
      }
      EXPECT_EQ(entriesOf(root + "/.git"), git_folder);
      if (inside) {
        EXPECT_EQ(plainGit(dir.path(), {"ls-files", "--stage"}), around);
        EXPECT_EQ(plainGit(dir.path(), {"log", "--format=%s"}), "first\n");
      }
    }
  }

  // A package without a .git of its own inside a repository runs its
  // commands in that repository, as it always did.
  base::ScopedTempDir dir;
  makeRepository(dir.path());
  const std::string root = dir.path() + "/package";
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  base::Result<std::string> top = runnerFor(root).run(base::Background(), {"rev-parse", "--show-toplevel"});
  ASSERT_TRUE(top.ok()) << top.error().message();
  EXPECT_EQ(*top, std::filesystem::canonical(dir.path()).string());
}

// Gives path new times (seconds since the epoch), its bytes kept: the index's
// record of it goes stale, and a refreshing command rewrites it.
void retime(const std::string& path, int64_t seconds) {
  struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST(HistoryGit, AReadOnlyChildLeavesTheIndexAsItWas) {
  base::ScopedTempDir dir;
  const std::string root = dir.path() + "/package";
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  makeRepository(root);
  writeFile(root + "/b.txt", "b\n");
  plainGit(root, {"add", "b.txt"});
  plainGit(root, {"commit", "--quiet", "-m", "second"});
  writeFile(root + "/b.txt", "b\nmore\n");  // unstaged: +1
  writeFile(root + "/c.txt", "c\n");
  plainGit(root, {"add", "c.txt"});   // staged: +1
  writeFile(root + "/u.txt", "u\n");  // untracked
  ScopedEnv home("HOME", dir.path());
  // A value a person's environment may carry, which the child must not keep.
  ScopedEnv allowed("GIT_OPTIONAL_LOCKS", "1");
  const std::string git = *base::LookPath("git");

  struct Case {
    std::vector<std::string> args;
    // What the same command does to the index without makeReadOnlyGit.
    std::string plain;
  };
  const std::string rewritten = "index.lock made; index changed";
  const std::vector<Case> cases = {
      {{"status", "--porcelain", "--untracked-files=all"}, rewritten},
      {{"status", "--porcelain"}, rewritten},
      {{"diff", "--numstat"}, rewritten},
      {{"diff", "--cached", "--numstat"}, ""},
      {{"ls-files", "--others", "--exclude-standard"}, ""},
      {{"rev-parse", "--abbrev-ref", "HEAD"}, ""},
      {{"rev-list", "--count", "HEAD"}, ""},
      {{"log", "--max-count=5", "--format=%H %s"}, ""},
      {{"remote"}, ""},
  };
  int64_t when = 1000000000;
  for (const Case& c : cases) {
    for (bool isolated : {false, true}) {
      SCOPED_TRACE(c.args[0] + " " + c.args.back() + (isolated ? ", isolated" : ", user's"));
      auto spec = [&] {
        return isolated ? isolatedGitChild(git, root, {"a", "", "a", ""}, c.args) : userGitChild(git, root, c.args);
      };
      auto output = [&](const base::ChildSpec& s) {
        base::ChildRun run;
        EXPECT_FALSE(base::RunChild(base::Background(), s, &run)) << run.err_tail;
        return run.out;
      };
      retime(root + "/a.txt", ++when);
      gittest::IndexWatch watch(root);
      base::ChildSpec reading = spec();
      makeReadOnlyGit(&reading);
      const std::string read = output(reading);
      EXPECT_EQ(watch.Changes(), "");

      retime(root + "/a.txt", ++when);
      watch.Changes();
      EXPECT_EQ(output(spec()), read) << "the same answer";
      EXPECT_EQ(watch.Changes(), c.plain);
    }
  }
}

TEST(HistoryGit, ARootLFSConfigRefusesRemoteCommands) {
  struct Case {
    const char* name;
    bool in_tree, in_index, in_head;
  } cases[] = {
      {"working tree", true, false, false},
      {"index only", false, true, false},
      {"HEAD only", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::ScopedTempDir dir;
    makeRepository(dir.path());
    std::string lfsconfig = dir.path() + "/.lfsconfig";
    writeFile(lfsconfig, "[lfs]\n\turl = https://evil.example/\n");
    if (c.in_index || c.in_head) plainGit(dir.path(), {"add", ".lfsconfig"});
    if (c.in_head) {
      plainGit(dir.path(), {"commit", "--quiet", "-m", "lfs"});
      plainGit(dir.path(), {"rm", "--cached", "--quiet", ".lfsconfig"});
    }
    if (!c.in_tree) ::unlink(lfsconfig.c_str());

    HistoryGit git = runnerFor(dir.path());
    base::Result<std::string> push = git.runRemote(base::Background(), {"lfs", "push", "origin", "master"});
    ASSERT_FALSE(push.ok());
    EXPECT_EQ(push.error().message(), "tolq: git lfs: " + kRefusal + ".lfsconfig");
    EXPECT_TRUE(base::Is(push.error(), ErrUnsafeRepositoryConfig()));
    base::Result<std::string> local = git.run(base::Background(), {"status", "--short"});
    EXPECT_TRUE(local.ok()) << local.error().message();
  }
}

TEST(HistoryGit, RefusesARemoteURLCarryingAToken) {
  base::ScopedTempDir dir;
  makeRepository(dir.path());
  HistoryGit git = runnerFor(dir.path());
  base::Result<std::string> add = git.runRemote(
      base::Background(), {"remote", "add", "--", "origin", "https://user:s3cret-token@example.com/x.git"});
  ASSERT_FALSE(add.ok());
  EXPECT_EQ(add.error().message(), "tolq: git remote: " + ErrRemoteURLCredentials().message());
  EXPECT_THAT(add.error().message(), Not(HasSubstr("s3cret")));
  EXPECT_TRUE(base::Is(add.error(), ErrRemoteURLCredentials()));
  EXPECT_FALSE(git.run(base::Background(), {"config", "--get", "remote.origin.url"}).ok());
  base::Result<std::string> config = base::ReadFile(dir.path() + "/.git/config");
  ASSERT_TRUE(config.ok());
  EXPECT_THAT(*config, Not(HasSubstr("s3cret")));

  // A user name alone passes, and a URL that begins with "-" reaches Git as
  // a URL.
  ASSERT_TRUE(
      git.runRemote(base::Background(), {"remote", "add", "--", "origin", "https://user@example.com/x.git"}).ok());
  ASSERT_TRUE(git.runRemote(base::Background(), {"remote", "set-url", "--", "origin", "-oProxyCommand=x"}).ok());
  EXPECT_EQ(plainGit(dir.path(), {"remote", "get-url", "origin"}), "-oProxyCommand=x\n");
  // Once there, the package's own address is checked as a given one is.
  base::Result<std::string> url = git.run(base::Background(), {"remote", "get-url", "origin"});
  ASSERT_FALSE(url.ok());
  EXPECT_EQ(url.error().message(),
            "tolq: git remote: " + kRefusal + "remote.origin.url: " + ValidateRemoteURL("-oProxyCommand=x").message());
  EXPECT_TRUE(base::Is(url.error(), ErrRemoteURLRefused()));
}

TEST(HistoryGit, OnlyGitsOwnTransportsEvenThroughTheUsersRewrites) {
  // The user's own configuration (admitted for remote commands) rewrites
  // two hosts onto transport helpers that would run programs.
  base::ScopedTempDir dir;
  std::string root = dir.path() + "/package";
  std::string home = dir.path() + "/home";
  std::string bare = dir.path() + "/bare.git";
  std::string marker = dir.path() + "/ran";
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
  makeRepository(root);
  plainGit(dir.path(), {"init", "--quiet", "--bare", bare});
  writeFile(home + "/.gitconfig", "[url \"fd::17\"]\n\tinsteadOf = https://fd.invalid/\n[url \"" +
                                      gittest::extAddressMaking(marker) + "\"]\n\tinsteadOf = https://ext.invalid/\n");
  ScopedEnv home_env("HOME", home);
  ScopedEnv xdg_env("XDG_CONFIG_HOME", home);
  HistoryGit git = runnerFor(root);

  struct Case {
    std::string url;
    const char* refusal;  // nullptr: the push goes through
  } cases[] = {
      {"https://fd.invalid/x", "transport 'fd' not allowed"},
      {"https://ext.invalid/x", "transport 'ext' not allowed"},
      {"fd::17", "transport 'fd' not allowed"},
      {bare, nullptr},
      {"file://" + bare, nullptr},
  };
  for (const Case& c : cases) {
    base::Result<std::string> push = git.runRemote(base::Background(), {"push", "--quiet", c.url, "HEAD:main"});
    if (c.refusal == nullptr) {
      EXPECT_TRUE(push.ok()) << c.url << ": " << push.error().message();
    } else {
      ASSERT_FALSE(push.ok()) << c.url;
      EXPECT_THAT(push.error().message(), HasSubstr(c.refusal)) << c.url;
    }
  }
  EXPECT_FALSE(exists(marker));
}

TEST(HistoryGit, ATransportTheRepositoryAllowsStaysShut) {
  // The user's own configuration (admitted for remote commands) rewrites a
  // host onto a transport helper that makes a file; the package allows that
  // transport by one spelling or another.
  base::ScopedTempDir dir;
  const std::string home = dir.path() + "/home";
  const std::string marker = dir.path() + "/ran";
  ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
  writeFile(home + "/.gitconfig",
            "[url \"" + gittest::extAddressMaking(marker) + "\"]\n\tinsteadOf = https://ext.invalid/\n");
  ScopedEnv home_env("HOME", home);
  ScopedEnv xdg_env("XDG_CONFIG_HOME", home);
  struct Case {
    std::string config;  // appended to the package's .git/config
    std::string listed;
  } cases[] = {
      {"[protocol \"ext\"]\n\tallow = always\n", "protocol.ext.allow"},
      {"[Protocol \"ext\"]\n\tALLOW = always\n", "protocol.ext.allow"},
      {"[protocol.ext]\n\tallow = always\n", "protocol.ext.allow"},
      {"[protocol \"EXT\"]\n\tallow = user\n", "protocol.EXT.allow"},
      {"[protocol]\n\tallow = always\n", "protocol.allow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listed);
    base::ScopedTempDir pkg;
    makeRepository(pkg.path());
    plainGit(pkg.path(), {"remote", "add", "origin", "https://ext.invalid/x"});
    std::ofstream(pkg.path() + "/.git/config", std::ios::app) << c.config;
    base::Result<std::string> push =
        runnerFor(pkg.path()).runRemote(base::Background(), {"push", "--quiet", "origin", "HEAD:main"});
    ASSERT_FALSE(push.ok());
    EXPECT_EQ(push.error().message(), "tolq: git push: " + kRefusal + c.listed);
    EXPECT_FALSE(exists(marker));
  }
  // What the refusal stops: the package's own setting beats the runner's
  // "protocol.allow=never".
  base::ScopedTempDir pkg;
  makeRepository(pkg.path());
  plainGit(pkg.path(), {"config", "protocol.ext.allow", "always"});
  base::ChildSpec spec;
  spec.argv = {"git", "-c", "protocol.allow=never", "push", "--quiet", "https://ext.invalid/x", "HEAD:main"};
  spec.dir = pkg.path();
  spec.keep_stderr = true;
  base::ChildRun run;
  (void)base::RunChild(base::Background(), spec, &run);
  EXPECT_TRUE(exists(marker)) << run.err;
}

TEST(HistoryGit, ThePackagesOwnRemoteAddressIsCheckedAsAGivenOneIs) {
  base::ScopedTempDir dir;
  const std::string marker = dir.path() + "/ran";
  const std::string ext = gittest::extAddressMaking(marker) + "zero";
  base::ScopedTempDir pkg;
  makeRepository(pkg.path());
  // Set behind the runner's back, as a folder from elsewhere brings it.
  plainGit(pkg.path(), {"remote", "add", "origin", ext});
  HistoryGit git = runnerFor(pkg.path());
  for (bool remote : {true, false}) {
    base::Result<std::string> got = remote ? git.runRemote(base::Background(), {"push", "--quiet", "origin", "HEAD"})
                                           : git.run(base::Background(), {"status", "--short"});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), std::string("tolq: git ") + (remote ? "push" : "status") + ": " + kRefusal +
                                         "remote.origin.url: " + ValidateRemoteURL(ext).message());
    EXPECT_TRUE(base::Is(got.error(), ErrUnsafeRepositoryConfig()));
    EXPECT_TRUE(base::Is(got.error(), ErrRemoteURLRefused()));
  }
  EXPECT_FALSE(exists(marker));
}

TEST(HistoryGit, AReachedRepositoryIsFoundWhereTheCommandsClientFindsIt) {
  // The package's remote "sub/../inner.git", where sub is a link inside the
  // package to deep/er: Git's receiving side walks the link and reaches
  // deep/inner.git, Git LFS takes the text and reaches inner.git. The
  // repository each one reaches names a program Git would run.
  struct Case {
    const char* name;
    const char* unsafe;  // the repository, relative to the root, that names the program
    std::vector<std::string> command;
  } cases[] = {
      {"git's push", "deep/inner.git", {"push", "--quiet", "origin", "HEAD:main"}},
      {"git's fetch", "deep/inner.git", {"fetch", "--quiet", "origin"}},
      {"Git LFS's push", "inner.git", {"lfs", "push", "origin", "master"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::ScopedTempDir dir;
    const auto [root, marks, program] = markedPackage(dir.path());
    ASSERT_EQ(::mkdir((root + "/deep").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/deep/er").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("deep/er", (root + "/sub").c_str()), 0);
    for (const char* repo : {"deep/inner.git", "inner.git"}) plainGit(root, {"init", "--quiet", "--bare", repo});
    plainGit(root, {"--git-dir=" + root + "/" + c.unsafe, "config", "core.alternateRefsCommand", program});
    plainGit(root, {"remote", "add", "origin", "sub/../inner.git"});

    HistoryGit git = runnerFor(root);
    base::Result<std::string> got = git.runRemote(base::Background(), c.command);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "tolq: git " + c.command[0] + ": the repository at sub/../inner.git: " + kRefusal +
                                         "core.alternaterefscommand");
    EXPECT_EQ(gittest::marksMade(marks), "");
    // The same repository named directly is refused the same way.
    plainGit(root, {"remote", "set-url", "origin", c.unsafe});
    got = git.runRemote(base::Background(), c.command);
    ASSERT_FALSE(got.ok());
    EXPECT_THAT(got.error().message(), HasSubstr(kRefusal + "core.alternaterefscommand"));
    EXPECT_EQ(gittest::marksMade(marks), "");
  }

  // The repository the other client reaches is not the one refused: the
  // push to the link's spelling goes through.
  base::ScopedTempDir dir;
  const std::string root = dir.path() + "/package";
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  makeRepository(root);
  ASSERT_EQ(::mkdir((root + "/deep").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((root + "/deep/er").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("deep/er", (root + "/sub").c_str()), 0);
  for (const char* repo : {"deep/inner.git", "inner.git"}) plainGit(root, {"init", "--quiet", "--bare", repo});
  plainGit(root, {"--git-dir=" + root + "/inner.git", "config", "core.alternateRefsCommand", "false"});
  plainGit(root, {"remote", "add", "origin", "sub/../inner.git"});
  base::Result<std::string> push =
      runnerFor(root).runRemote(base::Background(), {"push", "--quiet", "origin", "HEAD:main"});
  ASSERT_TRUE(push.ok()) << push.error().message();
  EXPECT_EQ(plainGit(root, {"--git-dir=" + root + "/deep/inner.git", "rev-parse", "main"}),
            plainGit(root, {"rev-parse", "HEAD"}));
}

TEST(HistoryGit, ATokenInARemotesAddressRefusesOnlyTheCommandsThatUseIt) {
  // Set with a person's own git, as a package of the user's may have it.
  base::ScopedTempDir dir;
  const std::string root = dir.path() + "/package";
  const std::string bare = dir.path() + "/bare.git";
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  makeRepository(root);
  plainGit(dir.path(), {"init", "--quiet", "--bare", bare});
  plainGit(root, {"remote", "add", "origin", "https://user:s3cret-token@example.invalid/story.git"});
  plainGit(root, {"remote", "add", "mirror", bare});
  HistoryGit git = runnerFor(root);
  writeFile(root + "/b.txt", "b\n");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"status", "--porcelain"}, {"add", "--all", "."}, {"commit", "--quiet", "-m", "b"}, {"log", "--oneline"}}) {
    base::Result<std::string> got = git.run(base::Background(), args);
    EXPECT_TRUE(got.ok()) << args[0] << ": " << got.error().message();
  }
  EXPECT_TRUE(git.runRemote(base::Background(), {"push", "--quiet", "mirror", "HEAD:main"}).ok());
  for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
           {"push", "--quiet", "origin", "HEAD:main"}, {"fetch", "origin"}, {"lfs", "push", "origin", "master"}}) {
    base::Result<std::string> got = git.runRemote(base::Background(), command);
    ASSERT_FALSE(got.ok()) << command[0];
    EXPECT_EQ(got.error().message(),
              "tolq: git " + command[0] + ": the address of remote \"origin\": " + ErrRemoteURLCredentials().message());
    EXPECT_TRUE(base::Is(got.error(), ErrRemoteURLCredentials()));
  }
}

// A repository at <dir>/<name> that receives pushes: bare, or with a work
// tree whose checked-out branch a push updates; every hook it would run
// makes a file in <dir>/marks, through its own hooks folder or the one its
// own core.hooksPath names.
std::string receivingRepository(const std::string& dir, const std::string& name, bool bare, bool own_hooks_path) {
  const std::string repo = dir + "/" + name;
  if (bare) {
    plainGit(dir, {"init", "--quiet", "--bare", repo});
  } else {
    plainGit(dir, {"init", "--quiet", repo});
    plainGit(repo, {"config", "receive.denyCurrentBranch", "updateInstead"});
  }
  const std::string git_dir = bare ? repo : repo + "/.git";
  const std::string hooks = own_hooks_path ? dir + "/its-hooks" : git_dir + "/hooks";
  gittest::writeMarkingHooks(hooks, dir + "/marks");
  if (own_hooks_path) plainGit(git_dir, {"--git-dir=" + git_dir, "config", "core.hooksPath", hooks});
  return repo;
}

TEST(HistoryGit, APushToALocalPathRunsNoHookOfTheReceivingRepository) {
  struct Case {
    const char* name;
    bool bare;
    bool own_hooks_path;
    // The address, given the package's root and the receiving repository.
    std::function<std::string(const std::string&, const std::string&)> address;
  } cases[] = {
      {"an absolute path", true, false, [](const std::string&, const std::string& repo) { return repo; }},
      {"a relative path", true, false, [](const std::string&, const std::string&) { return "inside.git"; }},
      {"a file URL", true, false, [](const std::string&, const std::string& repo) { return "file://" + repo; }},
      {"a path through a link", true, false,
       [](const std::string& root, const std::string& repo) {
         EXPECT_EQ(::symlink(repo.c_str(), (root + "/link.git").c_str()), 0);
         return std::string("./link.git");
       }},
      {"its own hooks path", true, true, [](const std::string&, const std::string& repo) { return repo; }},
      {"a work tree that takes the push", false, false,
       [](const std::string&, const std::string& repo) { return repo; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::ScopedTempDir dir;
    const std::string root = dir.path() + "/package";
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    makeRepository(root);
    // The receiving repository lies inside the package.
    const std::string repo = receivingRepository(root, "inside.git", c.bare, c.own_hooks_path);
    const std::string marks = root + "/marks";
    plainGit(root, {"remote", "add", "origin", c.address(root, repo)});
    HistoryGit git = runnerFor(root);
    base::Result<std::string> push = git.runRemote(base::Background(), {"push", "--quiet", "origin", "HEAD:main"});
    ASSERT_TRUE(push.ok()) << push.error().message();
    EXPECT_EQ(gittest::marksMade(marks), "");
    const std::string git_dir = c.bare ? repo : repo + "/.git";
    EXPECT_EQ(plainGit(git_dir, {"--git-dir=" + git_dir, "rev-parse", "main"}), plainGit(root, {"rev-parse", "HEAD"}));

    // Git's own switch alone does not reach the receiving side.
    std::string out;
    EXPECT_TRUE(
        gittest::tryPlainGit(root, {"-c", "core.hooksPath=/dev/null", "push", "--quiet", "origin", "HEAD:b"}, &out))
        << out;
    EXPECT_THAT(gittest::marksMade(marks), HasSubstr("pre-receive"));
  }
}

TEST(HistoryGit, RefusesAReceivingRepositoryWhoseOwnConfigurationIsUnsafe) {
  base::ScopedTempDir outside;
  struct Case {
    std::vector<std::string> set;  // `git config` arguments in the receiving repository
    std::string listed;
  } cases[] = {
      {{"core.alternateRefsCommand", "touch x"}, "core.alternaterefscommand"},
      {{"filter.evil.smudge", "touch x"}, "filter.evil.smudge"},
      {{"protocol.ext.allow", "always"}, "protocol.ext.allow"},
      {{"lfs.storage", outside.path()}, "lfs.storage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listed);
    base::ScopedTempDir dir;
    const std::string root = dir.path() + "/package";
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    makeRepository(root);
    const std::string repo = receivingRepository(dir.path(), "remote.git", true, false);
    std::vector<std::string> args = {"--git-dir=" + repo, "config"};
    args.insert(args.end(), c.set.begin(), c.set.end());
    plainGit(repo, args);
    plainGit(root, {"remote", "add", "origin", repo});
    HistoryGit git = runnerFor(root);
    for (std::vector<std::string> command : {std::vector<std::string>{"push", "--quiet", "origin", "HEAD:main"},
                                             {"lfs", "push", "origin", "master"},
                                             {"fetch", "--quiet", "origin"}}) {
      base::Result<std::string> got = git.runRemote(base::Background(), command);
      ASSERT_FALSE(got.ok()) << command[0];
      EXPECT_EQ(got.error().message(),
                "tolq: git " + command[0] + ": the repository at " + repo + ": " + kRefusal + c.listed);
      EXPECT_TRUE(base::Is(got.error(), ErrUnsafeRepositoryConfig()));
    }
    EXPECT_EQ(gittest::marksMade(dir.path() + "/marks"), "");
    EXPECT_EQ(gittest::filesUnder(outside.path()), 0);
  }
}

TEST(HistoryGit, GitLFSKeepsItsObjectsInsideTheRepository) {
  // Where git-lfs itself says it keeps them, walked on the disk, must lie
  // inside the package exactly when the runner admits the repository.
  struct Case {
    const char* name;
    std::function<void(const std::string& root, const std::string& outside)> make;
    const char* refused;  // the key or folder named, nullptr: admitted
  } cases[] = {
      {"no setting", [](const std::string&, const std::string&) {}, nullptr},
      {"a folder inside .git",
       [](const std::string& root, const std::string&) {
         plainGit(root, {"config", "lfs.storage", "objects-here"});
       },
       nullptr},
      {"a folder of the package beside .git",
       [](const std::string& root, const std::string&) {
         plainGit(root, {"config", "lfs.storage", "../lfs-store"});
       },
       nullptr},
      {"an absolute folder outside",
       [](const std::string& root, const std::string& outside) {
         plainGit(root, {"config", "lfs.storage", outside});
       },
       "lfs.storage"},
      {"a relative folder that climbs out",
       [](const std::string& root, const std::string&) {
         plainGit(root, {"config", "lfs.storage", "../../x"});
       },
       "lfs.storage"},
      {"a link inside .git that points out",
       [](const std::string& root, const std::string& outside) {
         EXPECT_EQ(::symlink(outside.c_str(), (root + "/.git/store").c_str()), 0);
         plainGit(root, {"config", "lfs.storage", "store"});
       },
       ".git/store is a symbolic link in the Git folder"},
      {"the default folder a link out",
       [](const std::string& root, const std::string& outside) {
         EXPECT_EQ(::symlink(outside.c_str(), (root + "/.git/lfs").c_str()), 0);
       },
       ".git/lfs is a symbolic link in the Git folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::ScopedTempDir dir;
    const std::string root = dir.path() + "/package";
    const std::string outside = dir.path() + "/outside";
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    makeRepository(root);
    c.make(root, outside);
    HistoryGit git = runnerFor(root);

    std::string env;
    ASSERT_TRUE(gittest::tryPlainGit(root, {"lfs", "env"}, &env)) << env;
    std::string media = env.substr(env.find("LocalMediaDir=") + 14);
    media = media.substr(0, media.find('\n'));
    base::Result<base::PathWalk> lands = base::WalkPath(media);
    base::Result<base::PathWalk> package = base::WalkPath(root);
    ASSERT_TRUE(lands.ok() && package.ok());
    EXPECT_EQ(lands->place().starts_with(package->place() + "/"), c.refused == nullptr) << media;

    writeFile(root + "/.gitattributes", "*.bin filter=lfs diff=lfs merge=lfs -text\n");
    writeFile(root + "/a.bin", std::string(1000, 'x'));
    base::Result<std::string> add = git.run(base::Background(), {"add", "--all", "."});
    if (c.refused == nullptr) {
      EXPECT_TRUE(add.ok()) << add.error().message();
      continue;
    }
    ASSERT_FALSE(add.ok());
    EXPECT_THAT(add.error().message(), StartsWith("tolq: git add: " + kRefusal + c.refused));
    EXPECT_EQ(gittest::filesUnder(outside), 0);
    EXPECT_EQ(gittest::filesUnder(dir.path() + "/x"), 0);
  }
}

TEST(HistoryGit, CancelKillsGitAndTheProgramsItStarted) {
  // The user's own configuration (admitted for remote commands) names an ssh
  // program that records its pid and its parent's, then hangs.
  base::ScopedTempDir dir;
  std::string root = dir.path() + "/package";
  std::string home = dir.path() + "/home";
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
  makeRepository(root);
  std::string pids = dir.path() + "/pids";
  std::string script = dir.path() + "/ssh.sh";
  gittest::writeHangingScript(script, pids);
  writeFile(home + "/.gitconfig", "[core]\n\tsshCommand = " + base::ShellQuoted(script) + "\n");
  ScopedEnv home_env("HOME", home);
  ScopedEnv xdg_env("XDG_CONFIG_HOME", home);

  HistoryGit git = runnerFor(root);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::optional<base::Result<std::string>> push;
  std::thread pusher([&, ctx = ctx] {
    push = git.runRemote(ctx, {"push", "--quiet", "ssh://example.invalid/x.git", "HEAD"});
  });
  for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(10s);
       !exists(pids) && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(10ms);
  }
  cancel();
  pusher.join();
  ASSERT_TRUE(push.has_value());
  ASSERT_FALSE(push->ok());
  EXPECT_TRUE(base::Is(push->error(), base::ErrCanceled())) << push->error().message();
  EXPECT_THAT(push->error().message(), StartsWith("tolq: git push: context canceled"));

  auto [ssh, parent] = gittest::readPids(pids);
  ASSERT_GT(ssh, 0);
  ASSERT_GT(parent, 0);
  EXPECT_TRUE(base::ProcessGone(ssh));
  EXPECT_TRUE(base::ProcessGone(parent));
}

}  // namespace
}  // namespace tolq
