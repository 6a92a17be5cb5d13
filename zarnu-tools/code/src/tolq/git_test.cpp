/*
 * Runs the package's Git operations on real repositories in temporary folders and checks the
 * outcome with a separately started git. The GitTest fixture makes a package of two JSON files and
 * commits it, so its tests start from one commit and a clean tree. A test then writes files, calls
 * the operation and compares error texts, file contents, branches and HEAD. Two of the tests loop
 * over cases in a single repository, and so take back each case's setup before the next one
 * starts.
 */
#include "zarnu-tools/code/src/tolq/git.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "base/child.h"
#include "base/context.h"
#include "base/fileio.h"
#include "base/tempdir_testing.h"
#include "base/utf8.h"
#include "tolqprotocol/git/git_testing.h"
#include "zarnu-tools/code/src/common/env_testing.h"

namespace tools::tolqpkg {
namespace {

namespace fs = std::filesystem;

// Parent folders are made first because an output stream does not create them. An existing file is
// replaced whole, and binary mode keeps the bytes as given.
void writeFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A failed read gives "", the same as an empty file. The tests compare the result with text that
// is not empty, so a missing file still fails them.
std::string readFile(const std::string& path) {
  base::Result<std::string> r = base::ReadFile(path);
  return r.ok() ? *r : "";
}

// Plain git for looking at the result, with no configuration of the user.
std::string git(const std::string& dir, const std::vector<std::string>& args) {
  base::ChildSpec spec;
  spec.argv = {"git", "-C", dir};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  // The null global file and GIT_CONFIG_NOSYSTEM leave only the repository's own configuration in
  // force. The identity variables let the helper commit where no user name is configured.
  spec.env = std::vector<std::string>{"PATH=/usr/bin:/bin",     "GIT_CONFIG_GLOBAL=/dev/null", "GIT_CONFIG_NOSYSTEM=1",
                                      "GIT_AUTHOR_NAME=t",      "GIT_AUTHOR_EMAIL=t@t",        "GIT_COMMITTER_NAME=t",
                                      "GIT_COMMITTER_EMAIL=t@t"};
  base::ChildRun run;
  base::Error err = base::RunChild(base::Background(), spec, &run);
  // A failure is recorded without stopping the test, and the output is still returned. args must
  // hold at least one word, since the failure text reads args[0].
  EXPECT_FALSE(err) << args[0] << ": " << err.message() << " " << run.err_tail;
  return std::string(base::TrimWhiteSpace(run.out));
}

class GitTest : public ::testing::Test {
 protected:
  // ZARNU_GIT_EMAIL is already set at this point, because email_ is a member and members are
  // constructed before SetUp runs. The commit made by InitGitRepo carries that address.
  void SetUp() override {
    root_ = dir_.path() + "/film.tolq";
    writeFile(root_ + "/info.json", "{\"id\":\"story_1\"}\n");
    writeFile(root_ + "/story/story.json", "{}\n");
    // An Error tests true when it holds a failure, so ASSERT_FALSE means success throughout. A
    // fatal failure here keeps the test body from running on a half-made package.
    ASSERT_FALSE(InitGitRepo(root_));
  }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }

  base::ScopedTempDir dir_;
  common::ScopedEnv email_{"ZARNU_GIT_EMAIL", "tools@example.test"};
  std::string root_;
};

TEST_F(GitTest, InitWritesTheRepositoryFilesAndCommitsOnce) {
  EXPECT_EQ(readFile(path(".gitignore")), ".alternatives/\n*.lock\n.DS_Store\n");
  const std::string attributes = readFile(path(".gitattributes"));
  EXPECT_TRUE(attributes.starts_with("# Audio assets\naudio/**/*.wav filter=lfs diff=lfs merge=lfs -text\n"));
  // The leading blank line in the searched text also checks that sections are kept apart.
  EXPECT_NE(attributes.find("\n\n# Export artifacts\nexports/**/*.pdf filter=lfs diff=lfs merge=lfs -text\n"),
            std::string::npos);
  EXPECT_TRUE(attributes.ends_with("-text\n"));
  // The log prints one line per commit, so equality with a single line also proves that there is
  // just one commit. The helper's own identity is "t", which shows that these names come from
  // InitGitRepo.
  EXPECT_EQ(git(root_, {"log", "--format=%s|%an|%ae|%cn|%ce"}),
            "Initial TOLQ project|zarnu-tools|tools@example.test|zarnu-tools|tools@example.test");
  // These bits are mode 0644: read and write for the owner, read for the group and for others.
  EXPECT_EQ(fs::status(path(".gitignore")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  // On an existing repository only a missing file is written; no commit.
  fs::remove(path(".gitignore"));
  writeFile(path(".gitattributes"), "mine\n");
  ASSERT_FALSE(InitGitRepo(root_));
  EXPECT_EQ(readFile(path(".gitignore")), ".alternatives/\n*.lock\n.DS_Store\n");
  EXPECT_EQ(readFile(path(".gitattributes")), "mine\n");
  EXPECT_EQ(git(root_, {"rev-list", "--count", "HEAD"}), "1");
}

TEST_F(GitTest, CheckpointUndoRestoreAndHistory) {
  // The tree is exactly as SetUp committed it, so a checkpoint has to report an error instead of
  // making an empty commit.
  base::Result<CheckpointResult> nothing = Checkpoint(root_, "");
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error().message(), "nothing to commit");

  writeFile(path("story/story.json"), "{\"v\":2}\n");
  base::Result<CheckpointResult> c = Checkpoint(root_, "");
  ASSERT_TRUE(c.ok()) << c.error().message();
  // An empty message is replaced by one built from the time. "Checkpoint at " has 14 characters
  // and a time such as "2026-03-01 09:30" has 16, so the length must be 30.
  EXPECT_TRUE(c->message.starts_with("Checkpoint at 20")) << c->message;
  EXPECT_EQ(c->message.size(), std::string("Checkpoint at 2026-03-01 09:30").size());
  EXPECT_EQ(c->commit_hash, git(root_, {"rev-parse", "HEAD"}));
  // This is the initial commit, whose story.json is "{}". It is the target of the restore further
  // down.
  const std::string first = git(root_, {"rev-parse", "HEAD~1"});

  writeFile(path("story/story.json"), "{\"v\":3}\n");
  // The message holds the text that separates the fields of a history line. Split from the left,
  // the line gives "a" as the message and leaves "b||TOLQ||" in front of the time, while the hash
  // stays right.
  base::Result<CheckpointResult> odd = Checkpoint(root_, "a||TOLQ||b");
  ASSERT_TRUE(odd.ok()) << odd.error().message();

  base::Result<std::vector<HistoryEntry>> h = History(root_, 0);
  ASSERT_TRUE(h.ok()) << h.error().message();
  // A limit of 0 sets no limit: the initial commit and both checkpoints come back, newest first. A
  // limit of 1, below, gives one entry.
  ASSERT_EQ(h->size(), 3u);
  EXPECT_EQ((*h)[0].hash, odd->commit_hash);
  EXPECT_EQ((*h)[0].message, "a");  // the rest of such a subject runs into the time
  EXPECT_TRUE((*h)[0].timestamp.starts_with("b||TOLQ||20")) << (*h)[0].timestamp;
  EXPECT_EQ((*h)[1].message, c->message);
  EXPECT_EQ((*h)[2].message, "Initial TOLQ project");
  EXPECT_EQ(History(root_, 1)->size(), 1u);

  // This text is in no commit, so Undo drops it for good and brings back the content of the last
  // checkpoint.
  writeFile(path("story/story.json"), "scribble");
  base::Result<MutationResult> u = Undo(root_);
  ASSERT_TRUE(u.ok()) << u.error().message();
  EXPECT_EQ(u->op, "project.undo");
  EXPECT_EQ(readFile(path("story/story.json")), "{\"v\":3}\n");

  // Restore changes the files and not the history: story.json goes back to the first commit's "{}"
  // while HEAD still names the latest checkpoint.
  base::Result<MutationResult> r = Restore(root_, first);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->op, "project.restore");
  EXPECT_EQ(readFile(path("story/story.json")), "{}\n");
  EXPECT_EQ(git(root_, {"rev-parse", "HEAD"}), odd->commit_hash);  // the branch stays

  // An unknown revision's failure carries Git's own line, not only its status.
  base::Result<MutationResult> unknown = Restore(root_, "nope");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(),
            "git checkout nope: gitOutput: exit status 128: fatal: Needed a single revision");
}

