/*
 * Exercises the package history against real Git repositories in temporary folders. An init makes
 * or adopts a repository, a checkpoint commits the package and ties the commit to the ledger's
 * last change by trailers in its message, and a listing or restore preview reads that tie back.
 * Results are checked largely with separate plain Git commands, so that the library is not its own
 * witness. Tests of refusals compare the package before and after the call. A checkpoint needs an
 * earlier init, and an init needs a package with committed data.
 */
#include "tolqprotocol/portability/package_history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <future>

#include "base/fault_fs_testing.h"
#include "base/fileio.h"
#include "base/format.h"
#include "base/held_lock_testing.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "base/utf8.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/git/git_testing.h"
#include "tolqprotocol/history/story_data_conflict.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/lock/write_give_up.h"
#include "tolqprotocol/portability/portability_testing.h"
#include "tolqprotocol/transaction/activity.h"
#include "tolqprotocol/transaction/commit.h"
#include "tolqprotocol/transaction/transaction_testing.h"

namespace tolq {
namespace {

using gittest::exists;
using gittest::plainGit;
using gittest::ScopedEnv;
using gittest::writeFile;
using txntest::ChangeID;

// Every test here starts from an imported package that has no repository yet; a test that needs a
// history calls Init itself.
class PackageHistoryTest : public porttest::GitHomeTest {
 protected:
  void SetUp() override {
    // The base goes first: it points HOME and TMPDIR at the test's own folder, and Import has to
    // run under them.
    porttest::GitHomeTest::SetUp();
    pkg_.Import();
  }
  // A failed init is recorded as a non-fatal failure, since ASSERT cannot be used in a function
  // that returns a value; the test then goes on with an empty checkpoint.
  PackageCheckpoint Init(const std::string& actor = "ana") {
    base::Result<PackageCheckpoint> c = InitPackageHistory(base::Background(), pkg_.root(), actor);
    EXPECT_TRUE(c.ok()) << c.error().message();
    return c.ok() ? *c : PackageCheckpoint{};
  }
  // rev-parse ends its output with a newline, which has to go before the id can equal a
  // checkpoint's commit.
  std::string Head() { return std::string(base::TrimWhiteSpace(plainGit(pkg_.root(), {"rev-parse", "HEAD"}))); }
  txntest::Package pkg_;
};

TEST_F(PackageHistoryTest, InitWritesTheFormatFilesThatGitFollows) {
  const PackageCheckpoint c = Init();
  EXPECT_EQ(c.message, "Initialise history");
  EXPECT_EQ(*base::ReadFile(pkg_.Path(".gitignore")), kHistoryGitignore);
  // The line above compares the file with the same constant it was written from, so it holds
  // whatever the text is. The length makes an edit that changes the text's size fail until it is
  // made here too.
  EXPECT_EQ(kHistoryGitignore.size(), 310u);
  EXPECT_EQ(*base::ReadFile(pkg_.Path(".gitattributes")), kHistoryGitattributes);
  EXPECT_EQ(kHistoryGitattributes.size(), 441u);
  struct stat st;
  ASSERT_EQ(::stat(pkg_.Path(".gitattributes").c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_TRUE(IsPackageHistory(pkg_.root()));

  // check-attr goes by the path alone, so none of these files has to exist. assets/c.jpeg gets the
  // filter and assets/a.json does not, so being under assets is not enough: the ending counts.
  const std::string attrs = plainGit(
      pkg_.root(), {"check-attr", "filter", "--", "assets/character/x/audio/a.wav", "assets/a/b.png", "assets/c.jpeg",
                    "history/blobs/sha256/ab", "history/packs/p", "story/story.json", "assets/a.json"});
  EXPECT_EQ(attrs,
            "assets/character/x/audio/a.wav: filter: lfs\nassets/a/b.png: filter: lfs\nassets/c.jpeg: filter: lfs\n"
            "history/blobs/sha256/ab: filter: lfs\nhistory/packs/p: filter: lfs\nstory/story.json: filter: "
            "unspecified\nassets/a.json: filter: unspecified\n");
  std::string ignored;
  // Without --no-index Git leaves out paths it already tracks, and a pattern that wrongly caught
  // text.fountain would go unseen. Only ignored paths are printed, in the order asked: here the
  // first six of the ten.
  gittest::tryPlainGit(pkg_.root(),
                       {"check-ignore", "--no-index", "editing.json", "layouts/x.json", "feedback/state.json",
                        "history/story-transaction.lock", "history/transactions/change_1.json", "story/.DS_Store",
                        "text.fountain", "story/story.json", "history/format.json", "analysis/scene/a.json"},
                       &ignored);
  EXPECT_EQ(ignored,
            "editing.json\nlayouts/x.json\nfeedback/state.json\nhistory/story-transaction.lock\n"
            "history/transactions/change_1.json\nstory/.DS_Store\n");
  // The lock file exists (the checkpoint took the lock) and stays untracked.
  const std::string tracked = plainGit(pkg_.root(), {"ls-files"});
  EXPECT_EQ(tracked.find("story-transaction.lock"), std::string::npos) << tracked;
  EXPECT_NE(tracked.find("text.fountain"), std::string::npos) << tracked;
}

TEST_F(PackageHistoryTest, CheckpointMessageTrailersAndListedFields) {
  Init();
  // Gives the checkpoint something to commit; with the package unchanged since Init it would
  // return the old one with created false.
  pkg_.Write("analysis/scene/note.json", "{}\n");
  base::Result<CheckpointResult> c =
      CheckpointPackage(base::Background(), pkg_.root(), "Draft two\nsecond line\n\nbody", "bea");
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_TRUE(c->created);
  const Ledger ledger = pkg_.ReadLedger();
  const LedgerChange& head = ledger.changes.back();
  // The trailers form a paragraph of their own after the body. The text ends in two newlines, one
  // closing the message and one that log adds after the entry.
  EXPECT_EQ(
      plainGit(pkg_.root(), {"log", "-1", "--format=%B"}),
      base::Sprintf("Draft two\nsecond line\n\nbody\n\nTOLQ-Change: %s\nTOLQ-Change-Seq: %d\n\n", head.id, head.seq));
  EXPECT_EQ(c->checkpoint.commit, Head());
  // The listed message is the first paragraph only, its line break turned into a space; the body
  // and the trailers stay out of it.
  EXPECT_EQ(c->checkpoint.message, "Draft two second line");
  EXPECT_EQ(c->checkpoint.actor, "bea");
  EXPECT_EQ(c->checkpoint.change_id, head.id);
  EXPECT_EQ(c->checkpoint.change_seq, head.seq);
  EXPECT_TRUE(c->checkpoint.restorable);
  EXPECT_EQ(c->checkpoint.at, base::TrimWhiteSpace(plainGit(pkg_.root(), {"log", "-1", "--format=%aI"})));
  // The committer name is fixed, whoever the actor is, and both the committer's and the author's
  // email are empty.
  EXPECT_EQ(plainGit(pkg_.root(), {"log", "-1", "--format=%cn|%ce|%ae"}), "tolq||\n");
  base::Result<std::string> json = jsonx::Marshal(c->checkpoint);
  ASSERT_TRUE(json.ok());
  // Compared as a whole string, so the key names, their order and the absence of further keys are
  // all held fast.
  EXPECT_EQ(*json, base::Sprintf("{\"commit\":\"%s\",\"message\":\"Draft two second line\",\"at\":\"%s\",\"actor\":"
                                 "\"bea\",\"changeId\":\"%s\",\"changeSeq\":%d,\"restorable\":true}",
                                 c->checkpoint.commit, c->checkpoint.at, head.id, head.seq));

  // Nothing more to record: HEAD's checkpoint, not created; blank text.
  base::Result<CheckpointResult> again = CheckpointPackage(base::Background(), pkg_.root(), "  ", "bea");
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_FALSE(again->created);
  EXPECT_EQ(again->checkpoint, c->checkpoint);

  pkg_.Write("analysis/scene/other.json", "{}\n");
  // Blank text is accepted when there is something to commit, and the message then falls back to a
  // default.
  again = CheckpointPackage(base::Background(), pkg_.root(), "", "bea");
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(again->checkpoint.message, "Checkpoint");

  // Offset and limit count from the newest commit. Three exist by now, so (0, 1) gives the latest
  // and (1, 10) skips it and gives the other two, a limit beyond the end being no error.
  base::Result<std::vector<PackageCheckpoint>> list = ListPackageCheckpoints(base::Background(), pkg_.root(), 0, 1);
  ASSERT_TRUE(list.ok()) << list.error().message();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front(), again->checkpoint);
  list = ListPackageCheckpoints(base::Background(), pkg_.root(), 1, 10);
  ASSERT_TRUE(list.ok()) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], c->checkpoint);
  EXPECT_EQ((*list)[1].message, "Initialise history");
}

// Commits made with plain Git, whose trailers are missing or do not match the ledger. They are
// still listed, but not as restorable, and a restore preview of them is refused.
TEST_F(PackageHistoryTest, CommitsThatAreNotRestorable) {
  Init();
  // Read once for all the cases: the commits below go through Git alone, so the ledger's last
  // change stays the same.
  const Ledger ledger = pkg_.ReadLedger();
  const LedgerChange& head = ledger.changes.back();
  struct Case {
    const char* name;
    std::string message;
    // The id and number the listing must report for the message. They are what the trailers say,
    // even if the ledger disagrees: head.seq + 1 comes back as it was written. A number given
    // twice counts as none, so it is 0, though both trailers agree and the id is kept.
    std::string change_id;
    int64_t seq;
  } cases[] = {
      {"by hand", "by hand", "", 0},
      {"left the ledger", "gone\n\nTOLQ-Change: " + ChangeID(77) + "\nTOLQ-Change-Seq: 1\n", ChangeID(77), 1},
      {"other seq", base::Sprintf("other\n\nTOLQ-Change: %s\nTOLQ-Change-Seq: %d\n", head.id, head.seq + 1), head.id,
       head.seq + 1},
      {"two seqs",
       base::Sprintf("two\n\nTOLQ-Change: %s\nTOLQ-Change-Seq: %d\nTOLQ-Change-Seq: %d\n", head.id, head.seq, head.seq),
       head.id, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // No file changes between the cases, so Git would refuse the commit without --allow-empty.
    // Each commit becomes HEAD, which is the one that offset 0 and limit 1 return.
    plainGit(pkg_.root(), {"commit", "--quiet", "--allow-empty", "-m", k.message});
    base::Result<std::vector<PackageCheckpoint>> list = ListPackageCheckpoints(base::Background(), pkg_.root(), 0, 1);
    ASSERT_TRUE(list.ok()) << list.error().message();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().change_id, k.change_id);
    EXPECT_EQ(list->front().change_seq, k.seq);
    EXPECT_FALSE(list->front().restorable);
    base::Result<StoryRestorePreview> p = PreviewCheckpointRestore(base::Background(), pkg_.root(), "HEAD");
    ASSERT_FALSE(p.ok());
    EXPECT_TRUE(base::Is(p.error(), ErrCheckpointNotPinned()));
    EXPECT_EQ(p.error().message(),
              "tolq: checkpoint is not pinned to a change in the current ledger: " + list->front().commit);
  }
  // Names that lead to no commit give the same kind of error, quoting the name. "--all" is an
  // option to many Git commands, so it also shows that the name is taken as a revision and not as
  // an option.
  for (const std::string& bad : {std::string(), std::string("no-such-rev"), std::string("--all")}) {
    base::Result<StoryRestorePreview> p = PreviewCheckpointRestore(base::Background(), pkg_.root(), bad);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().message(), base::Sprintf("tolq: checkpoint is not pinned to a change in the current "
                                                 "ledger: no commit %q in the package history",
                                                 bad));
  }
}

