/*
 * Exercises setting a remote, pushing and cloning with real Git and Git LFS against a bare
 * repository in a temporary directory. The usual path is Publish, which sets the URL and pushes,
 * then ClonePackageHistory into a new folder whose files are compared with the source. The refusal
 * tests spoil one thing at a time (the remote, the URL, the destination or the configuration) and
 * then check the error, that no destination or staging folder is left, and that no outside program
 * ran. The last test needs no Git, as it reads hand-written config text.
 */
#include "tolqprotocol/portability/remote.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/fileio.h"
#include "base/process_testing.h"
#include "base/shell_quote.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "base/utf8.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/git/remote_url.h"
#include "tolqprotocol/git/repo_config.h"
#include "tolqprotocol/lock/write_give_up.h"
#include "tolqprotocol/portability/package_history.h"
#include "tolqprotocol/portability/portability_testing.h"
#include "tolqprotocol/transaction/commit.h"
#include "tolqprotocol/transaction/transaction_testing.h"

namespace tolq {
namespace {

using porttest::Leftovers;

using gittest::exists;
using gittest::plainGit;
using gittest::writeFile;

// The one asset that travels through Git LFS by name in these tests; its path is also what the
// missing-object error must report.
const std::string kAudio = "assets/character/anna/audio/take.wav";

// Every file under root/dir by relative path, except the lock and the
// transaction folder.
std::map<std::string, std::string> FilesUnder(const std::string& root, const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root + "/" + dir)) {
    if (!e.is_regular_file()) continue;
    // Paths are taken from root, not from root/dir, so the keys of two packages line up and the
    // "history/" names below match.
    const std::string rel = std::filesystem::relative(e.path(), root).string();
    if (rel == "history/story-transaction.lock" || rel.starts_with("history/transactions/")) continue;
    out[rel] = *base::ReadFile(e.path().string());
  }
  return out;
}

// A package history with an audio asset, and a bare repository on a file
// URL standing in for the hosted remote.
class RemoteTest : public porttest::GitHomeTest {
 protected:
  // The order matters. The audio is committed to the story data before InitPackageHistory, so the
  // first checkpoint already holds it and a push has an LFS object to send. No remote is set here:
  // a test that needs one calls Publish or SetPackageRemote itself.
  void SetUp() override {
    porttest::GitHomeTest::SetUp();
    pkg_.Import();
    std::map<std::string, std::string> files = txntest::StoryFiles();
    // Plain repeated bytes, which cannot be taken for a pointer file, since that begins with a
    // version line.
    files[kAudio] = std::string(5000, 'w');
    ASSERT_TRUE(commitExistingStoryDataWithPreparedActionAtBase(base::Background(), pkg_.root(), files, {},
                                                                std::nullopt, 0, {},
                                                                txntest::Template(2, "authoredEdit"), nullptr)
                    .ok());
    base::Result<PackageCheckpoint> c = InitPackageHistory(base::Background(), pkg_.root(), "ana");
    ASSERT_TRUE(c.ok()) << c.error().message();
    bare_ = dir_.path() + "/remote.git";
    ASSERT_EQ(::mkdir(bare_.c_str(), 0755), 0);
    plainGit(bare_, {"init", "--quiet", "--bare"});
    url_ = "file://" + bare_;
  }
  // The ASSERTs end this helper, not the test that called it; a failure is still recorded.
  void Publish() {
    ASSERT_FALSE(SetPackageRemote(base::Background(), pkg_.root(), url_));
    base::Error err = PushPackageHistory(base::Background(), pkg_.root());
    ASSERT_FALSE(err) << err.message();
  }
  txntest::Package pkg_;
  base::ScopedTempDir dir_;
  std::string bare_, url_;
};

