#include "zarnud/internal/git/git.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/fileio.h"
#include "base/lookpath.h"
#include "base/path_length_testing.h"
#include "base/shell_quote.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/git/git_testing.h"
#include "zarnud/internal/childenv/childenv_testing.h"

namespace zarnud::git {
namespace {

using tolq::gittest::plainGit;
using tolq::gittest::writeFile;

// A fresh HOME (no user configuration reaches git) and a custody store
// with the provider definitions, so the child environment builds.
class GitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("HOME", home_.path());
    store_ = std::make_unique<childenv::InstalledStore>();
  }
  // A repository at dir/name with one committed file "a".
  std::string repo(const std::string& name) {
    std::string dir = dir_.path() + "/" + name;
    std::filesystem::create_directories(dir);
    plainGit(dir, {"init", "-q", "-b", "main"});
    writeFile(dir + "/a", "a\n");
    plainGit(dir, {"add", "a"});
    plainGit(dir, {"commit", "-q", "-m", "first"});
    return dir;
  }
  std::string json(const Info& info) { return jsonx::Marshal(info).value(); }
  // A repository whose every command fails.
  static Info repoOnly() {
    Info info;
    info.IsRepo = true;
    return info;
  }

  base::ScopedTempDir home_;
  base::ScopedTempDir dir_;
  childenv::ScopedEnv env_;
  std::unique_ptr<childenv::InstalledStore> store_;
};

TEST_F(GitTest, NotARepositoryAndAGitFile) {
  std::string plain = dir_.path() + "/plain";
  std::filesystem::create_directories(plain);
  EXPECT_FALSE(IsRepo(plain));
  EXPECT_EQ(ReadInfo(plain), Info{});
  base::Result<std::vector<Commit>> none = ListCommits(plain, 5);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "not a git repository: " + plain);

  // A ".git" that Git does not take for a repository is none: a ".git"
  // file that leads nowhere, an empty folder and the folder of a git init
  // that stopped before its objects; the row says so and nothing else,
  // until git init finishes the folder.
  std::string linked = dir_.path() + "/linked";
  std::filesystem::create_directories(linked);
  writeFile(linked + "/.git", "gitdir: /nowhere/at/all\n");
  std::string empty = dir_.path() + "/empty";
  std::filesystem::create_directories(empty + "/.git");
  std::string stopped = dir_.path() + "/stopped";
  std::filesystem::create_directories(stopped + "/.git/refs/heads");
  writeFile(stopped + "/.git/HEAD", "ref: refs/heads/main\n");
  writeFile(stopped + "/.git/config", "[core]\n\trepositoryformatversion = 0\n");
  for (const std::string& folder : {linked, empty, stopped}) {
    SCOPED_TRACE(folder);
    EXPECT_TRUE(IsRepo(folder));
    EXPECT_FALSE(IsAcceptedRepo(base::Background(), folder));
    EXPECT_EQ(
        json(ReadInfo(folder)),
        R"({"git_repo":false,"git_commit_count":0,"git_dirty":false,"git_changed_files":0,"git_has_remote":false,)"
        R"("git_has_upstream":false,"git_ahead_count":0,"git_behind_count":0,"git_added_count":0,)"
        R"("git_deleted_count":0})");
    base::Result<std::vector<Commit>> commits = ListCommits(folder, 5);
    ASSERT_TRUE(commits.ok()) << commits.error().message();
    EXPECT_TRUE(commits->empty());
  }
  plainGit(stopped, {"init", "-q"});
  EXPECT_TRUE(IsAcceptedRepo(base::Background(), stopped));
  EXPECT_TRUE(ReadInfo(stopped).IsRepo);

  // A real linked work tree reads like its repository.
  std::string main = repo("main");
  plainGit(main, {"worktree", "add", "-q", "-b", "side", dir_.path() + "/side"});
  Info side = ReadInfo(dir_.path() + "/side");
  EXPECT_TRUE(side.IsRepo);
  EXPECT_EQ(side.Branch, "side");
  EXPECT_EQ(side.CommitCount, 1);
}

