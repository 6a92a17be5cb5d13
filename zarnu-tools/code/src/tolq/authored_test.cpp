/*
 * Checks the version test and the authored edit against real packages on disk, with lost commit
 * races made on purpose. The fixture imports a two-scene package, whose import is the first ledger
 * change, and racing builds a mutation that lets a rival commit between our staging and our
 * commit. The number of ledger changes afterwards then tells which commits landed. Packages
 * without a version-3 ledger come from the plainer tolqtest fixture.
 */
#include "zarnu-tools/code/src/tolq/authored.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/held_lock_testing.h"
#include "base/process_testing.h"
#include "base/timescale_testing.h"
#include "base/ulid.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/draft/draft_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/lock/storylock.h"
#include "zarnu-tools/code/src/tolq/adapter_testing.h"
#include "zarnu-tools/code/src/tolq/package.h"

namespace tools::tolqpkg {
namespace {

base::Context ctx() { return base::Background(); }

// Another writer committing its own edit of the title.
void commitRival(const drafttest::TwoScenePackage& pkg, int n) {
  // The rival uses the draft directly rather than commitAuthored, so its change carries its own
  // actor and the tests can tell the two writers apart in the ledger.
  auto draft = tolq::BeginStoryDataDraft(ctx(), pkg.root());
  ASSERT_TRUE(draft.ok());
  tolq::Info info = pkg.info();
  info.title = base::Sprintf("Rival %d", n);
  // An Error is true when it holds a failure, so ASSERT_FALSE here means that staging succeeded.
  ASSERT_FALSE(tolq::StageStoryDocument(ctx(), draft->get(), "", info));
  tolq::LedgerChange change;
  change.id = *base::GenerateEntityID("change_");
  change.at = "2026-02-01T00:00:00Z";
  change.kind = "authoredEdit";
  change.actor = "rival";
  ASSERT_TRUE((*draft)->Commit(ctx(), change).ok());
}

class AuthoredTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pkg_.import().ok()) << pkg_.import().error().message(); }
  // A mutation that stages the title and, on its first `races` runs, lets
  // a rival commit first.
  DraftMutation racing(int races, int* runs) {
    // The lambda keeps the runs pointer and the fixture, so both must outlive the mutation. The
    // counter goes up first, which makes the first run number 1.
    return [this, races, runs](tolq::StoryDataDraft* d) -> base::Error {
      ++*runs;
      tolq::Info info = pkg_.info();
      info.title = "Ours";
      if (base::Error err = tolq::StageStoryDocument(ctx(), d, "", info)) return err;
      // Committing here, after our draft was begun and staged but before commitAuthored commits
      // it, makes our draft stale. With races at 4, runs 1 to 4 lose and run 5 meets no rival.
      if (*runs <= races) commitRival(pkg_, *runs);
      return base::Error();
    };
  }
  drafttest::TwoScenePackage pkg_;
};

// The ledger away while another process holds the package's story lock
// (an undo by Git putting it back): the version is read once that writer
// is done, never taken for a package without a ledger.
TEST_F(AuthoredTest, TheLedgerIsReadOnceTheWriterHoldingTheStoryLockIsDone) {
  const std::string ledger = pkg_.root() + "/story/ledger.json";
  const std::string lock = tolq::StoryLockPath(pkg_.root());
  ASSERT_EQ(::rename(ledger.c_str(), (ledger + ".away").c_str()), 0);
  base::HeldLock writer(lock, base::ScaledBound(std::chrono::seconds(60)));
  ASSERT_TRUE(writer.held());
  std::future<base::Result<bool>> v3 = std::async(std::launch::async, [&] { return StoryIsV3(ctx(), pkg_.root()); });
  const auto until = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(30));
  // Waits until this process has the lock file open, which shows that the reader has reached the
  // lock. It also stops when the read returns early or the time bound passes, so a failure cannot
  // hang the test.
  while (base::DescriptorsOpenOn(::getpid(), lock) == 0 &&
         v3.wait_for(std::chrono::milliseconds(5)) == std::future_status::timeout &&
         std::chrono::steady_clock::now() < until) {
  }
  ASSERT_EQ(v3.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the read did not wait";
  // The ledger must be back before the lock is released; in the other order the reader could look
  // again, still find no ledger and answer false.
  ASSERT_EQ(::rename((ledger + ".away").c_str(), ledger.c_str()), 0);
  writer.Release();
  base::Result<bool> read = v3.get();
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_TRUE(*read);
}