TEST_F(RemoteTest, PushAndCloneBackGiveTheSamePackage) {
  EXPECT_FALSE(HasPackageRemote(pkg_.root()));
  Publish();
  EXPECT_TRUE(HasPackageRemote(pkg_.root()));
  // The audio travelled as an LFS object, not as a Git blob.
  EXPECT_EQ(plainGit(pkg_.root(), {"lfs", "ls-files", "--name-only"}).find(kAudio) != std::string::npos, true);
  // With a file URL, Git LFS copies its objects into the bare repository's own folder, where the
  // next test can delete them.
  EXPECT_TRUE(exists(bare_ + "/lfs/objects"));
  const std::string dest = dir_.path() + "/copy";
  base::Error err = ClonePackageHistory(base::Background(), url_, dest);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(txntest::ServedFiles(dest), txntest::ServedFiles(pkg_.root()));
  // The checkout wrote a small pointer file here; the full 5000 bytes show that the later pull
  // replaced it.
  EXPECT_EQ(*base::ReadFile(dest + "/" + kAudio), std::string(5000, 'w'));
  EXPECT_EQ(FilesUnder(dest, "story"), FilesUnder(pkg_.root(), "story"));
  EXPECT_EQ(FilesUnder(dest, "history"), FilesUnder(pkg_.root(), "history"));
  EXPECT_TRUE(IsPackageHistory(dest));
  EXPECT_TRUE(Leftovers(dir_.path(), ".tolq-clone-").empty());
  // Pushing again is a no-op that still succeeds; the clone can be
  // checkpointed further.
  EXPECT_FALSE(PushPackageHistory(base::Background(), pkg_.root()));
  base::Result<CheckpointResult> c = CheckpointPackage(base::Background(), dest, "", "bea");
  ASSERT_TRUE(c.ok()) << c.error().message();
  // Nothing changed since the clone, so the checkpoint succeeds without making a new one.
  EXPECT_FALSE(c->created);
}

TEST_F(RemoteTest, AMissingLFSObjectNamesTheFirstPointerFile) {
  Publish();
  // The Git history stays whole, so the clone and the checkout still work and it is the LFS pull
  // that fails. The code looks for leftover pointer files before it returns the pull's error, so
  // that the message can name a file.
  std::filesystem::remove_all(bare_ + "/lfs/objects");
  const std::string dest = dir_.path() + "/copy";
  base::Error err = ClonePackageHistory(base::Background(), url_, dest);
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::Is(err, ErrLFSPointer()));
  // The message has three parts: the pointer error's own text, the first pointer's path, and the
  // pull's error in parentheses.
  const std::string prefix =
      std::string(ErrLFSPointer().message()) + ": assets/character/anna/audio/take.wav (tolq: git lfs: ";
  EXPECT_TRUE(err.message().starts_with(prefix)) << err.message();
  EXPECT_TRUE(err.message().ends_with(")")) << err.message();
  EXPECT_FALSE(exists(dest));
  EXPECT_TRUE(Leftovers(dir_.path(), ".tolq-clone-").empty());
}

TEST_F(RemoteTest, BranchesOfARemoteWithoutADefault) {
  Publish();
  // Asked of Git, because the name of a first branch depends on Git's version and settings.
  const std::string branch =
      std::string(base::TrimWhiteSpace(plainGit(pkg_.root(), {"symbolic-ref", "--short", "HEAD"})));
  // The remote's HEAD now names a branch that does not exist. HEAD does not resolve in the clone
  // either, so pushedBranch has to list the remote's branches.
  plainGit(bare_, {"symbolic-ref", "HEAD", "refs/heads/nowhere"});
  // One branch: it is checked out.
  const std::string one = dir_.path() + "/one";
  base::Error err = ClonePackageHistory(base::Background(), url_, one);
  ASSERT_FALSE(err) << err.message();
  // The clone sits on a local branch of the same name, not on a detached HEAD.
  EXPECT_EQ(base::TrimWhiteSpace(plainGit(one, {"symbolic-ref", "--short", "HEAD"})), branch);
  // Two: refused with the count.
  plainGit(bare_, {"branch", "second", branch});
  const std::string two = dir_.path() + "/two";
  err = ClonePackageHistory(base::Background(), url_, two);
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::Is(err, ErrForeignRepository()));
  EXPECT_EQ(err.message(),
            std::string(ErrForeignRepository().message()) + ": the remote has 2 branches and names none to check out");
  EXPECT_FALSE(exists(two));
  EXPECT_TRUE(Leftovers(dir_.path(), ".tolq-clone-").empty());
}