TEST_F(PackageHistoryTest, APinnedCheckpointPreviewsItsRestore) {
  const PackageCheckpoint first = Init();
  // Starts from the whole story and alters one scene, so that the preview below must find exactly
  // one difference.
  std::map<std::string, std::string> edited = txntest::StoryFiles();
  edited[txntest::ScenePath()] = "{}\n";
  ASSERT_TRUE(commitExistingStoryDataWithPreparedActionAtBase(base::Background(), pkg_.root(), edited, {}, std::nullopt,
                                                              0, {}, txntest::Template(2, "authoredEdit"), nullptr)
                  .ok());
  // The first checkpoint is no longer the ledger's last change, yet it can be restored, since its
  // change is still in the ledger.
  base::Result<StoryRestorePreview> p = PreviewCheckpointRestore(base::Background(), pkg_.root(), first.commit);
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(p->TargetChangeSeq(), first.change_seq);
  ASSERT_EQ(p->Differences().size(), 1u);
  EXPECT_EQ(p->Differences()[0].path, txntest::ScenePath());
}

TEST_F(PackageHistoryTest, StatesRefusedAndAdopted) {
  base::Result<CheckpointResult> c = CheckpointPackage(base::Background(), pkg_.root(), "", "ana");
  ASSERT_FALSE(c.ok());
  EXPECT_TRUE(base::Is(c.error(), ErrHistoryNotInitialised()));
  // The package has no history here either, but the error is about the offset: the arguments are
  // checked before the state of the package.
  base::Result<std::vector<PackageCheckpoint>> list = ListPackageCheckpoints(base::Background(), pkg_.root(), -1, 1);
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().message(),
            "tolq: document does not conform: checkpoint offset must be zero or more and limit one or more");

  // A foreign repository with an earlier commit of a file the format does
  // not track.
  plainGit(pkg_.root(), {"init", "--quiet"});
  pkg_.Write("notes.txt", "mine\n");
  plainGit(pkg_.root(), {"add", "notes.txt", "text.fountain"});
  plainGit(pkg_.root(), {"commit", "--quiet", "-m", "earlier"});
  EXPECT_FALSE(IsPackageHistory(pkg_.root()));
  // A checkpoint does not adopt a repository by itself; only the init below does, and it keeps the
  // earlier commit as the parent.
  c = CheckpointPackage(base::Background(), pkg_.root(), "", "ana");
  ASSERT_FALSE(c.ok());
  EXPECT_TRUE(base::Is(c.error(), ErrForeignRepository()));
  const PackageCheckpoint adopted = Init();
  EXPECT_EQ(adopted.message, "Start TOLQ history");
  EXPECT_EQ(plainGit(pkg_.root(), {"log", "--format=%s"}), "Start TOLQ history\nearlier\n");
  // Adoption takes the file out of the index but leaves it in the folder, so the user loses
  // nothing from disk.
  EXPECT_EQ(plainGit(pkg_.root(), {"ls-files", "notes.txt"}), "");
  EXPECT_TRUE(exists(pkg_.Path("notes.txt")));

  // An up-to-date history: the latest checkpoint, nothing committed.
  EXPECT_EQ(Init(), adopted);
  // One byte off (the final newline): rewritten and committed.
  std::string ignore(kHistoryGitignore);
  ignore.pop_back();
  writeFile(pkg_.Path(".gitignore"), ignore);
  // Committed, so that the folder and HEAD agree on the wrong text; the init has to compare with
  // its own constant to notice.
  plainGit(pkg_.root(), {"commit", "--quiet", "-m", "by hand", ".gitignore"});
  const PackageCheckpoint updated = Init();
  EXPECT_EQ(updated.message, "Update history format files");
  EXPECT_EQ(*base::ReadFile(pkg_.Path(".gitignore")), kHistoryGitignore);

  // A marker on the second line only is no marker.
  writeFile(pkg_.Path(".gitattributes"), "x\n" + std::string(kHistoryGitattributes));
  EXPECT_FALSE(IsPackageHistory(pkg_.root()));
  // Text after the marker on the first line does not matter: the file is matched by how it begins.
  writeFile(pkg_.Path(".gitattributes"), "# TOLQ package historyX\n");
  EXPECT_TRUE(IsPackageHistory(pkg_.root()));
}