TEST_F(GitTest, ARevisionThatLooksLikeAnOptionIsRefused) {
  const std::string head = git(root_, {"rev-parse", "HEAD"});
  // Git would act on each of these as an option: "--orphan" and "-b" make a branch, and "--detach"
  // leaves the current one. The checks after the loop therefore look at both the branch name and
  // the commit.
  for (const std::string rev : {"--orphan", "-b", "--detach"}) {
    base::Result<MutationResult> r = Restore(root_, rev);
    ASSERT_FALSE(r.ok()) << rev;
    EXPECT_TRUE(r.error().message().starts_with("git checkout " + rev + ": ")) << r.error().message();
  }
  // With "--abbrev-ref" a detached HEAD would print as "HEAD" instead of the branch name, so this
  // also shows that no detaching took place.
  EXPECT_EQ(git(root_, {"rev-parse", "--abbrev-ref", "HEAD"}), "master");
  EXPECT_EQ(git(root_, {"rev-parse", "HEAD"}), head);
}

TEST_F(GitTest, TheEnvironmentAndThePackagesOwnConfigurationDoNotSteerGit) {
  // Another repository that a stray GIT_DIR and GIT_WORK_TREE point at.
  const std::string other = dir_.path() + "/other";
  writeFile(other + "/keep.txt", "precious\n");
  // The other repository is built before the two variables are set, so its setup does not depend
  // on them.
  git(other, {"init", "-q"});
  git(other, {"add", "-A"});
  git(other, {"commit", "-qm", "other"});
  // The file now differs from its commit. An undo that reached this repository would bring back
  // "precious", which the content check below would catch.
  writeFile(other + "/keep.txt", "uncommitted work\n");
  common::ScopedEnv git_dir("GIT_DIR", (other + "/.git").c_str());
  common::ScopedEnv work_tree("GIT_WORK_TREE", other.c_str());

  // A hook and a file-system monitor that would leave a mark.
  const std::string mark = dir_.path() + "/ran";
  writeFile(path(".git/hooks/pre-commit"), "#!/bin/sh\ntouch " + mark + "\n");
  // Git skips a hook that is not executable, so without this permission the missing mark would
  // prove nothing.
  fs::permissions(path(".git/hooks/pre-commit"), fs::perms::owner_all);
  writeFile(dir_.path() + "/monitor.sh", "#!/bin/sh\ntouch " + mark + "\n");
  fs::permissions(dir_.path() + "/monitor.sh", fs::perms::owner_all);
  // Appending keeps the settings that InitGitRepo left in the file.
  std::ofstream(path(".git/config"), std::ios::app) << "[core]\n\tfsmonitor = " << dir_.path() << "/monitor.sh\n";

  writeFile(path("story/story.json"), "{\"v\":2}\n");
  // The checkpoint and the undo both run with the hook, the monitor and the stray variables in
  // place. A missing mark afterwards shows that neither script ran.
  base::Result<CheckpointResult> c = Checkpoint(root_, "mine");
  ASSERT_TRUE(c.ok()) << c.error().message();
  ASSERT_TRUE(Undo(root_).ok());
  EXPECT_FALSE(fs::exists(mark));
  EXPECT_EQ(readFile(other + "/keep.txt"), "uncommitted work\n");
  {
    // The stray variables are out of the way for these two looks, so the folder given with -C
    // decides which repository is read. Each repository must hold its own last commit and not the
    // other's.
    common::ScopedEnv no_dir("GIT_DIR", nullptr);
    common::ScopedEnv no_tree("GIT_WORK_TREE", nullptr);
    EXPECT_EQ(git(other, {"log", "--format=%s"}), "other");
    EXPECT_EQ(git(root_, {"log", "-1", "--format=%s"}), "mine");
  }

  // A filter driver of the package's own configuration is refused.
  std::ofstream(path(".git/config"), std::ios::app) << "[filter \"evil\"]\n\tclean = touch " << mark << "\n";
  // The pattern "*" sends every file through the filter. Git runs a clean command while staging,
  // so the refusal has to come before "git add" reads a file, and the missing mark confirms it.
  writeFile(path(".gitattributes"), "* filter=evil\n");
  base::Result<CheckpointResult> refused = Checkpoint(root_, "evil");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().message().starts_with("git add: git: ")) << refused.error().message();
  EXPECT_FALSE(fs::exists(mark));
}