// A repository is looked for where the file system walks the folder's
// spelling: through a link to it, through a link to another folder and
// "..", and through a spelling padded with "./" to the longest path the
// kernel takes, whose joined ".git" it would not take. A folder without
// one, a ".git" that is neither a folder nor a file, and a folder that is
// not there are no repository.
TEST_F(GitTest, TheRepositoryIsFoundWhereTheSpellingLeads) {
  const std::string main = repo("main");
  std::filesystem::create_directories(dir_.path() + "/elsewhere/in");
  std::filesystem::create_directory_symlink(main, dir_.path() + "/lnk");
  std::filesystem::create_directory_symlink(dir_.path() + "/elsewhere/in", dir_.path() + "/far");
  const std::string moved = repo("moved");
  std::filesystem::rename(moved, dir_.path() + "/elsewhere/moved");
  std::filesystem::create_directories(moved);  // where far/../moved, cleaned, leads: no repository
  std::string padded = dir_.path() + "/";
  const size_t longest = base::LongestPathAt(dir_.path());
  while (padded.size() + 2 + 4 <= longest) padded += "./";
  if (padded.size() + 4 < longest) padded += "/";
  padded += "main";
  ASSERT_EQ(padded.size(), longest);
  const std::string plain = dir_.path() + "/plain";
  std::filesystem::create_directories(plain);
  const std::string piped = dir_.path() + "/piped";
  std::filesystem::create_directories(piped);
  ASSERT_EQ(::mkfifo((piped + "/.git").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string folder;
    bool repo;
  } cases[] = {
      {"the plain path", main, true},
      {"a link to it", dir_.path() + "/lnk", true},
      {"a link elsewhere, then ..", dir_.path() + "/far/../moved", true},
      {"padded to the longest path", padded, true},
      {"a folder without .git", plain, false},
      {"a .git that is a pipe", piped, false},
      {"a folder that is not there", dir_.path() + "/absent", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsRepo(c.folder), c.repo);
    Info info = ReadInfo(c.folder);
    EXPECT_EQ(info.IsRepo, c.repo);
    if (!c.repo) {
      EXPECT_EQ(info, Info{});
      continue;
    }
    EXPECT_EQ(info.Branch, "main");
    EXPECT_EQ(info.CommitCount, 1);
    EXPECT_FALSE(info.Dirty);
  }
}

TEST_F(GitTest, ShortStatusCounts) {
  std::string dir = repo("r");
  for (const char* f : {"b", "c", "d"}) writeFile(dir + "/" + f, std::string(f) + "\n");
  plainGit(dir, {"add", "b", "c", "d"});
  plainGit(dir, {"commit", "-q", "-m", "more"});
  writeFile(dir + "/new", "untracked\n");  // ??
  writeFile(dir + "/b", "changed\n");      //  M
  plainGit(dir, {"rm", "-q", "c"});        // D
  writeFile(dir + "/d", "staged\n");       // MD
  plainGit(dir, {"add", "d"});
  std::filesystem::remove(dir + "/d");
  EXPECT_EQ(plainGit(dir, {"status", "--porcelain"}), " M b\nD  c\nMD d\n?? new\n");
  Info info = ReadInfo(dir);
  EXPECT_TRUE(info.IsRepo);
  EXPECT_EQ(info.Branch, "main");
  EXPECT_EQ(info.CommitCount, 2);
  EXPECT_EQ(info.ChangedFiles, 4);
  EXPECT_EQ(info.AddedCount, 2);
  EXPECT_EQ(info.DeletedCount, 2);
  EXPECT_TRUE(info.Dirty);
  EXPECT_FALSE(info.HasRemote);
}

// A status beside a checkpoint must not hold the index's lock: the
// readings leave the index as it was, even where every tracked file's
// record in it is stale and the daemon's environment allows the lock.
TEST_F(GitTest, ReadingsLeaveTheIndexAsItWas) {
  std::string dir = repo("r");
  writeFile(dir + "/b", "b\n");
  plainGit(dir, {"add", "b"});
  plainGit(dir, {"commit", "-q", "-m", "more"});
  writeFile(dir + "/b", "changed\n");
  writeFile(dir + "/new", "untracked\n");
  env_.Set("GIT_OPTIONAL_LOCKS", "1");
  struct timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir + "/a").c_str(), long_ago, 0), 0);
  tolq::gittest::IndexWatch watch(dir);
  Info info = ReadInfo(dir);
  EXPECT_EQ(info.ChangedFiles, 2);
  EXPECT_EQ(info.CommitCount, 2);
  base::Result<std::vector<Commit>> commits = ListCommits(dir, 5);
  ASSERT_TRUE(commits.ok());
  EXPECT_EQ(commits->size(), 2u);
  EXPECT_EQ(watch.Changes(), "");
  // Plain git's status, beside them, rewrites it.
  plainGit(dir, {"status", "--porcelain"});
  EXPECT_EQ(watch.Changes(), "index.lock made; index changed");
}