TEST_F(PackageHistoryTest, ABlankActorStopsInitWhichTheNextCallCompletes) {
  // The actor is looked at only when the checkpoint is made, after the repository, format files
  // and LFS filter are in place. The checks below show those steps done and no commit yet.
  base::Result<PackageCheckpoint> c = InitPackageHistory(base::Background(), pkg_.root(), " \t");
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(), "tolq: document does not conform: a checkpoint needs an actor");
  EXPECT_TRUE(IsPackageHistory(pkg_.root()));
  EXPECT_NE(plainGit(pkg_.root(), {"config", "--local", "filter.lfs.process"}), "");
  // HEAD names no commit yet, so rev-parse is expected to fail.
  EXPECT_FALSE(gittest::tryPlainGit(pkg_.root(), {"rev-parse", "--verify", "--quiet", "HEAD"}));
  const PackageCheckpoint done = Init();
  EXPECT_EQ(done.message, "Initialise history");
  EXPECT_TRUE(done.restorable);
}

// The user's own repository: an ignore file of theirs (and an attributes
// file, unless bare), a file the format does not track, everything
// committed.
void MakeUsersRepository(const txntest::Package& pkg, bool bare = false) {
  plainGit(pkg.root(), {"init", "--quiet"});
  pkg.Write(".gitignore", "*.bak\n");
  if (!bare) pkg.Write(".gitattributes", "*.wav binary\n");
  pkg.Write("notes.txt", "mine\n");
  // Takes in the imported story along with notes.txt, so an adoption finds an index holding both
  // files it tracks and one it does not.
  plainGit(pkg.root(), {"add", "--all", "."});
  plainGit(pkg.root(), {"commit", "--quiet", "-m", "mine"});
}