TEST_F(GitTest, GitLFSObjectsLandOnlyInsideThePackage) {
  // An image, which the package's rules hand to Git LFS, checkpointed with
  // the package's own "lfs.storage" or a link inside .git.
  const std::string outside = dir_.path() + "/outside";
  // make puts one storage setting in place and runs inside the loop, not when the table is built.
  // It captures by reference, so it works on the fixture's own repository.
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* refused;  // the refusal's key; nullptr: the checkpoint goes through
    std::string kept;     // where the object lands when it goes through
  } cases[] = {
      {"an absolute folder outside",
       [&] {
         git(root_, {"config", "lfs.storage", outside});
       },
       "lfs.storage", ""},
      {"a relative folder that climbs out",
       [&] {
         // A relative storage folder counts from .git. From film.tolq/.git the first ".." reaches
         // film.tolq and the second the temporary folder, so this names the same place as the
         // absolute case.
         git(root_, {"config", "lfs.storage", "../../outside"});
       },
       "lfs.storage", ""},
      {"a link inside .git that points out",
       [&] {
         // The setting itself is the plain name "store", just as in the accepted case below. Only
         // the link behind the name makes the difference, so looking at the setting's text is not
         // enough.
         fs::create_directory_symlink(outside, path(".git/store"));
         git(root_, {"config", "lfs.storage", "store"});
       },
       ".git/store is a symbolic link in the Git folder", ""},
      {"a relative folder inside .git",
       [&] {
         git(root_, {"config", "lfs.storage", "store"});
       },
       nullptr, ".git/store/objects"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The outside folder is made anew and empty for each case, so a count of 0 below speaks for
    // that case alone.
    fs::remove_all(outside);
    fs::create_directories(outside);
    c.make();
    // The growing number gives each case new bytes, hence a change to commit and an object that is
    // not yet stored.
    writeFile(path("assets/character/anna/face.png"), "png " + std::to_string(++n));
    base::Result<CheckpointResult> made = Checkpoint(root_, c.name);
    // The objects must be counted before the cleanup, which removes .git/store.
    const int kept = c.kept.empty() ? 0 : tolq::gittest::filesUnder(path(c.kept));
    // Each case sets this key, so there is always a value to remove. Left in place, it would carry
    // over into the next case.
    git(root_, {"config", "--unset-all", "lfs.storage"});
    // For a link, remove_all deletes the link and not what it points at, so it cannot hide an
    // object that landed outside.
    fs::remove_all(path(".git/store"));
    EXPECT_EQ(tolq::gittest::filesUnder(outside), 0);
    if (c.refused == nullptr) {
      EXPECT_TRUE(made.ok()) << made.error().message();
      EXPECT_GT(kept, 0);
      continue;
    }
    ASSERT_FALSE(made.ok());
    EXPECT_THAT(
        made.error().message(),
        ::testing::HasSubstr(std::string("tolq: repository configuration can run a program or redirect a transfer: ") +
                             c.refused));
  }
}

TEST(AltNameTest, TheNameRules) {
  struct Case {
    std::string name, error;
  };
  // An empty error means that the name is accepted. Path and space problems have messages of their
  // own; a tab does not count as a space and falls to the character rule, which prints it as \t.
  // Hyphens and dots are fine inside a name, as in "a-b", but not as its first character.
  std::vector<Case> cases = {
      {"v2", ""},
      {"draft_2.1", ""},
      {"a-b", ""},
      {"", "alternative name is required"},
      {"a/b", "invalid alternative name: \"a/b\" (no path traversal)"},
      {"a..b", "invalid alternative name: \"a..b\" (no path traversal)"},
      {"a b", "invalid alternative name: \"a b\" (no spaces, use hyphens)"},
      {"-x", "invalid alternative name: \"-x\" (use letters, numbers, hyphens, dots, underscores)"},
      {".x", "invalid alternative name: \".x\" (use letters, numbers, hyphens, dots, underscores)"},
      {"a\tb", "invalid alternative name: \"a\\tb\" (use letters, numbers, hyphens, dots, underscores)"},
  };
  for (const Case& c : cases) EXPECT_EQ(validateAltName(c.name).message(), c.error) << c.name;
}