TEST_F(AuthoredTest, FourLostRacesThenOneCommit) {
  int runs = 0;
  ASSERT_FALSE(commitAuthored(ctx(), pkg_.root(), racing(4, &runs)));
  EXPECT_EQ(runs, 5);
  tolq::Ledger ledger = tolqtest::ReadLedger(pkg_.root());
  // One import, four rivals and one commit of ours make 6; a lost attempt that had left a change
  // behind would make the count higher.
  ASSERT_EQ(ledger.changes.size(), 6u);  // the import, four rivals, ours once
  int ours = 0;
  for (const tolq::LedgerChange& c : ledger.changes) ours += c.actor == "zarnu-tools";
  EXPECT_EQ(ours, 1);
  EXPECT_EQ(ledger.changes.back().actor, "zarnu-tools");
  EXPECT_EQ(ledger.changes.back().kind, "authoredEdit");
  base::Result<tolq::Info> info = LoadInfo(pkg_.root());
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->title, "Ours");
}

TEST_F(AuthoredTest, FiveLostRacesGiveUp) {
  int runs = 0;
  base::Error err = commitAuthored(ctx(), pkg_.root(), racing(5, &runs));
  ASSERT_TRUE(err);
  EXPECT_EQ(runs, 5);
  EXPECT_TRUE(err.message().starts_with("authored edit lost 5 commit races: ")) << err.message();
  // The last race's error stays wrapped in the final one, so a caller can still recognise the
  // conflict by its kind as well as by the text.
  EXPECT_TRUE(base::Is(err, tolq::ErrChanged()));
  EXPECT_EQ(tolqtest::ReadLedger(pkg_.root()).changes.size(), 6u);  // the import and five rivals
}

TEST_F(AuthoredTest, AFailingMutationRunsOnceAndItsErrorIsReturned) {
  int runs = 0;
  const base::Error refusal = base::Errorf("not today");
  base::Error err = commitAuthored(ctx(), pkg_.root(), [&](tolq::StoryDataDraft*) {
    ++runs;
    return refusal;
  });
  // One run shows that a refusal is not treated as a lost race.
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(err.message(), "not today");
}

TEST_F(AuthoredTest, UpdateInfoOnAVersionThreePackage) {
  ASSERT_FALSE(UpdateInfo(ctx(), pkg_.root(), [](tolq::Info* i) {
    i->title += " Again";
    return base::Error();
  }));
  base::Result<tolq::Info> info = LoadInfo(pkg_.root());
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->title, "Two Rooms Again");
  // The import and this edit: the whole UpdateInfo call adds a single change.
  EXPECT_EQ(tolqtest::ReadLedger(pkg_.root()).changes.size(), 2u);
}

TEST(StoryIsV3Test, TellsTheLedgerVersion) {
  tolqtest::Fixture f;
  base::Result<bool> none = StoryIsV3(ctx(), f.root());
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_FALSE(*none);
  f.Write("story/ledger.json", R"({"schemaVersion":"tolq.ledger.v2"})");
  base::Result<bool> v2 = StoryIsV3(ctx(), f.root());
  ASSERT_TRUE(v2.ok()) << v2.error().message();
  EXPECT_FALSE(*v2);
  // Broken JSON must give an error and not false, since false would send UpdateInfo down the
  // file-by-file road on a package whose version is unknown.
  f.Write("story/ledger.json", "{");
  base::Result<bool> bad = StoryIsV3(ctx(), f.root());
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().message().starts_with("read story ledger version: ")) << bad.error().message();

  drafttest::TwoScenePackage pkg;
  base::Result<bool> v3 = StoryIsV3(ctx(), pkg.root());
  ASSERT_TRUE(v3.ok());
  EXPECT_TRUE(*v3);
}

TEST(UpdateInfoTest, WithoutALedgerTheFileIsChangedInPlace) {
  tolqtest::Fixture f;
  // StoryIsV3 answers false for this package, so the edit goes through UpdateOrCreate and needs no
  // draft.
  ASSERT_FALSE(UpdateInfo(ctx(), f.root(), [](tolq::Info* i) {
    i->title = "Renamed";
    return base::Error();
  }));
  base::Result<tolq::Info> info = LoadInfo(f.root());
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->title, "Renamed");
}

}  // namespace
}  // namespace tools::tolqpkg