// The states an init can find, those an earlier init left when it stopped
// before its commit among them, and what the next init makes of each: it
// commits the text its start would have, or (a finished history) returns
// the latest checkpoint; the index then stages nothing.
TEST_F(PackageHistoryTest, AnInitTakesUpWhereAStoppedOneLeftOff) {
  // An ASSERT in a lambda leaves only the lambda. A failure here is recorded, but the case it
  // belongs to still runs on.
  auto formatFiles = [](const txntest::Package& pkg) {
    base::Result<bool> wrote = writeHistoryFormatFiles(base::Background(), pkg.root());
    ASSERT_TRUE(wrote.ok()) << wrote.error().message();
  };
  struct Case {
    const char* name;
    std::function<void(const txntest::Package&)> make;
    const char* log;  // the subjects afterwards, newest first
  } cases[] = {
      {"a fresh package stopped before its commit",
       [&](const txntest::Package& pkg) {
         plainGit(pkg.root(), {"init", "--quiet"});
         formatFiles(pkg);
       },
       "Initialise history\n"},
      {"the user's repository", [](const txntest::Package& pkg) { MakeUsersRepository(pkg); },
       "Start TOLQ history\nmine\n"},
      {"the user's repository without attributes stopped after the format files",
       [&](const txntest::Package& pkg) {
         MakeUsersRepository(pkg, /*bare=*/true);
         formatFiles(pkg);
       },
       "Start TOLQ history\nmine\n"},
      {"the user's repository stopped with its index emptied",
       [&](const txntest::Package& pkg) {
         MakeUsersRepository(pkg);
         formatFiles(pkg);
         plainGit(pkg.root(), {"rm", "-r", "--cached", "--quiet", "."});
       },
       "Start TOLQ history\nmine\n"},
      {"a finished history",
       [](const txntest::Package& pkg) { ASSERT_TRUE(InitPackageHistory(base::Background(), pkg.root(), "ana").ok()); },
       "Initialise history\n"},
  };
  for (const Case& c : cases) {
    // Each case has its own package, since the fixture's would carry the repository of one case
    // into the next.
    txntest::Package pkg;
    pkg.Import();
    c.make(pkg);
    base::Result<PackageCheckpoint> made = InitPackageHistory(base::Background(), pkg.root(), "ana");
    ASSERT_TRUE(made.ok()) << c.name << ": " << made.error().message();
    // The subjects show both which message was chosen and that exactly one commit was added, or
    // none for the finished history.
    EXPECT_EQ(plainGit(pkg.root(), {"log", "--format=%s"}), c.log) << c.name;
    EXPECT_EQ(made->commit, base::TrimWhiteSpace(plainGit(pkg.root(), {"rev-parse", "HEAD"}))) << c.name;
    EXPECT_EQ(made->change_id, pkg.ReadLedger().changes.back().id) << c.name;
    EXPECT_EQ(plainGit(pkg.root(), {"diff", "--cached", "--name-status"}), "") << c.name;
    // notes.txt is no longer tracked in the adopted repositories, so an empty status also means
    // that the new ignore file covers it.
    EXPECT_EQ(plainGit(pkg.root(), {"status", "--porcelain"}), "") << c.name;
    EXPECT_EQ(*base::ReadFile(pkg.Path(".gitignore")), kHistoryGitignore) << c.name;
    EXPECT_NE(plainGit(pkg.root(), {"ls-files", "text.fountain"}), "") << c.name;
  }
}