TEST_F(GitTest, AlternativesCreateListCompareAndDiscard) {
  base::Result<Alternative> a = AlternativeCreate(root_, "v2");
  ASSERT_TRUE(a.ok()) << a.error().message();
  EXPECT_EQ(a->branch, "alt/v2");
  EXPECT_EQ(a->path, root_ + "/.alternatives/v2");
  base::Result<Alternative> again = AlternativeCreate(root_, "v2");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "alternative \"v2\" already exists");
  // This one is made second but listed first below, so the list does not follow the order of
  // creation.
  ASSERT_TRUE(AlternativeCreate(root_, "a1").ok());
  base::Result<std::vector<Alternative>> list = AlternativeList(root_);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, "a1");

  std::vector<std::string> lines;
  base::Result<AlternativeCompareResult> same =
      AlternativeCompare(root_, "v2", [&](std::string_view l) { lines.emplace_back(l); });
  ASSERT_TRUE(same.ok()) << same.error().message();
  // A new alternative starts at the current commit, so there is no difference yet, and the
  // progress callback gets a single line.
  EXPECT_FALSE(same->has_changes);
  EXPECT_EQ(lines, std::vector<std::string>{"comparing alt/v2 with master"});

  writeFile(a->path + "/story/scene.json", "{}\n");
  // An alternative's folder is itself a valid root for Checkpoint. The commit goes to alt/v2, and
  // the comparison then names the file relative to the package.
  ASSERT_TRUE(Checkpoint(a->path, "scene").ok());
  base::Result<AlternativeCompareResult> diff = AlternativeCompare(root_, "v2");
  ASSERT_TRUE(diff.ok());
  EXPECT_TRUE(diff->has_changes);
  EXPECT_EQ(diff->changed_files, std::vector<std::string>{"story/scene.json"});

  // No folder: nothing to compare. A folder Git knows nothing of: the
  // failing diff is reported, not read as "no changes".
  base::Result<AlternativeCompareResult> absent = AlternativeCompare(root_, "ghost");
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_changes);
  fs::create_directories(path(".alternatives/ghost"));
  base::Result<AlternativeCompareResult> broken = AlternativeCompare(root_, "ghost");
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().message().starts_with("compare alternative: gitOutput: ")) << broken.error().message();

  // A discard removes the folder and the branch together, which is why a second one reports that
  // the alternative is not found.
  ASSERT_FALSE(AlternativeDiscard(root_, "v2"));
  EXPECT_FALSE(fs::exists(a->path));
  EXPECT_EQ(git(root_, {"branch", "--list", "alt/v2"}), "");
  EXPECT_EQ(AlternativeDiscard(root_, "v2").message(), "alternative \"v2\" not found");
}

// The reads run beside the daemon's checkpoints: they leave the index as it
// was and never hold its lock, even where a tracked file's record in the
// index is stale.
TEST_F(GitTest, ReadsLeaveTheIndexAsItWas) {
  ASSERT_TRUE(AlternativeCreate(root_, "v2").ok());
  writeFile(path("story/story.json"), "{\"edited\":true}\n");
  // Setting an old modification time leaves the bytes of info.json alone but makes its index
  // record stale. Some Git commands would rewrite the index to refresh such a record.
  struct timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path("info.json").c_str(), long_ago, 0), 0);
  // The watch starts after the setup, so whatever it reports comes from the two reads below.
  tolq::gittest::IndexWatch watch(root_);
  base::Result<std::vector<HistoryEntry>> history = History(root_, 5);
  ASSERT_TRUE(history.ok()) << history.error().message();
  EXPECT_EQ(history->size(), 1u);
  base::Result<AlternativeCompareResult> compared = AlternativeCompare(root_, "v2");
  ASSERT_TRUE(compared.ok()) << compared.error().message();
  // The edit to story.json is not committed, so it does not count as a difference between the
  // branches.
  EXPECT_FALSE(compared->has_changes);
  EXPECT_EQ(watch.Changes(), "");
}

