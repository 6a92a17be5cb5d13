// What a package's .git is to Git, and git init over it: nothing, a
// repository, each state a stopped git init leaves, and folders Git does
// not take that hold more, also inside a repository around the package.
#include "tolqprotocol/git/git_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/lookpath.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/git/git_testing.h"

namespace tolq {
namespace {

namespace fs = std::filesystem;

// The folders and files that Git's init makes in .git before Git takes it
// for a repository, up to (not with) its objects folder.
void beforeObjects(const std::string& git, bool config) {
  for (const char* dir : {"hooks", "branches", "info", "refs/heads", "refs/tags"})
    fs::create_directories(git + "/" + dir);
  gittest::writeFile(git + "/description", "Unnamed repository\n");
  gittest::writeFile(git + "/info/exclude", "# exclude\n");
  gittest::writeFile(git + "/hooks/pre-commit.sample", "#!/bin/sh\n", 0755);
  gittest::writeFile(git + "/HEAD", "ref: refs/heads/master\n");
  if (config) gittest::writeFile(git + "/config", "[core]\n\trepositoryformatversion = 0\n\tfilemode = true\n");
}

struct Row {
  const char* name;
  std::function<void(const std::string& git)> make;  // makes <package>/.git
  GitFolderState state;
  const char* refusal;  // what initGitFolder's error ends with; nullptr: it makes a repository
};

TEST(GitFolderTest, StoppedInitsAreFinishedAndOtherFoldersGitRefusesAreNamed) {
  base::Result<std::string> git = base::LookPath("git");
  ASSERT_TRUE(git.ok()) << git.error().message();
  constexpr char kMore[] =
      "/.git holds more than a stopped git init leaves: move it out of the package, or mend it with Git, then "
      "initialise again";
  const Row rows[] = {
      {"nothing", [](const std::string&) {}, GitFolderState::kNone, nullptr},
      {"an empty folder", [](const std::string& g) { fs::create_directory(g); }, GitFolderState::kStoppedInit, nullptr},
      {"a description and hooks",
       [](const std::string& g) {
         fs::create_directories(g + "/hooks");
         gittest::writeFile(g + "/description", "Unnamed repository\n");
       },
       GitFolderState::kStoppedInit, nullptr},
      {"HEAD and no configuration", [](const std::string& g) { beforeObjects(g, false); }, GitFolderState::kStoppedInit,
       nullptr},
      {"part of the configuration", [](const std::string& g) { beforeObjects(g, true); }, GitFolderState::kStoppedInit,
       nullptr},
      {"a lock file of HEAD's",
       [](const std::string& g) {
         beforeObjects(g, false);
         fs::remove(g + "/HEAD");
         gittest::writeFile(g + "/HEAD.lock", "ref: refs/heads/master\n");
       },
       GitFolderState::kStoppedInit,
       "/.git/HEAD.lock: remove it once no Git runs in the package, then initialise again"},
      {"a lock file of the configuration's",
       [](const std::string& g) {
         beforeObjects(g, true);
         gittest::writeFile(g + "/config.lock", "[core]\n");
       },
       GitFolderState::kStoppedInit,
       "/.git/config.lock: remove it once no Git runs in the package, then initialise again"},
      {"a repository",
       [](const std::string& g) {
         gittest::plainGit(fs::path(g).parent_path(), {"init", "-q"});
       },
       GitFolderState::kRepository, nullptr},
      {"an object without HEAD",
       [](const std::string& g) {
         gittest::plainGit(fs::path(g).parent_path(), {"init", "-q"});
         gittest::writeFile(fs::path(g).parent_path().string() + "/a.txt", "a\n");
         gittest::plainGit(fs::path(g).parent_path(), {"add", "a.txt"});
         fs::remove(g + "/HEAD");
       },
       GitFolderState::kUnaccepted, kMore},
      {"a reference without objects",
       [](const std::string& g) {
         beforeObjects(g, true);
         gittest::writeFile(g + "/refs/heads/master", std::string(40, 'a') + "\n");
       },
       GitFolderState::kUnaccepted, kMore},
      {"a setting Git's init never writes",
       [](const std::string& g) {
         beforeObjects(g, true);
         gittest::writeFile(g + "/config", "[core]\n\tfsmonitor = touch marker\n");
       },
       GitFolderState::kUnaccepted, kMore},
      {"a bare repository's setting",
       [](const std::string& g) {
         beforeObjects(g, true);
         gittest::writeFile(g + "/config", "[core]\n\tbare = true\n");
       },
       GitFolderState::kUnaccepted, kMore},
      // What git init made whole, but for HEAD, which no init mends.
      {"a HEAD of garbage",
       [](const std::string& g) {
         gittest::plainGit(fs::path(g).parent_path(), {"init", "-q"});
         gittest::writeFile(g + "/HEAD", "garbage\n");
       },
       GitFolderState::kUnaccepted, kMore},
      {"an empty HEAD",
       [](const std::string& g) {
         gittest::plainGit(fs::path(g).parent_path(), {"init", "-q"});
         gittest::writeFile(g + "/HEAD", "");
       },
       GitFolderState::kUnaccepted, kMore},
      {"a .git file naming nothing",
       [](const std::string& g) { gittest::writeFile(g, "gitdir: /nonexistent/repository\n"); },
       GitFolderState::kUnaccepted, kMore},
  };
  for (bool inside : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (inside ? ", inside a repository around the package" : ""));
      base::ScopedTempDir dir;
      // A repository around the package, which a search for one from the
      // package would reach.
      if (inside) gittest::plainGit(dir.path(), {"init", "-q"});
      const std::string root = dir.path() + "/story.tolq";
      fs::create_directories(root);
      row.make(root + "/.git");

      base::Result<GitFolderState> state = inspectGitFolder(base::Background(), *git, root);
      ASSERT_TRUE(state.ok()) << state.error().message();
      EXPECT_EQ(*state, row.state);
      base::Error err = initGitFolder(base::Background(), *git, root);
      if (row.refusal != nullptr) {
        ASSERT_TRUE(err);
        EXPECT_TRUE(base::Is(err, ErrGitFolderUnaccepted())) << err.message();
        EXPECT_TRUE(err.message().ends_with(std::string(row.refusal))) << err.message();
        EXPECT_NE(err.message().find(root + "/.git"), std::string::npos) << err.message();
        EXPECT_EQ(*inspectGitFolder(base::Background(), *git, root), row.state) << "a refusal changed .git";
        continue;
      }
      ASSERT_FALSE(err) << err.message();
      EXPECT_EQ(*inspectGitFolder(base::Background(), *git, root), GitFolderState::kRepository);
      // Git takes it, there and not around it, and commits to it.
      EXPECT_EQ(gittest::plainGit(root, {"rev-parse", "--show-toplevel"}), fs::canonical(root).string() + "\n");
      gittest::writeFile(root + "/b.txt", "b\n");
      gittest::plainGit(root, {"add", "b.txt"});
      gittest::plainGit(root, {"commit", "-q", "-m", "first"});
      EXPECT_EQ(gittest::plainGit(root, {"log", "--format=%s"}), "first\n");
    }
  }
}

}  // namespace
}  // namespace tolq