// The refusals come at different depths: the taken destination before Git runs, the foreign
// repository after its checkout, and the edited story data after the LFS pull. The later ones have
// a filled staging folder to remove.
TEST_F(RemoteTest, ClonesRefusedLeaveNothingBehind) {
  Publish();
  // An existing destination, empty directory or file.
  const std::string empty = dir_.path() + "/empty";
  // Git itself would clone into an empty directory; this code counts any existing path as taken.
  ASSERT_EQ(::mkdir(empty.c_str(), 0755), 0);
  writeFile(dir_.path() + "/file", "x");
  for (const std::string& dest : {empty, dir_.path() + "/file"}) {
    base::Error err = ClonePackageHistory(base::Background(), url_, dest);
    ASSERT_TRUE(err);
    EXPECT_TRUE(base::Is(err, ErrAlreadyExists()));
    EXPECT_EQ(err.message(), "tolq: document already exists: " + dest);
  }
  EXPECT_TRUE(std::filesystem::is_empty(empty));
  // A remote that is not a package history.
  const std::string plain = dir_.path() + "/plain.git";
  ASSERT_EQ(::mkdir(plain.c_str(), 0755), 0);
  // An ordinary repository with one commit, so HEAD resolves and the checkout succeeds. What it
  // lacks is the marker of a package history.
  plainGit(plain, {"init", "--quiet"});
  writeFile(plain + "/a.txt", "a\n");
  plainGit(plain, {"add", "a.txt"});
  plainGit(plain, {"commit", "--quiet", "-m", "a"});
  base::Error err = ClonePackageHistory(base::Background(), "file://" + plain, dir_.path() + "/p");
  ASSERT_TRUE(err);
  // The whole message is compared: the refusal over a count of branches begins with the same text
  // but goes on.
  EXPECT_EQ(err.message(), ErrForeignRepository().message());
  // A remote whose committed story files were edited outside the library.
  pkg_.Write(txntest::ScenePath(), "{}\n");
  // Plain Git records the edit without a new ledger change, so the committed snapshot no longer
  // describes the file.
  plainGit(pkg_.root(), {"commit", "--quiet", "-am", "by hand"});
  plainGit(pkg_.root(), {"push", "--quiet", url_, "HEAD"});
  err = ClonePackageHistory(base::Background(), url_, dir_.path() + "/edited");
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("story data differs from committed snapshot"), std::string::npos) << err.message();
  EXPECT_FALSE(exists(dir_.path() + "/edited"));
  EXPECT_FALSE(exists(dir_.path() + "/p"));
  EXPECT_TRUE(Leftovers(dir_.path(), ".tolq-clone-").empty());
}