TEST_F(GitTest, UncommittedWorkInAnAlternativeSurvivesItsMerge) {
  base::Result<Alternative> a = AlternativeCreate(root_, "v2");
  ASSERT_TRUE(a.ok()) << a.error().message();
  writeFile(a->path + "/story/story.json", "{\"alt\":true}\n");  // never checkpointed
  std::vector<std::string> lines;
  // The merge has to commit the alternative's open edit before it merges and removes the folder.
  // Otherwise the text would be lost, since no other copy exists.
  base::Result<MutationResult> m = AlternativeMerge(root_, "v2", [&](std::string_view l) { lines.emplace_back(l); });
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ(m->op, "alternative.merge");
  EXPECT_EQ(readFile(path("story/story.json")), "{\"alt\":true}\n");
  EXPECT_FALSE(fs::exists(a->path));
  EXPECT_EQ(git(root_, {"branch", "--list", "alt/v2"}), "");
  EXPECT_EQ(lines.back(), "removing the alternative's worktree and branch");
  EXPECT_EQ(AlternativeMerge(root_, "v2").error().message(), "alternative \"v2\" not found");
}

TEST_F(GitTest, ATreeStillHoldingChangesIsNeverForceRemoved) {
  base::Result<Alternative> a = AlternativeCreate(root_, "v2");
  ASSERT_TRUE(a.ok()) << a.error().message();
  writeFile(a->path + "/story/story.json", "{\"alt\":\"unsaved\"}\n");
  // A stale index lock in the alternative makes its checkpoint fail.
  writeFile(path(".git/worktrees/v2/index.lock"), "");
  base::Result<MutationResult> m = AlternativeMerge(root_, "v2");
  // The merge still succeeds, as the branch has no new commit to bring in. What matters is that
  // the folder with the unsaved text and its branch both stay.
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ(readFile(a->path + "/story/story.json"), "{\"alt\":\"unsaved\"}\n");
  // The format is needed because a plain listing puts "+ " before a branch that is checked out in
  // another worktree.
  EXPECT_EQ(git(root_, {"branch", "--list", "--format=%(refname:short)", "alt/v2"}), "alt/v2");
}

TEST_F(GitTest, AConflictingMergeLeavesThePackageAsItWas) {
  base::Result<Alternative> a = AlternativeCreate(root_, "v2");
  ASSERT_TRUE(a.ok());
  writeFile(a->path + "/story/story.json", "{\"side\":\"alt\"}\n");
  ASSERT_TRUE(Checkpoint(a->path, "alt side").ok());
  // Both sides now change the same line of the same file from a common start, so Git cannot merge
  // them by itself.
  writeFile(path("story/story.json"), "{\"side\":\"main\"}\n");
  ASSERT_TRUE(Checkpoint(root_, "main side").ok());
  const std::string head = git(root_, {"rev-parse", "HEAD"});

  base::Result<MutationResult> m = AlternativeMerge(root_, "v2");
  ASSERT_FALSE(m.ok());
  EXPECT_TRUE(m.error().message().starts_with("merge: git: ")) << m.error().message();
  EXPECT_EQ(readFile(path("story/story.json")), "{\"side\":\"main\"}\n");
  // Empty output means no conflict entries and no half-merged files. The .alternatives folder does
  // not show up because the package's .gitignore lists it.
  EXPECT_EQ(git(root_, {"status", "--porcelain"}), "");
  EXPECT_EQ(git(root_, {"rev-parse", "HEAD"}), head);
  // The alternative outlives the failed merge, so its work is still there for another try.
  EXPECT_TRUE(fs::exists(a->path));
  EXPECT_EQ(readFile(a->path + "/story/story.json"), "{\"side\":\"alt\"}\n");
}

TEST(GitRelativeTest, ARelativePackagePathKeepsAlternativesInsideIt) {
  base::ScopedTempDir dir;
  common::ScopedEnv email("ZARNU_GIT_EMAIL", "tools@example.test");
  const fs::path cwd = fs::current_path();
  // The working folder belongs to the whole process. The results are therefore gathered first and
  // asserted only after it is set back, since a failed ASSERT returns at once and would leave
  // later tests in a folder about to be deleted.
  fs::current_path(dir.path());
  writeFile("pkgs/film/info.json", "{}\n");
  base::Error init = InitGitRepo("pkgs/film");
  base::Result<Alternative> a = AlternativeCreate("pkgs/film", "v2");
  const bool inside = fs::exists("pkgs/film/.alternatives/v2/info.json");
  // This folder would appear if the relative path were applied twice: from inside pkgs/film,
  // "pkgs/film/.alternatives/v2" leads to pkgs/film/pkgs/film/.alternatives/v2.
  const bool nested = fs::exists("pkgs/film/pkgs");
  fs::current_path(cwd);
  ASSERT_FALSE(init) << init.message();
  ASSERT_TRUE(a.ok()) << a.error().message();
  EXPECT_EQ(a->path, "pkgs/film/.alternatives/v2");
  EXPECT_TRUE(inside);
  EXPECT_FALSE(nested);
}

