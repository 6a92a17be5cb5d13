/*
 * Exercises the ordinary write guard against package folders on disk, together with the path and
 * root tests it decides by. The plain tests call the snapshot-path and story-root functions
 * directly, while the fixture's tests reach the guard either straight or by way of Save, Create
 * and Replace. Whether a hold is in force is observed from outside by a probe that does not wait,
 * so a hold left behind by a refused write shows up. The installed recovery is state of the whole
 * process: a test that installs one has to clear it, because others expect a refusal when a
 * transaction is pending.
 */
#include "tolqprotocol/store/writeguard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "base/timescale_testing.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/store/docops.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/store/snapshotpath.h"
#include "tolqprotocol/store/storyroot.h"

namespace tolq {
namespace {

using storetest::SceneDoc;
using storetest::TestID;
using storetest::TestPackage;

// Whether an exclusive hold on the package's story lock could be taken now;
// probes without waiting.
bool StoryLockFree(const std::string& root) {
  // Opens without O_CREAT, so that probing leaves no lock file behind. A failed open counts as
  // free, which fits a package whose lock was never taken.
  int fd = ::open(StoryLockPath(root).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return true;
  // flock ties a lock to the open file description, so this fresh open conflicts with a hold even
  // when the same process has it. A lock won here goes away with the close below.
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

TEST(SnapshotPathTest, WhichPathsBelongToTheStorySnapshot) {
  struct Case {
    std::string path;
    bool want;
  };
  // The ledger is the one file below story/ that is refused by name; the other refusals there are
  // malformed spellings. The NUL case passes its length, 14 (6 for "story/", 3 for a, NUL and b, 5
  // for ".json"), because a plain literal would end at the NUL.
  const std::vector<Case> cases = {
      {"text.fountain", true},
      {"info.json", true},
      {"story/ledger.json", false},
      {"story/scene/scene_1/scene.json", true},
      {"graph/run/run_1.json", true},
      {"assets/visual/character/c/references/r.json", true},
      {"story/", false},
      {"story", false},
      {"graph/", false},
      {"media.json", false},
      {"package-stage.json", false},
      {"editing.json", false},
      {"analysis/scene/s/scene.json", false},
      {"layouts/a.json", false},
      {"feedback/state.json", false},
      {"history/format.json", false},
      {"", false},
      {"/story/a.json", false},
      {"story/./a.json", false},
      {"story//a.json", false},
      {"story/a/../b.json", false},
      {"story/a.json/", false},
      {"story/a\\b.json", false},
      {std::string("story/a\0b.json", 14), false},
      {"stories/a.json", false},
  };
  for (const Case& c : cases) EXPECT_EQ(validStorySnapshotPath(c.path), c.want) << c.path;
}

TEST(StoryRootTest, ResolvesLinksAndRefusesMissingPackages) {
  TestPackage pkg;
  char real[PATH_MAX];
  // The temporary folder may itself lie behind a link, so the expected text is built on its real
  // path and not on root() as spelled.
  ASSERT_NE(::realpath(pkg.root().c_str(), real), nullptr);
  pkg.MakeDir("film");
  ASSERT_EQ(::symlink((std::string(real) + "/film").c_str(), pkg.Path("link").c_str()), 0);
  base::Result<std::string> resolved = resolveStoryPackageRoot(pkg.Path("link"));
  ASSERT_TRUE(resolved.ok()) << resolved.error().message();
  EXPECT_EQ(*resolved, std::string(real) + "/film");

  base::Result<std::string> missing = resolveStoryPackageRoot(pkg.Path("none"));
  ASSERT_FALSE(missing.ok());
  // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
  // system's own wording after it open.
  EXPECT_EQ(missing.error().message().rfind("tolq: resolve story package directory: ", 0), 0u)
      << missing.error().message();

  char cwd[PATH_MAX];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  base::Result<std::string> here = resolveStoryPackageRoot(".");
  ASSERT_TRUE(here.ok());
  ASSERT_NE(::realpath(cwd, real), nullptr);
  EXPECT_EQ(*here, real);
}

TEST(StoryRootTest, AnyEntryInTheTransactionDirectoryIsPending) {
  TestPackage pkg;
  EXPECT_FALSE(storyTransactionsPending(pkg.root()));
  pkg.MakeDir("history/transactions");
  EXPECT_FALSE(storyTransactionsPending(pkg.root()));
  // An empty leftover is enough: the entry counts by being there, not by its content or by being
  // an intent.
  pkg.Write("history/transactions/.tolq-tmp-12", "");
  EXPECT_TRUE(storyTransactionsPending(pkg.root()));

  TestPackage odd;
  // Listing a plain file fails for a reason other than absence, and that is reported as pending
  // instead of as nothing to recover.
  odd.Write("history/transactions", "a file where the directory should be");
  EXPECT_TRUE(storyTransactionsPending(odd.root()));
}

TEST(StoryRootTest, TheRewindRecordLiesInTheGitFolderOfThePackagesOwnWorkingTree) {
  TestPackage elsewhere;
  // Stands for a repository outside the package. The cases capture it by reference, so it has to
  // outlive the loop that runs them.
  elsewhere.MakeDir("repo/.git/worktrees/alt");
  const std::string name(kStoryRewindRecordName);
  struct Case {
    const char* name;
    std::function<void(const TestPackage&)> make;  // the package's .git
    std::string record;                            // relative to the package, or absolute; "" for none
  };
  // The relative case ends its line with CR LF: "gitdir: sub/git\r\n" has to give sub/git, without
  // the CR, joined to the package root. In the last two cases .git exists but leads to no Git
  // folder, which counts the same as no .git.
  const Case cases[] = {
      {"no .git", [](const TestPackage&) {}, ""},
      {"a Git folder", [](const TestPackage& p) { p.MakeDir(".git"); }, ".git/" + name},
      {"a link to a Git folder",
       [&](const TestPackage& p) {
         ASSERT_EQ(::symlink(elsewhere.Path("repo/.git").c_str(), p.Path(".git").c_str()), 0);
       },
       ".git/" + name},
      {"an alternative's .git file",
       [&](const TestPackage& p) { p.Write(".git", "gitdir: " + elsewhere.Path("repo/.git/worktrees/alt") + "\n"); },
       elsewhere.Path("repo/.git/worktrees/alt/" + name)},
      {"a relative gitdir",
       [](const TestPackage& p) {
         p.MakeDir("sub/git");
         p.Write(".git", "gitdir: sub/git\r\n");
       },
       "sub/git/" + name},
      {"a gitdir that names no folder", [](const TestPackage& p) { p.Write(".git", "gitdir: nowhere\n"); }, ""},
      {"a .git file of other words", [](const TestPackage& p) { p.Write(".git", "hello\n"); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPackage pkg;
    c.make(pkg);
    std::optional<std::string> record = storyRewindRecordPath(pkg.root());
    if (c.record.empty()) {
      // The streamed *record is evaluated only when the expectation fails, that is, when there is
      // a value to print.
      EXPECT_FALSE(record.has_value()) << *record;
      EXPECT_FALSE(storyTransactionsPending(pkg.root()));
      continue;
    }
    ASSERT_TRUE(record.has_value());
    // An absolute expectation lies in the other package and is taken as it stands; the rest are
    // joined to this package's root.
    const std::string want = c.record[0] == '/' ? c.record : pkg.Path(c.record);
    EXPECT_EQ(*record, want);
    EXPECT_FALSE(storyTransactionsPending(pkg.root()));
    // The mkdir also proves that the folder of the record exists, since it would fail without its
    // parent.
    ASSERT_EQ(::mkdir(record->c_str(), 0755), 0);  // a record of any form is pending
    EXPECT_TRUE(storyTransactionsPending(pkg.root()));
    ASSERT_EQ(::rmdir(record->c_str()), 0);
  }
  // A record where an earlier release kept it is pending too.
  TestPackage old;
  old.Write(kLegacyStoryRewindRecordPath, "{}");
  EXPECT_TRUE(storyTransactionsPending(old.root()));
}

// Gives each test a fresh package and a context that carries no hold, so a guarded snapshot write
// has to take the lock itself unless the test passes another context.
class WriteGuardTest : public ::testing::Test {
 protected:
  void SetUp() override { storetest::BindTestDocumentTypes(); }
  base::Result<OrdinaryStoryWrite> Begin(std::string_view rel, const base::Context& ctx) {
    return beginOrdinaryStoryWrite(ctx, pkg_.root(), pkg_.Path(rel));
  }
  base::Result<OrdinaryStoryWrite> Begin(std::string_view rel) { return Begin(rel, ctx_); }

  base::Context ctx_ = base::Background();
  TestPackage pkg_;
  const std::string scene_ = TestID("scene_", 1);
  // Built from scene_, so it must stay declared after it: members are initialised in order of
  // declaration.
  const std::string scene_rel_ = "story/scene/" + scene_ + "/scene.json";
};

TEST_F(WriteGuardTest, PathsOutsideTheSnapshotPassWithoutALock) {
  // A ledger that loads would refuse a snapshot write, so the passes below also show that the
  // ledger is not consulted for these paths.
  pkg_.Write("story/ledger.json", "{}");  // whatever the package holds
  for (std::string rel : {"media.json", "package-stage.json", "layouts/draft.json", "analysis/scene/s/scene.json",
                          "feedback/state.json"}) {
    base::Result<OrdinaryStoryWrite> w = Begin(rel);
    ASSERT_TRUE(w.ok()) << rel << ": " << w.error().message();
    EXPECT_EQ(w->lock(), nullptr) << rel;
    EXPECT_EQ(w->context().Value(&ordinaryStoryLockKey), nullptr) << rel;
  }
  EXPECT_FALSE(pkg_.Exists("history")) << "the lock was never taken";
}

// Both refusals have to come before the snapshot test in the guard. That test accepts the visual
// asset path, which would then be written on a package without a ledger, and rejects the ledger's
// path, which would then pass without a lock.
TEST_F(WriteGuardTest, LedgerAndVisualAssetsAreAlwaysRefused) {
  struct Case {
    std::string rel;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"assets/visual/character/c/references/r.json",
       "tolq: document does not conform: visual design assets require a package transaction"},
      {"story/ledger.json", "tolq: document does not conform: the ledger is written only by a package transaction"},
  };
  for (const Case& c : cases) {
    base::Error err = Begin(c.rel).error();
    EXPECT_EQ(err.message(), c.want);
    EXPECT_TRUE(base::Is(err, ErrNotConform()));
  }
  // A relative root and the package's path have no common base to compare from, so the guard fails
  // before it looks at any rule or lock.
  base::Error outside = beginOrdinaryStoryWrite(ctx_, "relative/root", pkg_.Path("story/a.json")).error();
  EXPECT_EQ(outside.message().rfind("tolq: resolve story-data write path: Rel: can't make ", 0), 0u)
      << outside.message();
}

TEST_F(WriteGuardTest, SnapshotWriteHoldsTheStoryLockExclusivelyUntilReleased) {
  {
    base::Result<OrdinaryStoryWrite> w = Begin(scene_rel_);
    ASSERT_TRUE(w.ok()) << w.error().message();
    ASSERT_NE(w->lock(), nullptr);
    EXPECT_FALSE(w->reused());
    EXPECT_EQ(w->lock()->mode(), StoryLockMode::kExclusive);
    // The probe must run while w is alive; the same probe after the block shows that the
    // destructor alone ends the hold.
    EXPECT_FALSE(StoryLockFree(pkg_.root()));

    // A nested guarded write made with the returned context reuses the hold.
    base::Result<OrdinaryStoryWrite> nested = Begin("info.json", w->context());
    ASSERT_TRUE(nested.ok()) << nested.error().message();
    EXPECT_TRUE(nested->reused());
    // Compared before the Release below, which drops nested's pointer to the lock even though it
    // leaves the hold itself in force.
    EXPECT_EQ(nested->lock(), w->lock());
    nested->Release();
    EXPECT_FALSE(StoryLockFree(pkg_.root())) << "a reused hold stays with its owner";
  }
  EXPECT_TRUE(StoryLockFree(pkg_.root()));
}

// Each case gets as far as taking the lock and is refused afterwards, so the final probe checks
// that the error path let go of it.
TEST_F(WriteGuardTest, RefusalsUnderTheLockReleaseIt) {
  struct Case {
    std::string name;
    std::function<void(TestPackage&)> setup;
    std::string want_prefix;
    // Null where only the message is checked and no sentinel is expected.
    const base::Error* sentinel;
  };
  // A folder in the ledger's place makes the read fail for a reason other than absence, so it must
  // not pass for a package without a ledger. The last case relies on no recovery being installed,
  // else the guard would run it instead of refusing.
  const std::vector<Case> cases = {
      {"ledger loads", [](TestPackage& p) { p.Write("story/ledger.json", R"({"anything":1})"); },
       "tolq: document does not conform: v3 story data requires a package transaction", &ErrNotConform()},
      {"ledger does not decode", [](TestPackage& p) { p.Write("story/ledger.json", "{"); },
       "tolq: inspect story ledger before write: tolq: decoding ", nullptr},
      {"ledger cannot be read", [](TestPackage& p) { p.MakeDir("story/ledger.json"); },
       "tolq: inspect story ledger before write: tolq: reading ", nullptr},
      {"interrupted transaction", [](TestPackage& p) { p.Write("history/transactions/.tolq-tmp-7", ""); },
       "tolq: document changed since it was loaded: the package holds an interrupted story transaction", &ErrChanged()},
  };
  for (const Case& c : cases) {
    TestPackage pkg;
    c.setup(pkg);
    base::Error err = beginOrdinaryStoryWrite(ctx_, pkg.root(), pkg.Path(scene_rel_)).error();
    EXPECT_EQ(err.message().rfind(c.want_prefix, 0), 0u) << c.name << ": " << err.message();
    if (c.sentinel != nullptr) {
      EXPECT_TRUE(base::Is(err, *c.sentinel)) << c.name;
    }
    EXPECT_TRUE(StoryLockFree(pkg.root())) << c.name;
  }
}

TEST_F(WriteGuardTest, SaveOfStoryDataOnALedgerPackageNeedsATransaction) {
  pkg_.Write(scene_rel_, R"({"text":"a"})");
  base::Result<Handle<SceneDoc>> h = Load<SceneDoc>(ctx_, pkg_.root(), scene_);
  ASSERT_TRUE(h.ok());
  // The ledger appears between Load and Save, so the refusal shows that the guard looks at the
  // package at the time of the write and not when the handle was loaded.
  pkg_.Write("story/ledger.json", R"({"schemaVersion":"tolq.ledger.v3"})");
  h->Value()->text = "b";
  base::Error err = h->Save(ctx_);
  EXPECT_EQ(err.message(), "tolq: document does not conform: v3 story data requires a package transaction");
  EXPECT_TRUE(base::Is(err, ErrNotConform()));
  // The compact text is still there; a save that went through would have rewritten it indented,
  // with a newline at the end.
  EXPECT_EQ(pkg_.Read(scene_rel_), R"({"text":"a"})");
  SceneDoc other{"c"};
  EXPECT_TRUE(base::Is(Create(ctx_, pkg_.root(), TestID("scene_", 2), &other), ErrNotConform()));
  storetest::VisualReferenceDoc visual{"v"};
  EXPECT_EQ(
      Create(ctx_, pkg_.root(), TestID("character_", 1) + "/" + TestID("visual_reference_", 1), &visual).message(),
      "tolq: document does not conform: visual design assets require a package transaction");
}

TEST_F(WriteGuardTest, ReplaceBelowAnalysisGoesAheadWhileTheStoryLockIsHeld) {
  pkg_.Write("story/ledger.json", R"({"schemaVersion":"tolq.ledger.v3"})");
  // This hold is not put into a context, so the guard could not reuse it: a write that needed the
  // lock would have to wait.
  base::Result<std::unique_ptr<StoryLock>> held = AcquireStoryLock(ctx_, pkg_.root(), StoryLockMode::kExclusive);
  ASSERT_TRUE(held.ok()) << held.error().message();
  // A write that waited for the lock would end with this context instead.
  auto [ctx, cancel] = base::WithTimeout(ctx_, base::ScaledBound(std::chrono::seconds(10)));
  storetest::AnalysisDoc doc{"derived"};
  // An error converts to true when it is set, so ASSERT_FALSE here means that the write succeeded.
  ASSERT_FALSE(Replace(ctx, pkg_.root(), scene_, &doc));
  EXPECT_EQ(pkg_.Read("analysis/scene/" + scene_ + "/scene.json"), "{\n  \"text\": \"derived\"\n}\n");
  cancel();
}

TEST_F(WriteGuardTest, GuardedSaveReusesAnExclusiveHoldCarriedByItsContext) {
  pkg_.Write(scene_rel_, R"({"text":"a"})");
  base::Result<Handle<SceneDoc>> h = Load<SceneDoc>(ctx_, pkg_.root(), scene_);
  ASSERT_TRUE(h.ok());
  base::Result<std::unique_ptr<StoryLock>> taken = AcquireStoryLock(ctx_, pkg_.root(), StoryLockMode::kExclusive);
  ASSERT_TRUE(taken.ok()) << taken.error().message();
  // The context keeps only a weak reference, so this shared pointer has to live past the Save.
  // Were it gone, the guard would find no carried hold and try to take its own.
  std::shared_ptr<StoryLock> held(std::move(*taken));
  auto [deadline, cancel] = base::WithTimeout(ctx_, base::ScaledBound(std::chrono::seconds(10)));
  // Derived from the deadline context, so that a Save which did wait for a second hold would end
  // in a failure and not hang the test.
  base::Context ctx = WithOrdinaryStoryLock(deadline, held);
  h->Value()->text = "b";
  ASSERT_FALSE(h->Save(ctx)) << "a second hold would wait on the first";
  EXPECT_EQ(pkg_.Read(scene_rel_), "{\n  \"text\": \"b\"\n}\n");
  // The guard's write object has ended by now; as it did not own the hold, ending it must leave
  // the lock held.
  EXPECT_TRUE(held->held());
  EXPECT_FALSE(StoryLockFree(pkg_.root()));
  cancel();
}

TEST_F(WriteGuardTest, WithoutRecoveryASavePastAnInterruptedTransactionIsRefused) {
  // Empties the slot shared by the process, so the outcome does not depend on which tests ran
  // before.
  SetOrdinaryWriteRecovery(nullptr);
  pkg_.Write(scene_rel_, R"({"text":"a"})");
  base::Result<Handle<SceneDoc>> h = Load<SceneDoc>(ctx_, pkg_.root(), scene_);
  ASSERT_TRUE(h.ok());
  // Written after Load, so that Save is the step that meets the pending transaction.
  pkg_.Write("history/transactions/change_01ARYZ6S41TSV4RRFFQ69G5FAV.json", "{}");
  h->Value()->text = "b";
  base::Error err = h->Save(ctx_);
  EXPECT_TRUE(base::Is(err, ErrChanged()));
  EXPECT_NE(err.message().find("interrupted story transaction"), std::string::npos) << err.message();
  EXPECT_EQ(pkg_.Read(scene_rel_), R"({"text":"a"})");
}

TEST_F(WriteGuardTest, InstalledRecoveryRunsUnderTheExclusiveHoldBeforeTheLedgerTest) {
  pkg_.Write("history/transactions/change_01ARYZ6S41TSV4RRFFQ69G5FAV.json", "{}");
  int runs = 0;
  // The function captures runs by reference but is stored for the whole process, so it has to be
  // replaced or cleared before this test returns.
  SetOrdinaryWriteRecovery([&](const base::Context&, const std::string& root, StoryLock& lock) {
    ++runs;
    EXPECT_EQ(lock.mode(), StoryLockMode::kExclusive);
    EXPECT_TRUE(lock.held());
    // Clears the pending state as a recovery should. Left in place, the intent would make the
    // later Save run recovery again, and runs would reach 2.
    std::remove((root + "/history/transactions/change_01ARYZ6S41TSV4RRFFQ69G5FAV.json").c_str());
    return base::Error();
  });
  SceneDoc doc{"saved"};
  EXPECT_FALSE(Create(ctx_, pkg_.root(), scene_, &doc));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(pkg_.Read(scene_rel_), "{\n  \"text\": \"saved\"\n}\n");
  // Nothing pending: recovery is not asked again.
  base::Result<Handle<SceneDoc>> h = Load<SceneDoc>(ctx_, pkg_.root(), scene_);
  ASSERT_TRUE(h.ok()) << h.error().message();
  h->Value()->text = "again";
  EXPECT_FALSE(h->Save(ctx_));
  EXPECT_EQ(runs, 1);
  // A recovery failure is the write's failure, and the hold is released.
  pkg_.Write("history/transactions/change_01ARYZ6S41TSV4RRFFQ69G5FAV.json", "{}");
  const base::Error refused = base::Error::New("recovery refused");
  SetOrdinaryWriteRecovery([&](const base::Context&, const std::string&, StoryLock&) { return refused; });
  h->Value()->text = "third";
  // SameAs checks that recovery's error comes back as it is, where a wrapped one would only
  // satisfy base::Is.
  EXPECT_TRUE(h->Save(ctx_).SameAs(refused));
  EXPECT_EQ(pkg_.Read(scene_rel_), "{\n  \"text\": \"again\"\n}\n");
  EXPECT_TRUE(StoryLockFree(pkg_.root()));
  // Leaves the slot empty for tests that expect a refusal, and drops the function that refers to
  // this test's locals.
  SetOrdinaryWriteRecovery(nullptr);
}

}  // namespace
}  // namespace tolq