// What a package holds that an init may change: its format files, whether
// it has a repository, and the repository's configuration, index and HEAD.
std::string InitsReach(const txntest::Package& pkg) {
  std::string seen = pkg.Read(".gitignore").value_or("<none>") + "|" + pkg.Read(".gitattributes").value_or("<none>");
  if (!exists(pkg.Path(".git"))) return seen + "|no repository";
  std::string head;
  // Before the first commit this fails and leaves head empty, which is a state to compare like any
  // other.
  gittest::tryPlainGit(pkg.root(), {"rev-parse", "--verify", "--quiet", "HEAD"}, &head);
  // --stage adds the mode and blob id of each entry, so staging new content under an old name
  // shows as well.
  return seen + "|" + pkg.Read(".git/config").value_or("") + "|" + plainGit(pkg.root(), {"ls-files", "--stage"}) + "|" +
         head;
}

// An init whose client went before its first change changes nothing,
// whichever state it found; one whose client is still there when that
// change begins runs whole, the give-up no longer counting.
TEST_F(PackageHistoryTest, AnInitGivenUpBeforeItsFirstChangeChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(const txntest::Package&)> make;
  } cases[] = {
      {"a fresh package", [](const txntest::Package&) {}},
      {"the user's repository", [](const txntest::Package& pkg) { MakeUsersRepository(pkg); }},
      {
          "the user's repository stopped with its index emptied",
          [](const txntest::Package& pkg) {
            MakeUsersRepository(pkg);
            ASSERT_TRUE(writeHistoryFormatFiles(base::Background(), pkg.root()).ok());
            plainGit(pkg.root(), {"rm", "-r", "--cached", "--quiet", "."});
          },
      },
      {"a history whose format file is out of date",
       [](const txntest::Package& pkg) {
         ASSERT_TRUE(InitPackageHistory(base::Background(), pkg.root(), "ana").ok());
         pkg.Write(".gitignore", "/*\n");
       }},
  };
  for (const Case& c : cases) {
    txntest::Package pkg;
    pkg.Import();
    c.make(pkg);
    const std::string before = InitsReach(pkg);
    auto [gone, hang_up] = base::WithCancel(base::Background());
    // Cancelled before the call, so the client is gone by the time the init reaches its first
    // change. The context passed in is not itself cancelled; only the give-up attached to it is.
    hang_up();
    base::Result<PackageCheckpoint> refused =
        InitPackageHistory(WithWriteGivenUpBy(base::Background(), gone), pkg.root(), "ana");
    ASSERT_FALSE(refused.ok()) << c.name;
    EXPECT_TRUE(refused.error().SameAs(base::ErrCanceled())) << c.name << ": " << refused.error().message();
    EXPECT_EQ(InitsReach(pkg), before) << c.name;

    // Runs on the same package as the refused call, which shows too that the refusal left nothing
    // in the way of a later init.
    auto [client, stop] = base::WithCancel(base::Background());
    const base::Context write = WithWriteGivenUpBy(base::Background(), client);
    base::Result<PackageCheckpoint> made = InitPackageHistory(write, pkg.root(), "ana");
    ASSERT_TRUE(made.ok()) << c.name << ": " << made.error().message();
    EXPECT_FALSE(WriteGiveUp(write).has_value()) << c.name;
    EXPECT_EQ(plainGit(pkg.root(), {"diff", "--cached", "--name-status"}), "") << c.name;
    // Called only after the init has returned, so the client was there throughout.
    stop();
  }
}