// A repository whose tree holds a symbolic link to a folder outside, at
// or under a folder the programs write into, is refused before its files
// are written, naming the link; a link beside those folders is cloned.
TEST_F(RemoteTest, ATreeWithALinkWhereThePackageWritesIsRefused) {
  Publish();
  const std::string outside = dir_.path() + "/outside";
  ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
  // The commit each case is reset to. The variable shares its name with the namespace, which still
  // works because a name before "::" is not looked up among variables.
  const std::string base = std::string(base::TrimWhiteSpace(plainGit(pkg_.root(), {"rev-parse", "HEAD"})));
  struct Case {
    const char* link;
    // "storyboard" begins like "story" but is another folder, so a bare prefix comparison would
    // wrongly refuse it. "analysis" and "analysis/scene" cover the folder itself and a path below
    // it.
    bool refused;
  } cases[] = {
      {"analysis", true},      {"analysis/scene", true}, {".zarnu", true},      {".zarnu/stale", true},
      {".alternatives", true}, {"story/x", true},        {"graph", true},       {"history/extra", true},
      {"assets/out", true},    {"notes", false},         {"storyboard", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    const std::filesystem::path link = pkg_.Path(c.link);
    // A nested link such as "analysis/scene" needs its parent folder first; a real folder there
    // keeps the link itself as the single link in the tree.
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::create_directory_symlink(outside, link);
    // The force switch adds the link even if an ignore rule covers its path.
    plainGit(pkg_.root(), {"add", "--force", "--", c.link});
    plainGit(pkg_.root(), {"commit", "--quiet", "-m", "link"});
    // The reset at the end of the loop drops the previous case's commit, so this one does not
    // descend from what the remote holds. Without the force switch the push would be rejected.
    plainGit(pkg_.root(), {"push", "--quiet", "--force", url_, "HEAD"});
    const std::string dest = dir_.path() + "/copy";
    base::Error err = ClonePackageHistory(base::Background(), url_, dest);
    if (c.refused) {
      EXPECT_TRUE(base::Is(err, ErrNotConform())) << err.message();
      EXPECT_EQ(err.message(), std::string(ErrNotConform().message()) + ": the repository holds a symbolic link at \"" +
                                   c.link +
                                   "\", where the package's own files are written: nothing was cloned; replace the "
                                   "link in the repository with the folder or file it stands for, then clone again");
      // The status of the path itself is read, without following a link, so a dangling link left
      // at dest would also be noticed.
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dest)));
    } else {
      EXPECT_FALSE(err) << err.message();
      // An allowed link arrives as a link with its target unchanged; it is not turned into a copy
      // of the folder.
      EXPECT_EQ(std::filesystem::read_symlink(dest + "/" + c.link), outside);
    }
    // Had the checkout or a later step written through the link, its files would show up here.
    EXPECT_TRUE(std::filesystem::is_empty(outside));
    EXPECT_TRUE(Leftovers(dir_.path(), ".tolq-clone-").empty());
    // An accepted clone leaves dest behind, and the next case would then fail because the
    // destination is taken.
    std::filesystem::remove_all(dest);
    plainGit(pkg_.root(), {"reset", "--quiet", "--hard", base});
  }
}

TEST_F(RemoteTest, URLsWithATokenAreRefusedWithoutShowingIt) {
  const std::string secret = "ghp_s3cretT0ken";
  const std::string url = "https://ana:" + secret + "@example.invalid/owner/film.git";
  base::Error err = SetPackageRemote(base::Background(), pkg_.root(), url);
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::Is(err, ErrRemoteURLCredentials()));
  EXPECT_EQ(err.message().find(secret), std::string::npos);
  // The refusal has to come before Git is asked to store the URL, or the token would stay in the
  // configuration.
  EXPECT_EQ(base::ReadFile(pkg_.Path(".git/config"))->find(secret), std::string::npos);
  err = ClonePackageHistory(base::Background(), url, dir_.path() + "/copy");
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::Is(err, ErrRemoteURLCredentials()));
  EXPECT_EQ(err.message().find(secret), std::string::npos);
  EXPECT_TRUE(Leftovers(dir_.path(), ".tolq-clone-").empty());
  // A user name alone passes; a second call replaces the URL.
  for (const std::string& ok :
       {std::string("ssh://git@example.invalid/owner/film.git"), std::string("git@example.invalid:owner/film.git")}) {
    // The first round adds the remote and the second finds it present and sets its URL, so both
    // branches of SetPackageRemote run.
    err = SetPackageRemote(base::Background(), pkg_.root(), ok);
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(base::TrimWhiteSpace(plainGit(pkg_.root(), {"config", "--get", "remote.origin.url"})), ok);
  }
}