TEST_F(GitTest, RemoteUpstreamAndDivergence) {
  std::string dir = repo("r");
  std::string bare = dir_.path() + "/remote.git";
  plainGit(dir_.path(), {"init", "-q", "--bare", "-b", "main", bare});
  plainGit(dir, {"remote", "add", "origin", bare});
  Info no_upstream = ReadInfo(dir);
  EXPECT_TRUE(no_upstream.HasRemote);
  EXPECT_FALSE(no_upstream.HasUpstream);
  EXPECT_EQ(no_upstream.AheadCount, 0);

  plainGit(dir, {"push", "-q", "-u", "origin", "main"});
  // One commit on the remote only, two on the local branch only.
  std::string other = dir_.path() + "/other";
  plainGit(dir_.path(), {"clone", "-q", bare, other});
  writeFile(other + "/o", "o\n");
  plainGit(other, {"add", "o"});
  plainGit(other, {"commit", "-q", "-m", "theirs"});
  plainGit(other, {"push", "-q", "origin", "main"});
  plainGit(dir, {"fetch", "-q", "origin"});
  for (const char* f : {"x", "y"}) {
    writeFile(dir + "/" + f, "x\n");
    plainGit(dir, {"add", f});
    plainGit(dir, {"commit", "-q", "-m", f});
  }
  Info info = ReadInfo(dir);
  EXPECT_TRUE(info.HasRemote);
  EXPECT_TRUE(info.HasUpstream);
  EXPECT_EQ(info.AheadCount, 2);
  EXPECT_EQ(info.BehindCount, 1);
  EXPECT_FALSE(info.Dirty);
}

TEST_F(GitTest, CommitList) {
  std::string dir = repo("r");
  writeFile(dir + "/b", "b\n");
  plainGit(dir, {"add", "b"});
  plainGit(dir, {"commit", "-q", "-m", "second  ", "--date=2024-05-01 14:03:09 +0200"});
  writeFile(dir + "/c", "c\n");
  plainGit(dir, {"add", "c"});
  plainGit(dir, {"commit", "-q", "-m", std::string("odd ") + kSeparator + " subject"});

  // The list command as git receives it, through a shim on PATH.
  std::string shim = dir_.path() + "/shim";
  std::filesystem::create_directories(shim);
  std::string log = dir_.path() + "/argv";
  writeFile(shim + "/git",
            "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + base::ShellQuoted(log) + "\nexec " +
                base::LookPath("git").value() + " \"$@\"\n",
            0755);
  env_.Set("PATH", shim + ":" + std::getenv("PATH"));

  base::Result<std::vector<Commit>> commits = ListCommits(dir, 0);
  ASSERT_TRUE(commits.ok()) << commits.error().message();
  ASSERT_EQ(commits->size(), 3u);
  EXPECT_EQ((*commits)[0].message, "odd");
  EXPECT_EQ((*commits)[0].timestamp.time, ZeroTime());
  EXPECT_EQ((*commits)[1].message, "second");
  EXPECT_EQ((*commits)[1].hash, plainGit(dir, {"rev-parse", "HEAD~1"}).substr(0, 40));
  EXPECT_EQ(jsonx::Marshal((*commits)[1].timestamp).value(), R"("2024-05-01T14:03:09+02:00")");
  EXPECT_EQ(jsonx::Marshal((*commits)[0].timestamp).value(), R"("0001-01-01T00:00:00Z")");
  EXPECT_EQ((*commits)[2].message, "first");

  std::string argv = base::ReadFile(log).value();
  EXPECT_THAT(argv, ::testing::HasSubstr("-c core.fsmonitor=false"));
  EXPECT_THAT(argv, ::testing::HasSubstr("-C " + dir + " log --max-count=50 --format=%H" + kSeparator + "%s" +
                                         kSeparator + "%ai\n"));
  base::Result<std::vector<Commit>> one = ListCommits(dir, 1);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->size(), 1u);

  // A repository without commits lists nothing.
  std::string empty = dir_.path() + "/empty";
  plainGit(dir_.path(), {"init", "-q", empty});
  base::Result<std::vector<Commit>> nothing = ListCommits(empty, 5);
  ASSERT_TRUE(nothing.ok());
  EXPECT_TRUE(nothing->empty());
}