// The user's repository adopted while another process holds the package's
// exclusive story lock (an undo by Git under way, say): the adoption waits
// for the lock before its first change, the package as it was, and runs
// whole once the lock is let go.
TEST_F(PackageHistoryTest, AnAdoptionWaitsForTheStoryLockBeforeItsFirstChange) {
  MakeUsersRepository(pkg_);
  const std::string before = InitsReach(pkg_);
  base::FaultInjectingFileSystem fs;  // passes every call through; counts them
  base::ScopedFileSystemForTesting use(fs);
  // The order of these locals matters. The destructor of a std::async future blocks until its task
  // ends, and locals go in reverse order: when an ASSERT leaves early, the lock is let go first,
  // then the adoption is joined, and only then does the file system it uses go away.
  std::future<base::Result<PackageCheckpoint>> adopted;  // joined after the lock is let go
  base::HeldLock other(StoryLockPath(pkg_.root()), base::ScaledBound(std::chrono::seconds(60)));
  ASSERT_TRUE(other.held());
  adopted = std::async(std::launch::async, [&] { return InitPackageHistory(base::Background(), pkg_.root(), "ana"); });
  // A second try of the lock: it waits.
  auto done = [&] { return adopted.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  // Ends at the second flock call, when the adoption finishes without waiting, or at the time
  // limit; the checks after it tell which it was.
  for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(20));
       fs.Calls(base::FsOp::kFlock) < 2 && !done() && std::chrono::steady_clock::now() < end;) {
    base::Background().WaitFor(std::chrono::milliseconds(2));
  }
  EXPECT_GE(fs.Calls(base::FsOp::kFlock), 2);
  EXPECT_FALSE(done()) << "the adoption did not wait for the lock";
  EXPECT_EQ(InitsReach(pkg_), before);
  EXPECT_FALSE(exists(pkg_.Path(".git/index.lock")));
  // Has to come before get(), which would otherwise block on an adoption that is itself waiting
  // for this lock.
  other.Release();
  base::Result<PackageCheckpoint> made = adopted.get();
  ASSERT_TRUE(made.ok()) << made.error().message();
  EXPECT_EQ(made->message, "Start TOLQ history");
  EXPECT_EQ(plainGit(pkg_.root(), {"status", "--porcelain"}), "");
  EXPECT_EQ(plainGit(pkg_.root(), {"ls-files", "notes.txt"}), "");
}