// A remote whose client has gone before its URL is written leaves the
// repository's configuration as it was.
TEST_F(RemoteTest, ARemoteGivenUpBeforeItsURLIsWrittenChangesNothing) {
  const std::string config = *base::ReadFile(pkg_.Path(".git/config"));
  // The context passed to Git stays live; just the one that marks the client as gone is cancelled.
  // The lookup of the existing remote can therefore run, and the call stops at BeginFirstChange,
  // before the remote is added.
  auto [gone, hang_up] = base::WithCancel(base::Background());
  hang_up();
  base::Error err = SetPackageRemote(WithWriteGivenUpBy(base::Background(), gone), pkg_.root(), url_);
  EXPECT_TRUE(err.SameAs(base::ErrCanceled())) << err.message();
  EXPECT_EQ(*base::ReadFile(pkg_.Path(".git/config")), config);
}

TEST_F(RemoteTest, URLsGitWouldReadAsAnOptionOrAProgramAreRefusedBeforeGit) {
  // A good URL is stored first, so the comparison at the end shows that a refused one does not
  // replace it.
  ASSERT_FALSE(SetPackageRemote(base::Background(), pkg_.root(), url_));
  const std::string config = *base::ReadFile(pkg_.Path(".git/config"));
  // In order: two transport helpers, a text that Git would take as an option, and a URL with a
  // line break inside.
  for (const std::string& url : {std::string("fd::17"), std::string("ext::sh -c touch% x"), std::string("-uoption"),
                                 std::string("https://example.invalid/a\nb")}) {
    base::Error err = SetPackageRemote(base::Background(), pkg_.root(), url);
    EXPECT_TRUE(base::Is(err, ErrRemoteURLRefused())) << url << ": " << err.message();
    // The clone makes the same check before its staging folder is created, so there is nothing to
    // remove.
    err = ClonePackageHistory(base::Background(), url, dir_.path() + "/copy");
    EXPECT_TRUE(base::Is(err, ErrRemoteURLRefused())) << url << ": " << err.message();
  }
  EXPECT_EQ(*base::ReadFile(pkg_.Path(".git/config")), config);
  EXPECT_FALSE(exists(dir_.path() + "/copy"));
  EXPECT_TRUE(Leftovers(dir_.path(), ".tolq-clone-").empty());
}

// Each setting is taken back before the next is tried, so a refusal has one possible cause. The
// remote stays empty throughout, which the last line relies on.
TEST_F(RemoteTest, PushRefusals) {
  // A ".lfsconfig" at the root could send LFS transfers elsewhere.
  ASSERT_FALSE(SetPackageRemote(base::Background(), pkg_.root(), url_));
  writeFile(pkg_.Path(".lfsconfig"), "[lfs]\n\turl = file:///elsewhere\n");
  base::Error err = PushPackageHistory(base::Background(), pkg_.root());
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::Is(err, ErrUnsafeRepositoryConfig()));
  EXPECT_TRUE(err.message().ends_with(": .lfsconfig")) << err.message();
  std::filesystem::remove(pkg_.Path(".lfsconfig"));
  // The repository's own ssh command would run a program.
  const std::string marker = dir_.path() + "/ran";
  // The script leaves a file behind if it runs, so its absence shows that the refusal came first.
  writeFile(dir_.path() + "/ssh.sh", "#!/bin/sh\ntouch '" + marker + "'\nexit 1\n", 0755);
  plainGit(pkg_.root(), {"config", "core.sshCommand", dir_.path() + "/ssh.sh"});
  // An ssh address is needed for the setting to matter: a file URL would not use the ssh command
  // at all.
  plainGit(pkg_.root(), {"remote", "set-url", "origin", "ssh://git@example.invalid/film.git"});
  err = PushPackageHistory(base::Background(), pkg_.root());
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::Is(err, ErrUnsafeRepositoryConfig()));
  // Git reports setting names in lower case, so the key differs from the spelling written above.
  EXPECT_TRUE(err.message().ends_with(": core.sshcommand")) << err.message();
  EXPECT_FALSE(exists(marker));
  plainGit(pkg_.root(), {"config", "--unset", "core.sshCommand"});
  // A detached HEAD fails at the branch lookup; nothing is sent.
  plainGit(pkg_.root(), {"remote", "set-url", "origin", url_});
  // HEAD now names a commit and no branch, so there is no branch name to push.
  plainGit(pkg_.root(), {"checkout", "--quiet", "--detach"});
  err = PushPackageHistory(base::Background(), pkg_.root());
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.message().starts_with("tolq: git symbolic-ref: ")) << err.message();
  // No ref at all in the remote: none of the pushes in this test delivered anything.
  EXPECT_EQ(plainGit(bare_, {"for-each-ref"}), "");
}

