/*
 * Exercises the retry loop against real packages, first with staged conflicts and then with real
 * ones. A replaced committer lands a rival change before each commit to force all five attempts,
 * and a replaced back-off records the waits. The last two tests use a barrier, between threads and
 * then between processes, so that both writers hold drafts on the same base before either commits.
 * Rename serves as the edit in most places because it reads and writes only its draft, which makes
 * it fit to run again.
 */
#include "tolqprotocol/draft/edit.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/context.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/draft/draft_testing.h"
#include "tolqprotocol/store/backoff.h"
#include "tolqprotocol/story/info.h"
#include "tolqprotocol/transaction/committed_read.h"

namespace tolq {
namespace {

using drafttest::TwoScenePackage;

std::string Msg(const base::Error& err) { return err ? err.message() : ""; }

const std::string kNC = "tolq: document does not conform: ";

// An edit that renames the story.
std::function<base::Error(StoryDataDraft*)> Rename(const base::Context& ctx, std::string title, int* runs = nullptr) {
  // The context is captured by reference and has to outlive the returned edit; the title is
  // copied.
  return [&ctx, title, runs](StoryDataDraft* d) -> base::Error {
    if (runs != nullptr) ++*runs;
    base::Result<Info> info = ReadStoryDraftDocument<Info>(d, "");
    if (!info.ok()) return info.error();
    info->title = title;
    return StageStoryDocument(ctx, d, "", *info);
  };
}

TEST(EditStoryDataTest, CommitsAnAuthoredEditWhateverTheTemplateKind) {
  TwoScenePackage pkg;
  ASSERT_TRUE(pkg.import().ok()) << pkg.import().error().message();
  const base::Context ctx = base::Background();
  // The template asks for kind "merge" on purpose: the loop overwrites it, and the import being
  // change 1 makes this one seq 2 with parent 1.
  base::Result<LedgerChange> c =
      EditStoryData(ctx, pkg.root(), Rename(ctx, "Three Rooms"), drafttest::Change(2, "merge"));
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->kind, "authoredEdit");
  EXPECT_EQ(c->seq, 2);
  EXPECT_EQ(c->parent_seq, 1);
  base::Result<CommittedStoryData> read = ReadCommittedStoryData(ctx, pkg.root());
  ASSERT_TRUE(read.ok());
  EXPECT_NE(read->files.at("info.json").find("Three Rooms"), std::string::npos);
  base::Result<std::string> version = StoryLedgerVersion(ctx, pkg.root());
  ASSERT_TRUE(version.ok()) << version.error().message();
  EXPECT_EQ(*version, "tolq.ledger.v3");
}

TEST(EditStoryDataTest, GivesUpAfterFiveMovedBasesWithTheBackOffWaits) {
  TwoScenePackage pkg;
  ASSERT_TRUE(pkg.import().ok());
  const base::Context ctx = base::Background();
  std::vector<std::chrono::nanoseconds> waits;
  ScopedBackoffWaitForTesting wait([&](const base::Context&, std::chrono::nanoseconds d) {
    // Records the wait asked for; returning false lets the loop go on to its next attempt.
    waits.push_back(d);
    return false;
  });
  // Before each commit another writer lands a change, so the base has
  // always moved.
  int moved = 0;
  ScopedStoryDraftCommitterForTesting committer(
      [&](const base::Context& c, StoryDataDraft* draft, const LedgerChange& change) -> base::Result<LedgerChange> {
        // The rival opens its draft after the outer one and commits through the draft's own
        // Commit, not through the slot, so this function does not call itself again.
        base::Result<std::unique_ptr<StoryDataDraft>> other = BeginStoryDataDraft(c, draft->root);
        if (!other.ok()) return other.error();
        if (base::Error err = Rename(c, "Other " + std::to_string(moved))(other->get())) return err;
        // Rivals pass 101 to 105, apart from the 2 that the outer edit uses.
        base::Result<LedgerChange> landed = (*other)->Commit(c, drafttest::Change(100 + ++moved, "authoredEdit"));
        if (!landed.ok()) return landed.error();
        return draft->Commit(c, change);
      });
  int runs = 0;
  base::Result<LedgerChange> c =
      EditStoryData(ctx, pkg.root(), Rename(ctx, "Mine", &runs), drafttest::Change(2, "authoredEdit"));
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(Msg(c.error()).rfind("tolq: gave up after 5 attempts: ", 0), 0u) << Msg(c.error());
  EXPECT_TRUE(base::Is(c.error(), ErrChanged()));
  EXPECT_EQ(runs, 5);
  EXPECT_EQ(moved, 5);
  // Five attempts give four waits, because the first attempt does not wait.
  ASSERT_EQ(waits.size(), 4u);
  for (size_t i = 0; i < waits.size(); ++i) {
    // The lower bound doubles each time: 1, 2, 4 and 8 ms for i from 0 to 3, with twice that as
    // the upper bound, so the last wait lies between 8 and 16 ms.
    const auto low = std::chrono::milliseconds(1 << i);
    EXPECT_GE(waits[i], low) << i;
    EXPECT_LE(waits[i], 2 * low) << i;
  }
}

TEST(EditStoryDataTest, AnEditErrorOrAMissingBaseMakesOneAttempt) {
  const base::Context ctx = base::Background();
  int waits = 0;
  ScopedBackoffWaitForTesting wait([&](const base::Context&, std::chrono::nanoseconds) {
    ++waits;
    return false;
  });
  TwoScenePackage pkg;
  ASSERT_TRUE(pkg.import().ok());
  int runs = 0;
  base::Result<LedgerChange> c = EditStoryData(
      ctx, pkg.root(),
      [&](StoryDataDraft*) -> base::Error {
        ++runs;
        // The edit wraps the very error that makes a commit retry, which shows that the same error
        // coming from the step ends the operation after one run.
        return base::Errorf("%w: edit refused", ErrChanged());
      },
      drafttest::Change(2, "authoredEdit"));
  EXPECT_EQ(Msg(c.error()), "tolq: document changed since it was loaded: edit refused");
  EXPECT_EQ(runs, 1);

  // Opening a draft succeeds on a package without a ledger, so the edit runs once; it is the
  // commit that refuses, with an error that does not lead to a retry.
  storetest::TestPackage empty;
  runs = 0;
  c = EditStoryData(
      ctx, empty.root(),
      [&](StoryDataDraft*) {
        ++runs;
        return base::Error();
      },
      drafttest::Change(1, "authoredEdit"));
  EXPECT_EQ(Msg(c.error()), kNC + "generic story draft only commits an import or an authored edit");
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(waits, 0);

  // A step that reports no change commits nothing.
  base::Result<LedgerChange> none = commitStoryDraft(
      ctx, pkg.root(), [](StoryDataDraft*) { return base::Result<bool>(false); }, drafttest::Change(2, "authoredEdit"));
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->seq, 0);
}