// A story changed outside the library since its ledger's last change: an
// init refuses it before its first change, whichever state it finds (no
// repository, or the user's own, whose index an adoption empties), and the
// package, its repository, index and format files are as they were.
TEST_F(PackageHistoryTest, AnInitRefusedOverItsStoryChangesNothing) {
  for (bool users : {false, true}) {
    SCOPED_TRACE(users ? "the user's repository" : "no repository");
    txntest::Package pkg;
    pkg.Import(1);
    if (users) MakeUsersRepository(pkg);
    // Written after the user's commit and behind the ledger's back, so the story on disk no longer
    // matches the last change. The state to compare is taken after this edit, not before.
    pkg.Write(txntest::ScenePath(), "{}\n");
    const std::string before = InitsReach(pkg);
    base::Result<PackageCheckpoint> made = InitPackageHistory(base::Background(), pkg.root(), "ana");
    ASSERT_FALSE(made.ok());
    EXPECT_TRUE(base::Is(made.error(), ErrStoryDataDiffers())) << made.error().message();
    EXPECT_EQ(InitsReach(pkg), before);
  }
}

TEST_F(PackageHistoryTest, APackageWithoutCommittedDataIsRefused) {
  txntest::Package empty;
  base::Result<PackageCheckpoint> c = InitPackageHistory(base::Background(), empty.root(), "ana");
  ASSERT_FALSE(c.ok());
  EXPECT_TRUE(base::Is(c.error(), ErrNoCommittedActivity()));
  // The refusal comes before a repository is made.
  EXPECT_FALSE(exists(empty.Path(".git")));
  // An edit outside the library is refused before any Git command.
  Init();
  pkg_.Write(txntest::ScenePath(), "{}\n");
  const std::string head = Head();
  base::Result<CheckpointResult> r = CheckpointPackage(base::Background(), pkg_.root(), "", "ana");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("story data differs from committed snapshot"), std::string::npos);
  // The refused checkpoint has neither staged the edited scene nor moved HEAD.
  EXPECT_EQ(plainGit(pkg_.root(), {"diff", "--cached", "--name-only"}), "");
  EXPECT_EQ(Head(), head);
}