TEST_F(RemoteTest, APackagesOwnGitSettingsRunNothingAndWriteNowhereElse) {
  // The package's own .git/config, as a folder from elsewhere brings it,
  // against the push and the checkpoint. A hostile setting is refused before
  // any git command of either; a remote inside the package receives the
  // push without running any of its hooks.
  const std::string outside = dir_.path() + "/outside";
  // Three traces are kept apart: marker for a program started through the transport, marks for
  // hooks that ran, and outside for LFS objects written there.
  const std::string marker = dir_.path() + "/ran";
  const std::string marks = dir_.path() + "/marks";
  const std::string inside = pkg_.Path("inside.git");
  struct Case {
    const char* name;
    std::string config;   // appended to .git/config
    const char* refused;  // the refusal's key; nullptr: the push goes through
  } cases[] = {
      {"a transport allowed and named",
       "[protocol \"ext\"]\n\tallow = always\n[remote \"origin\"]\n\turl = \"" + gittest::extAddressMaking(marker) +
           "x\"\n",
       "protocol.ext.allow"},
      {"a remote inside the package with hooks", "[remote \"origin\"]\n\turl = " + inside + "\n", nullptr},
      {"LFS objects kept outside", "[lfs]\n\tstorage = " + outside + "\n", "lfs.storage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the traces and the inner repository of the one before, so a trace
    // found at the end belongs to this case.
    for (const std::string& made : {inside, outside, marker, marks}) std::filesystem::remove_all(made);
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    plainGit(dir_.path(), {"init", "--quiet", "--bare", inside});
    gittest::writeMarkingHooks(inside + "/hooks", marks);
    // Kept so that the end of the loop can put it back; otherwise the appended settings would add
    // up from case to case.
    const std::string config = *base::ReadFile(pkg_.Path(".git/config"));
    // The unnamed stream is closed at the end of this statement, so the text is on disk before Git
    // reads the file.
    std::ofstream(pkg_.Path(".git/config"), std::ios::app) << c.config;
    // The history objects and the audio, cleaned anew by the checkpoint's
    // add, would land in Git LFS's storage.
    const struct timespec later[2] = {{2000000000, 0}, {2000000000, 0}};
    // A new modification time no longer matches what Git's index recorded, so the next add reads
    // the audio again and passes it through the LFS filter although its bytes are the same.
    ASSERT_EQ(::utimensat(AT_FDCWD, pkg_.Path(kAudio).c_str(), later, 0), 0);

    // Both calls run under the same configuration, and the push is tried even when the checkpoint
    // was refused, so each must make the check itself.
    base::Result<CheckpointResult> checkpoint = CheckpointPackage(base::Background(), pkg_.root(), "", "ana");
    base::Error push = PushPackageHistory(base::Background(), pkg_.root());
    if (c.refused == nullptr) {
      EXPECT_TRUE(checkpoint.ok()) << checkpoint.error().message();
      EXPECT_FALSE(push) << push.message();
      // The branch arrived in the inner repository at the package's current commit, so the push
      // really took place and was not just skipped.
      EXPECT_EQ(plainGit(inside, {"rev-parse", "master"}), plainGit(pkg_.root(), {"rev-parse", "HEAD"}));
    } else {
      const std::string refusal = std::string(ErrUnsafeRepositoryConfig().message()) + ": " + c.refused;
      EXPECT_FALSE(checkpoint.ok());
      // The check above does not stop the test, and error() is asked for only when there is one.
      if (!checkpoint.ok()) {
        EXPECT_TRUE(checkpoint.error().message().ends_with(refusal)) << checkpoint.error().message();
      }
      EXPECT_TRUE(push.message().ends_with(refusal)) << push.message();
      EXPECT_TRUE(base::Is(push, ErrUnsafeRepositoryConfig()));
    }
    // These hold for refused and accepted cases alike: no program, no hook and no file outside the
    // package.
    EXPECT_FALSE(exists(marker));
    EXPECT_EQ(gittest::marksMade(marks), "");
    EXPECT_EQ(gittest::filesUnder(outside), 0);
    writeFile(pkg_.Path(".git/config"), config);
  }
}

// The user's configuration (admitted for remote commands) names an ssh
// program that records its pid and its parent's (git-lfs, which asks ssh
// for its LFS endpoint first), then hangs; cancelling the push kills both.
TEST_F(RemoteTest, ACancelledPushLeavesNoProcessBehind) {
  const std::string pids = dir_.path() + "/pids";
  const std::string script = dir_.path() + "/ssh.sh";
  gittest::writeHangingScript(script, pids);
  // The setting goes into the user's configuration because the same key in the repository's own is
  // refused, as PushRefusals shows.
  writeFile(home() + "/.gitconfig", "[core]\n\tsshCommand = " + base::ShellQuoted(script) + "\n");
  ASSERT_FALSE(SetPackageRemote(base::Background(), pkg_.root(), "ssh://git@example.invalid/film.git"));
  auto [ctx, cancel] = base::WithCancel(base::Background());
  base::Error err;
  // The thread gets its own copy of ctx, but err is shared by reference, so it may be read only
  // after the join.
  std::thread pusher([&, ctx = ctx] { err = PushPackageHistory(ctx, pkg_.root()); });
  // Waits until the script has recorded its pids. Cancelling sooner could stop the push before a
  // child exists, and the test would prove nothing. The wait has a limit, so a script that never
  // starts ends in a failed check and not in an endless loop.
  for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(10));
       !exists(pids) && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  cancel();
  // The join must come before the process checks: when the push has returned, its children are
  // expected to be gone already.
  pusher.join();
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::Is(err, base::ErrCanceled())) << err.message();
  auto [ssh, parent] = gittest::readPids(pids);
  // Without real pids the last two checks would say nothing about the processes of this push.
  ASSERT_GT(ssh, 0);
  ASSERT_GT(parent, 0);
  EXPECT_TRUE(base::ProcessGone(ssh));
  EXPECT_TRUE(base::ProcessGone(parent));
}