TEST(EditStoryDataTest, TwoWritersAtOnceBothLandThroughTheRetry) {
  TwoScenePackage pkg;
  ASSERT_TRUE(pkg.import().ok());
  const base::Context ctx = base::Background();
  // Both results start as errors, so a writer that never stored its outcome would fail the checks
  // below.
  base::Result<LedgerChange> a = base::Errorf("not run"), b = base::Errorf("not run");
  // Each writer's first draft is open before either commits, so one of
  // them finds its base moved and starts over.
  std::mutex mu;
  std::condition_variable cv;
  int open = 0;
  auto meet = [&] {
    // The count is changed and tested under the mutex, so the second writer's notification cannot
    // be missed by a first one that is not waiting yet.
    std::unique_lock lock(mu);
    if (++open == 2) cv.notify_all();
    cv.wait(lock, [&] { return open >= 2; });
  };
  auto writer = [&](std::string title, uint64_t n, base::Result<LedgerChange>* out) {
    bool first = true;
    *out = EditStoryData(
        ctx, pkg.root(),
        [&, title](StoryDataDraft* d) -> base::Error {
          // Only the first run goes to the meeting point; the loser's second run goes straight to
          // its edit.
          if (first) {
            first = false;
            meet();
          }
          return Rename(ctx, title)(d);
        },
        drafttest::Change(n, "authoredEdit"));
  };
  std::thread one(writer, "One", 2, &a);
  std::thread two(writer, "Two", 3, &b);
  one.join();
  two.join();
  ASSERT_TRUE(a.ok()) << a.error().message();
  ASSERT_TRUE(b.ok()) << b.error().message();
  // Either thread may win, so only the pair of numbers is fixed: the import holds 1, the winner
  // gets 2 and the retried commit 3.
  EXPECT_EQ(std::min(a->seq, b->seq), 2);
  EXPECT_EQ(std::max(a->seq, b->seq), 3);
}

TEST(EditStoryDataTest, TwoProcessesAtOnceBothLandThroughTheRetry) {
  TwoScenePackage pkg;
  ASSERT_TRUE(pkg.import().ok());
  // Each child opens its first draft, says so and waits for the word to go
  // on, so that both drafts rest on the same base and one commit must retry.
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int n = 0; n < 2; ++n) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child has to end in _exit, so that it neither returns into the test runner nor destroys
    // the package object it inherited from the fork.
    if (pid == 0) {
      const base::Context ctx = base::Background();
      bool first = true;
      base::Result<LedgerChange> c = EditStoryData(
          ctx, pkg.root(),
          [&](StoryDataDraft* d) -> base::Error {
            // A retry must not read from the pipe again: the parent writes just two bytes, one per
            // child, and a third read would block.
            if (first) {
              first = false;
              char b = 'r';
              if (::write(ready[1], &b, 1) != 1 || ::read(go[0], &b, 1) != 1) return base::Errorf("barrier");
            }
            return Rename(ctx, "Writer " + std::to_string(n))(d);
          },
          drafttest::Change(10 + n, "authoredEdit"));
      ::_exit(c.ok() ? 0 : 1);
    }
    children.push_back(pid);
  }
  char b[2];
  // Waits for one byte from each child before letting either go, so both drafts are open by then.
  ASSERT_EQ(::read(ready[0], &b[0], 1), 1);
  ASSERT_EQ(::read(ready[0], &b[1], 1), 1);
  ASSERT_EQ(::write(go[1], "gg", 2), 2);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child exits with 1 if its edit fails, the barrier included.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
  base::Result<CommittedStoryData> read = ReadCommittedStoryData(base::Background(), pkg.root());
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(read->change.seq, 3);
  // The import and one change per child make three, so neither child's change was lost or landed
  // twice.
  EXPECT_EQ(read->ledger->changes.size(), 3u);
}

}  // namespace
}  // namespace tolq