// Whatever the user's global configuration, the repository's hooks and the
// environment say, a checkpoint commits unsigned, runs no hook and stays in
// the package.
TEST_F(PackageHistoryTest, ACheckpointIgnoresSigningHooksAndGitEnvironment) {
  Init();
  const std::string dir = home();
  // Each script leaves the file "ran" and then fails, so a run is noticed even if its failure is
  // passed over.
  writeFile(dir + "/fail.sh", "#!/bin/sh\ntouch '" + dir + "/ran'\nexit 1\n", 0755);
  writeFile(dir + "/.gitconfig", "[commit]\n\tgpgsign = true\n[gpg]\n\tprogram = " + dir + "/fail.sh\n[core]\n\t" +
                                     "hooksPath = " + dir + "/hooks\n");
  ASSERT_EQ(::mkdir((dir + "/hooks").c_str(), 0755), 0);
  // Git takes its hooks from core.hooksPath when that is set and from .git/hooks when it is not. A
  // hook in both places catches a run whether or not the global configuration is read.
  writeFile(dir + "/hooks/pre-commit", "#!/bin/sh\ntouch '" + dir + "/ran'\nexit 1\n", 0755);
  writeFile(pkg_.Path(".git/hooks/pre-commit"), "#!/bin/sh\ntouch '" + dir + "/ran'\nexit 1\n", 0755);
  base::ScopedTempDir elsewhere;
  plainGit(elsewhere.path(), {"init", "--quiet"});
  // Git prefers these two variables to the folder it is run in. If they reached the commit, it
  // would go to the other repository, which the last check finds still without one.
  ScopedEnv git_dir("GIT_DIR", elsewhere.path() + "/.git");
  ScopedEnv work_tree("GIT_WORK_TREE", elsewhere.path());
  pkg_.Write("analysis/scene/note.json", "{}\n");
  // A file-system monitor named by the repository itself never runs.
  writeFile(dir + "/monitor.sh", "#!/bin/sh\ntouch '" + dir + "/ran'\nexit 1\n", 0755);
  plainGit(pkg_.root(), {"config", "core.fsmonitor", dir + "/monitor.sh"});
  base::Result<CheckpointResult> c = CheckpointPackage(base::Background(), pkg_.root(), "signed?", "ana");
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_TRUE(c->created);
  EXPECT_FALSE(exists(dir + "/ran"));
  EXPECT_EQ(plainGit(pkg_.root(), {"log", "-1", "--format=%G?"}), "N\n");  // unsigned
  EXPECT_FALSE(gittest::tryPlainGit(elsewhere.path(), {"rev-parse", "--verify", "--quiet", "HEAD"}));
}

}  // namespace
}  // namespace tolq