// Every road that writes a tree of Git's into the package refuses one with
// a symbolic link where the package's own files are written, naming it,
// before it writes anything: a restore of a commit that holds one, an undo
// of an index that holds one, an alternative made from such a commit and
// the merge of a branch that holds one.
TEST_F(GitTest, EveryRoadThatWritesATreeRefusesALinkWhereThePackageWrites) {
  const std::string outside = dir_.path() + "/outside";
  writeFile(outside + "/mine.txt", "mine\n");
  const std::string clean = git(root_, {"rev-parse", "HEAD"});
  // The link goes into one commit and is removed by the next. The current tree is then free of it,
  // while the commit in between can still be asked for by its hash.
  fs::create_directory_symlink(outside, path("analysis"));
  git(root_, {"add", "analysis"});
  git(root_, {"commit", "-q", "-m", "a link"});
  const std::string linked = git(root_, {"rev-parse", "HEAD"});
  git(root_, {"rm", "-q", "analysis"});
  git(root_, {"commit", "-q", "-m", "no link"});
  const std::string kWritten = "\"analysis\", where the package's own files are written: nothing was ";

  base::Result<MutationResult> restored = Restore(root_, linked);
  ASSERT_FALSE(restored.ok());
  EXPECT_THAT(restored.error().message(),
              testing::HasSubstr("the commit " + linked + " holds a symbolic link at " + kWritten + "restored"));

  // The link is staged and then deleted from disk, so it exists in the index alone. An undo that
  // wrote the index out would bring it back.
  fs::create_symlink(outside + "/mine.txt", path("story/out.json"));
  git(root_, {"add", "story/out.json"});
  fs::remove(path("story/out.json"));
  base::Result<MutationResult> undone = Undo(root_);
  ASSERT_FALSE(undone.ok());
  EXPECT_THAT(undone.error().message(),
              testing::HasSubstr("Git's index holds a symbolic link at \"story/out.json\", where the package's own "
                                 "files are written: nothing was undone"));
  git(root_, {"reset", "-q", "--", "story/out.json"});

  // A soft reset moves the branch and leaves index and files alone, so the current commit holds
  // the link while the folder does not.
  git(root_, {"reset", "-q", "--soft", linked});
  base::Result<Alternative> made = AlternativeCreate(root_, "linked");
  ASSERT_FALSE(made.ok());
  EXPECT_THAT(made.error().message(),
              testing::HasSubstr("the current commit holds a symbolic link at " + kWritten + "made"));
  EXPECT_FALSE(fs::exists(path(".alternatives/linked")));
  // The branch goes back to the first commit, and the plain reset then brings the index in line
  // with it, so that the next alternative starts without a link.
  git(root_, {"reset", "-q", "--soft", clean});
  git(root_, {"reset", "-q"});

  base::Result<Alternative> alt = AlternativeCreate(root_, "other");
  ASSERT_TRUE(alt.ok()) << alt.error().message();
  fs::create_directory_symlink(outside, alt->path + "/analysis");
  git(alt->path, {"add", "analysis"});
  git(alt->path, {"commit", "-q", "-m", "a link there"});
  base::Result<MutationResult> merged = AlternativeMerge(root_, "other");
  ASSERT_FALSE(merged.ok());
  EXPECT_THAT(merged.error().message(),
              testing::HasSubstr("the branch alt/other holds a symbolic link at " + kWritten + "merged"));

  for (const char* rel : {"analysis", "story/out.json"}) {
    // symlink_status looks at the link itself. A check that followed it would miss a link whose
    // target is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path(rel)))) << rel;
  }
  EXPECT_EQ(readFile(outside + "/mine.txt"), "mine\n");
  EXPECT_EQ(fs::directory_iterator(outside)->path().filename(), "mine.txt");
}