TEST_F(GitTest, NoChildEnvironmentReadsAsAllFailing) {
  std::string dir = repo("r");
  store_.reset();
  childenv::InstalledStore empty(false);
  EXPECT_EQ(ReadInfo(dir), repoOnly());
  base::Result<std::vector<Commit>> commits = ListCommits(dir, 5);
  ASSERT_TRUE(commits.ok());
  EXPECT_TRUE(commits->empty());
}

// A repository's own configuration names a program that writes a marker;
// plain git runs it, the wrapper never does.
TEST_F(GitTest, ProgramsTheRepositoryNamesNeverRun) {
  std::string marker = dir_.path() + "/ran";
  std::string program = dir_.path() + "/prog";
  writeFile(program, "#!/bin/sh\ntouch " + base::ShellQuoted(marker) + "\ncat\n", 0755);
  // Git runs these settings through the shell.
  const std::string script = base::ShellQuoted(program);
  struct Case {
    const char* name;
    std::vector<std::string> config;  // key, value pairs
    bool attributes;                  // "* filter=<driver>" in .gitattributes
    const char* driver;
    bool normal_row;
  } cases[] = {
      {"file-system monitor", {"core.fsmonitor", script}, false, "", true},
      {"lfs filter process", {"filter.lfs.process", script}, true, "lfs", true},
      {"another clean filter", {"filter.evil.clean", script}, true, "evil", false},
  };
  for (const Case& c : cases) {
    std::string dir = repo(std::string("r-") + c.driver + (c.attributes ? "a" : ""));
    if (c.attributes) {
      writeFile(dir + "/.gitattributes", std::string("a filter=") + c.driver + "\n");
      plainGit(dir, {"add", ".gitattributes"});
      plainGit(dir, {"commit", "-q", "-m", "attributes"});
    }
    plainGit(dir, {"config", c.config[0], c.config[1]});
    // A new time on "a" makes status read it again, through its filter.
    std::filesystem::last_write_time(dir + "/a",
                                     std::filesystem::last_write_time(dir + "/a") + std::chrono::seconds(10));
    std::filesystem::remove(marker);
    // The fixture is a real threat: plain git runs the program.
    std::string copy = dir + "-copy";
    std::filesystem::copy(dir, copy, std::filesystem::copy_options::recursive);
    tolq::gittest::tryPlainGit(copy, {"status", "--porcelain"});
    EXPECT_TRUE(tolq::gittest::exists(marker)) << c.name << ": the fixture runs nothing";
    std::filesystem::remove(marker);

    Info info = ReadInfo(dir);
    EXPECT_FALSE(tolq::gittest::exists(marker)) << c.name;
    EXPECT_TRUE(info.IsRepo) << c.name;
    if (c.normal_row) {
      EXPECT_EQ(info.Branch, "main") << c.name;
      EXPECT_GE(info.CommitCount, 1) << c.name;
    } else {
      EXPECT_EQ(info, repoOnly()) << c.name;
      base::Result<std::vector<Commit>> commits = ListCommits(dir, 5);
      ASSERT_TRUE(commits.ok());
      EXPECT_TRUE(commits->empty()) << c.name;
    }
    EXPECT_FALSE(tolq::gittest::exists(marker)) << c.name;
  }
}

}  // namespace
}  // namespace zarnud::git