// The config is read as text, line by line, without Git. The cases fix what counts: spaces around
// the key and the equals sign do not matter, but the value must not be empty. The section line
// must match exactly, so two spaces inside the brackets fail, and a "url" that stands before the
// section is not counted.
TEST(HasPackageRemoteTest, ReadsOnlyTheExactOriginSection) {
  base::ScopedTempDir dir;
  const std::string root = dir.path();
  ASSERT_EQ(::mkdir((root + "/.git").c_str(), 0755), 0);
  struct Case {
    std::string config;
    bool want;
  } cases[] = {
      {"[remote \"origin\"]\n\turl = file:///x\n", true},
      {"[core]\n\tbare = false\n[remote \"origin\"]\n  url=x\n", true},
      {"[remote \"origin\"]\n\turl =\n", false},
      {"[remote  \"origin\"]\n\turl = x\n", false},
      {"[remote \"other\"]\n\turl = x\n", false},
      {"url = x\n[remote \"origin\"]\n\tfetch = y\n", false},
  };
  EXPECT_FALSE(HasPackageRemote(root));  // not a history yet
  // With this file beside ".git" the folder counts as a package history, so from here on the
  // answer depends on the config alone.
  writeFile(root + "/.gitattributes", std::string(kHistoryGitattributes));
  for (const Case& c : cases) {
    writeFile(root + "/.git/config", c.config);
    EXPECT_EQ(HasPackageRemote(root), c.want) << c.config;
  }
}

}  // namespace
}  // namespace tolq