// A checkpoint commits every file of the package's own paths, or refuses,
// naming the file and the rule that keeps it out: never a commit with
// package files left out. What the format itself keeps out stays out.
TEST_F(GitTest, ACheckpointRefusesAPackageFileAnIgnoreRuleKeepsOut) {
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* file;
    const char* rule;  // "<source>:<line> (\"<pattern>\")"
  } cases[] = {
      {"a .gitignore inside story/", [&] { writeFile(path("story/.gitignore"), "scene-*.json\n"); },
       "story/scene-1.json", "story/.gitignore:1 (\"scene-*.json\")"},
      {"the repository's exclude file", [&] { writeFile(path(".git/info/exclude"), "# mine\nstory/\n"); },
       "story/scene-1.json", ".git/info/exclude:2 (\"story/\")"},
      {"core.excludesFile of the repository",
       [&] {
         writeFile(dir_.path() + "/excludes", "*.json\n");
         git(root_, {"config", "core.excludesFile", dir_.path() + "/excludes"});
       },
       "story/scene-1.json", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string head = git(root_, {"rev-parse", "HEAD"});
    c.make();
    writeFile(path("story/scene-1.json"), "{}\n");
    base::Result<CheckpointResult> r = Checkpoint(root_, "scene");
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().message(),
                testing::HasSubstr(std::string(c.file) + " is ignored by " +
                                   (c.rule ? c.rule : dir_.path() + "/excludes:1 (\"*.json\")") +
                                   ", but a checkpoint must commit every file of the package: remove that rule, then "
                                   "checkpoint again"));
    EXPECT_EQ(git(root_, {"rev-parse", "HEAD"}), head);
    // Removing a file that is not there is no error, so the same cleanup serves all the cases. The
    // excludes file is emptied instead, because the configuration goes on naming it.
    fs::remove(path("story/.gitignore"));
    fs::remove(path(".git/info/exclude"));
    writeFile(dir_.path() + "/excludes", "");
    git(root_, {"reset", "-q"});
  }
  // The format's own: a lock file, desktop clutter.
  writeFile(path("story/.DS_Store"), "finder\n");
  writeFile(path("history/x.lock"), "");
  base::Result<CheckpointResult> r = Checkpoint(root_, "scene");
  ASSERT_TRUE(r.ok()) << r.error().message();
  // scene-1.json is left over from the loop and, with its rules gone, is the one new file
  // committed. The other two match the package's .gitignore and are left out without a refusal.
  EXPECT_EQ(git(root_, {"show", "--name-only", "--format=", "HEAD"}), "story/scene-1.json");
}

// A package without a ".git" of its own inside a repository of the user's
// commits its own paths alone: what the user staged outside it stays
// staged, and in no commit of the package's.
TEST(GitWiderTest, APackageInsideAWiderRepositoryCommitsOnlyItsOwnPaths) {
  base::ScopedTempDir dir;
  common::ScopedEnv email("ZARNU_GIT_EMAIL", "tools@example.test");
  const std::string outer = dir.path() + "/work";
  writeFile(outer + "/notes.txt", "notes\n");
  // Only the outer folder becomes a repository. The package below it gets no InitGitRepo call, so
  // its checkpoint has to work through the outer one.
  git(dir.path(), {"init", "-q", outer});
  git(outer, {"add", "notes.txt"});
  git(outer, {"commit", "-q", "-m", "mine"});
  writeFile(outer + "/staged.txt", "for my own commit\n");
  git(outer, {"add", "staged.txt"});
  const std::string pkg = outer + "/films/p.tolq";
  writeFile(pkg + "/info.json", "{}\n");
  writeFile(pkg + "/story/story.json", "{}\n");

  base::Result<CheckpointResult> r = Checkpoint(pkg, "package");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(git(outer, {"show", "--name-only", "--format=", "HEAD"}),
            "films/p.tolq/info.json\nfilms/p.tolq/story/story.json");
  EXPECT_EQ(git(outer, {"diff", "--cached", "--name-only"}), "staged.txt");
  // The outer index still holds staged.txt, yet the answer is "nothing to commit": only changes
  // below the package's own path count.
  base::Result<CheckpointResult> again = Checkpoint(pkg, "again");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "nothing to commit");
  EXPECT_EQ(git(outer, {"diff", "--cached", "--name-only"}), "staged.txt");
}

}  // namespace
}  // namespace tools::tolqpkg
