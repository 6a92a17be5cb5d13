/*
 * Drives ReadStateCache with real story packages and checks when it shares a state, when it builds
 * again and what it keeps. Most tests give the cache a builder that counts its calls before
 * reading the model, so a hit shows as a count that stands still. Tests of waiting hold the first
 * build open with a pair of promises, poll Waiting() until the other readers are queued, then let
 * it go on. Tests of watch room measure what one package's marks take and size the limits from
 * that. A cache refers to its watch and to variables its builder captures, so these are declared
 * before it.
 */
#include "zarnud/internal/tolqdata/readstate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "base/fileio.h"
#include "base/timescale_testing.h"
#include "base/userns_testing.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/readmodel/read_model.h"
#include "tolqprotocol/store/filewatch_testing.h"
#include "zarnud/internal/tolqdata/documents.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

namespace zarnud::tolqdata {
namespace {

using tolqdatatest::Form;
using tolqdatatest::StoryPackage;

// Readers given this context have no client that can go, so their waits end only with what they
// wait for.
const base::Context kCtx = base::Background();

// GoogleTest makes a new fixture for each test, so builds_ starts at 0 there; tests that loop over
// cases in one body set it back themselves. The builder made by counted() holds this fixture's
// address, so such a cache must stay inside the test body.
class ReadStateTest : public testing::Test {
 protected:
  void SetUp() override { tolqdatatest::BindTypes(); }

  // A cache of packages whose builds are counted, and fail while fail_ is
  // set, marking files in watch.
  ReadStateCache counted(size_t packages, tolq::FileWatch& watch = tolq::ProcessFileWatch()) {
    // The cache can be neither copied nor moved; returning it as an unnamed value constructs it
    // directly in the caller's variable, which a named local here would not allow.
    return ReadStateCache(
        packages,
        [this](const base::Context& ctx, const std::string& root) {
          // Counted before the failure check, so that a failed build counts as well: one failed
          // and one good read make 2.
          ++builds_;
          if (fail_) return base::Result<tolq::HeadedModel>(base::Error::New("the disk is gone"));
          // Slow enough that the readers of one test arrive while it runs.
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          return tolq::ReadModelAtHead(ctx, root);
        },
        watch);
  }

  // Atomic, since the builder runs on the threads of the readers.
  std::atomic<int> builds_{0};
  // A plain bool is enough while the test sets it between calls, with no reader thread running.
  bool fail_ = false;
};

// With 64 readers and one unchanged head, whoever comes first builds and the rest either wait for
// that build or find its state kept, so the count is 1 in both orders.
TEST_F(ReadStateTest, ConcurrentReadersOfOnePackageShareOneBuild) {
  StoryPackage pkg;
  ASSERT_FALSE(pkg.imported()) << pkg.imported().message();
  ReadStateCache cache = counted(kReadStatePackages);
  std::vector<std::shared_ptr<const ReadState>> got(64);
  std::vector<std::thread> readers;
  for (size_t i = 0; i < got.size(); ++i) {
    readers.emplace_back([&, i] {
      base::Result<std::shared_ptr<const ReadState>> s = cache.Get(kCtx, pkg.root());
      // Each thread writes its own element and the vector is not resized meanwhile, so no lock is
      // needed. A failed read leaves the element null, which the loop after the joins reports.
      if (s.ok()) got[i] = *s;
    });
  }
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(builds_, 1);
  for (const std::shared_ptr<const ReadState>& s : got) {
    ASSERT_NE(s, nullptr);
    // Compares pointers: equal models in separate states would not pass.
    EXPECT_EQ(s, got[0]) << "every reader holds the one state";
  }
  ASSERT_TRUE(got[0]->head.has_value());
  base::Result<std::optional<tolq::CommittedHead>> head = tolq::ReadCommittedHead(kCtx, pkg.root());
  ASSERT_TRUE(head.ok() && *head);
  EXPECT_EQ(*got[0]->head, **head);
}

// Keeps the first state in hand across a commit, to show both that the next read moves on to the
// new head and that the old state stays as it was.
TEST_F(ReadStateTest, ACommitMakesTheNextReadBuildAtTheNewHead) {
  StoryPackage pkg;
  ASSERT_FALSE(pkg.imported()) << pkg.imported().message();
  ReadStateCache cache = counted(kReadStatePackages);
  base::Result<std::shared_ptr<const ReadState>> before = cache.Get(kCtx, pkg.root());
  ASSERT_TRUE(before.ok()) << before.error().message();
  ASSERT_TRUE(cache.Get(kCtx, pkg.root()).ok());
  EXPECT_EQ(builds_, 1) << "an unchanged head is read once";

  // UpdateInfo commits its change, so the head moves; rewrite() below changes a file and leaves
  // the head alone.
  ASSERT_TRUE(UpdateInfo(
                  kCtx, pkg.root(), [](tolq::Info* i) { i->title = "Night Train"; }, tolqdatatest::Change(2))
                  .ok());
  base::Result<std::shared_ptr<const ReadState>> after = cache.Get(kCtx, pkg.root());
  ASSERT_TRUE(after.ok()) << after.error().message();
  EXPECT_EQ(builds_, 2);
  EXPECT_EQ((*after)->model->title, "Night Train");
  EXPECT_NE((*after)->head, (*before)->head);
  EXPECT_NE((*before)->model->title, "Night Train") << "a state handed out never changes";
}

// The builds add up as failed 1, good 2, then one for each of the two reads of the package without
// a head, 3 and 4. The one state kept at the end is that of the committed package.
TEST_F(ReadStateTest, FailuresAndPackagesWithoutAHeadAreNotKept) {
  StoryPackage committed;
  StoryPackage written({}, Form::kWritten);
  ASSERT_FALSE(committed.imported()) << committed.imported().message();
  ReadStateCache cache = counted(kReadStatePackages);

  fail_ = true;
  base::Result<std::shared_ptr<const ReadState>> failed = cache.Get(kCtx, committed.root());
  ASSERT_FALSE(failed.ok());
  // The builder's error is bare; the cache puts "read model: " before it.
  EXPECT_EQ(failed.error().message(), "read model: the disk is gone");
  fail_ = false;
  ASSERT_TRUE(cache.Get(kCtx, committed.root()).ok());
  EXPECT_EQ(builds_, 2) << "a failed build is not kept";

  // A package without a ledger has no head to key by: every read builds.
  for (int i = 0; i < 2; ++i) {
    base::Result<std::shared_ptr<const ReadState>> s = cache.Get(kCtx, written.root());
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_FALSE((*s)->head.has_value());
  }
  EXPECT_EQ(builds_, 4);
  EXPECT_EQ(cache.Kept(), 1u);
}

// The room is for two packages. Reading a, b, a, c builds a, b and c, the second read of a being a
// hit that also makes it newer than b; c then takes the place of b. A cache that dropped the
// oldest build instead would lose a here.
TEST_F(ReadStateTest, TheLeastRecentlyUsedPackageIsDropped) {
  StoryPackage a, b, c;
  ReadStateCache cache = counted(2);
  for (const StoryPackage* p : {&a, &b, &a, &c}) ASSERT_TRUE(cache.Get(kCtx, p->root()).ok());
  EXPECT_EQ(builds_, 3);
  EXPECT_EQ(cache.Kept(), 2u);
  ASSERT_TRUE(cache.Get(kCtx, a.root()).ok());
  EXPECT_EQ(builds_, 3) << "a, used after b, stays";
  ASSERT_TRUE(cache.Get(kCtx, b.root()).ok());
  EXPECT_EQ(builds_, 4) << "b was dropped for c";
}

// The builder itself ends the context of the reader it runs for, so the end surely comes before
// the model is read and the test depends on no timing.
TEST_F(ReadStateTest, AReaderWhoseClientGoesLeavesTheWholeModelBuiltForTheOthers) {
  StoryPackage pkg;
  ASSERT_FALSE(pkg.imported()) << pkg.imported().message();
  auto [gone, hang_up] = base::WithCancel(base::Background());
  bool build_ctx_ended = false;
  // hang_up is a structured binding, which a lambda cannot capture by name before C++20, hence the
  // capture with an initializer.
  ReadStateCache cache(kReadStatePackages, [&, hang_up = hang_up](const base::Context& ctx, const std::string& root) {
    ++builds_;
    hang_up();  // the first reader's client goes while the model is read
    base::Result<tolq::HeadedModel> m = tolq::ReadModelAtHead(ctx, root);
    // Noted after the read, so it also shows an end that reached the builder's context while the
    // model was read.
    build_ctx_ended = ctx.Done();
    return m;
  });
  base::Result<std::shared_ptr<const ReadState>> first = cache.Get(gone, pkg.root());
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_FALSE(build_ctx_ended) << "the build runs on no reader's end";
  base::Result<tolq::Model> whole = tolq::ReadModel(kCtx, pkg.root());
  ASSERT_TRUE(whole.ok()) << whole.error().message();
  // The two models come from separate reads and are compared by their encodings.
  EXPECT_EQ(*jsonx::Marshal(*(*first)->model), *jsonx::Marshal(*whole));
  base::Result<std::shared_ptr<const ReadState>> next = cache.Get(kCtx, pkg.root());
  ASSERT_TRUE(next.ok()) << next.error().message();
  EXPECT_EQ(*next, *first) << "the whole model is the one kept";
  EXPECT_EQ(builds_, 1);
}

// Waits, within a generous bound, until done holds; whether it did.
bool eventually(const std::function<bool()>& done) {
  // The bound matters only to a failing test, as the loop leaves within one short sleep of the
  // condition coming true. The steady clock keeps it from shifting with the wall clock.
  const auto until = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(10));
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A writer's exclusive hold on the package's story lock, as another
// process takes it (holds of one process exclude each other as those of
// two do).
std::unique_ptr<tolq::StoryLock> holdStoryLock(const std::string& root) {
  base::Result<std::unique_ptr<tolq::StoryLock>> held =
      tolq::AcquireStoryLock(kCtx, root, tolq::StoryLockMode::kExclusive);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns
  // one. A failure is recorded and the caller gets null.
  EXPECT_TRUE(held.ok()) << held.error().message();
  return held.ok() ? std::move(*held) : nullptr;
}

// Runs get on a thread of its own; the answer comes through the future.
std::future<base::Result<std::shared_ptr<const ReadState>>> reading(
    std::function<base::Result<std::shared_ptr<const ReadState>>()> get) {
  // With std::launch::async the read starts at once on another thread; the default policy could
  // put it off until get(), and wait_for would then never report it ready. The future's destructor
  // waits for the thread to end.
  return std::async(std::launch::async, std::move(get));
}

// Takes three readers through the lock: the first waits for it in its build, the second for that
// build and then in a build of its own, the third in its head check. The first and third lose
// their clients and must return while the writer still holds the lock; the second must get the
// whole model once it is free.
TEST_F(ReadStateTest, ReadersStopWaitingForTheStoryLockWhenTheirClientsGo) {
  StoryPackage pkg;
  ASSERT_FALSE(pkg.imported()) << pkg.imported().message();
  const auto bound = base::ScaledBound(std::chrono::seconds(10));
  // The writer holds the lock from the builder's start of the read on, so
  // the first reader waits for it in the build and the second, which came
  // before, waits for that build.
  std::unique_ptr<tolq::StoryLock> writer;
  std::promise<void> entered, go;
  std::shared_future<void> went = go.get_future().share();
  ReadStateCache cache(kReadStatePackages, [&](const base::Context& ctx, const std::string& root) {
    // Only the first build signals and pauses. A promise can be set once, and setting entered
    // again in the second build would throw.
    if (++builds_ == 1) {
      entered.set_value();
      went.wait();
    }
    return tolq::ReadModelAtHead(ctx, root);
  });
  auto [gone, hang_up] = base::WithCancel(kCtx);
  auto first = reading([&, gone = gone] { return cache.Get(gone, pkg.root()); });
  entered.get_future().wait();
  auto second = reading([&] { return cache.Get(kCtx, pkg.root()); });
  // The second reader must be queued behind the build before the lock is taken; otherwise it would
  // stop in its own head check and test another wait.
  ASSERT_TRUE(eventually([&] { return cache.Waiting() == 1; }));
  // Taken while the first build is paused, so that the build finds the lock held as soon as go
  // lets it read.
  writer = holdStoryLock(pkg.root());
  go.set_value();
  hang_up();
  if (first.wait_for(bound) != std::future_status::ready) {
    // Both futures are declared after writer and so are destroyed before it, and their destructors
    // wait for readers that need the lock. Returning with the lock still held would hang the test
    // instead of failing it.
    writer.reset();  // so that the test ends, failing
    FAIL() << "the reader whose client went still waits for the lock";
  }
  base::Result<std::shared_ptr<const ReadState>> ended = first.get();
  ASSERT_FALSE(ended.ok());
  EXPECT_TRUE(base::Is(ended.error(), base::ErrCanceled())) << ended.error().message();
  // The reader still waiting began the build again, and waits for the lock.
  ASSERT_TRUE(eventually([&] { return builds_ == 2; }));
  // A zero wait only asks: timeout means the second reader has no answer yet, not even the error
  // that ended the first.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  // A reader that comes now waits in its check of the head, and stops as
  // its client goes; so does one whose client went before it came.
  auto [later, give_up] = base::WithCancel(kCtx);
  auto third = reading([&, later = later] { return cache.Get(later, pkg.root()); });
  give_up();
  auto [went_before, hung_up] = base::WithCancel(kCtx);
  hung_up();
  ASSERT_EQ(third.wait_for(bound), std::future_status::ready);
  base::Result<std::shared_ptr<const ReadState>> stopped = third.get();
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().message(), "read model: context canceled");
  // Called on the test's own thread without a future, since a context that has already ended must
  // not wait at all.
  base::Result<std::shared_ptr<const ReadState>> refused = cache.Get(went_before, pkg.root());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "read model: context canceled");

  // Frees the lock for the build the second reader began, which makes builds_ stay at 2 to the end
  // of the test.
  writer.reset();
  ASSERT_EQ(second.wait_for(bound), std::future_status::ready);
  base::Result<std::shared_ptr<const ReadState>> built = second.get();
  ASSERT_TRUE(built.ok()) << built.error().message();
  ASSERT_TRUE((*built)->head.has_value()) << "the state is kept";
  base::Result<tolq::Model> whole = tolq::ReadModel(kCtx, pkg.root());
  ASSERT_TRUE(whole.ok()) << whole.error().message();
  EXPECT_EQ(*jsonx::Marshal(*(*built)->model), *jsonx::Marshal(*whole));
  // With the lock free, a reader whose client has gone is still answered.
  base::Result<std::shared_ptr<const ReadState>> free = cache.Get(went_before, pkg.root());
  ASSERT_TRUE(free.ok()) << free.error().message();
  // The same pointer as the second reader's shows that the answer came from the kept state and not
  // from another build.
  EXPECT_EQ(*free, *built);
  EXPECT_EQ(builds_, 2);
}

// A build that cannot be kept still answers those who waited for it. The four readers are the
// builder and three that are queued before it goes on; the fifth read comes after the build is
// over and finds nothing kept.
TEST_F(ReadStateTest, ReadersWaitingForABuildWhoseFilesCannotBeMarkedShareIt) {
  StoryPackage pkg;
  ASSERT_FALSE(pkg.imported()) << pkg.imported().message();
  tolq::FileWatch full(1);  // room for no mark
  std::promise<void> entered, go;
  std::shared_future<void> went = go.get_future().share();
  ReadStateCache cache(
      kReadStatePackages,
      [&](const base::Context& ctx, const std::string& root) {
        if (++builds_ == 1) {
          entered.set_value();
          went.wait();
        }
        return tolq::ReadModelAtHead(ctx, root);
      },
      full);
  std::vector<std::future<base::Result<std::shared_ptr<const ReadState>>>> readers;
  readers.push_back(reading([&] { return cache.Get(kCtx, pkg.root()); }));
  entered.get_future().wait();
  for (int i = 0; i < 3; ++i) readers.push_back(reading([&] { return cache.Get(kCtx, pkg.root()); }));
  // Without this wait a late reader could arrive after the build had ended and start one of its
  // own, as no state is kept here.
  ASSERT_TRUE(eventually([&] { return cache.Waiting() == 3; }));
  go.set_value();
  std::vector<std::shared_ptr<const ReadState>> got;
  for (auto& r : readers) {
    base::Result<std::shared_ptr<const ReadState>> s = r.get();
    ASSERT_TRUE(s.ok()) << s.error().message();
    got.push_back(*s);
  }
  EXPECT_EQ(builds_, 1) << "one build for the readers that waited together";
  for (const std::shared_ptr<const ReadState>& s : got) EXPECT_EQ(s, got[0]);
  EXPECT_FALSE(got[0]->head.has_value()) << "and not kept";
  EXPECT_EQ(cache.Kept(), 0u);
  ASSERT_TRUE(cache.Get(kCtx, pkg.root()).ok());
  EXPECT_EQ(builds_, 2) << "a later reader reads afresh";
}

// Reads a, b and a again in a watch with room for one of them, so each read after the first has to
// push the other's state out and the last shows that a dropped package can come back.
TEST_F(ReadStateTest, AWatchWithoutRoomDropsTheStateUsedLeastLongAgo) {
  StoryPackage a, b;
  ASSERT_FALSE(a.imported() || b.imported());
  // Room for one package's marks and a few more, not for two.
  size_t one = 0;
  {
    // The probe has its default limit, and its count is the number of watches that a's marks take.
    // It is declared before the cache that uses it and so outlives it.
    tolq::FileWatch probe;
    ReadStateCache measured(
        kReadStatePackages,
        [](const base::Context& ctx, const std::string& root) { return tolq::ReadModelAtHead(ctx, root); }, probe);
    base::Result<std::shared_ptr<const ReadState>> s = measured.Get(kCtx, a.root());
    ASSERT_TRUE(s.ok() && (*s)->head) << "kept";
    one = probe.Watches();
  }
  // Makes sure that one + 2 is short of two packages: with one at 10 the room is 12, while both
  // would need 20.
  ASSERT_GT(one, 4u);
  tolq::FileWatch watch(one + 2);
  ReadStateCache cache(
      kReadStatePackages,
      [](const base::Context& ctx, const std::string& root) { return tolq::ReadModelAtHead(ctx, root); }, watch);
  for (const StoryPackage* p : {&a, &b, &a}) {
    // Declared inside the loop so that the state is let go before the next read; a state still
    // held by a reader is not dropped to make room.
    base::Result<std::shared_ptr<const ReadState>> s = cache.Get(kCtx, p->root());
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_TRUE((*s)->head.has_value()) << "kept, in place of the other";
    EXPECT_EQ(cache.Kept(), 1u);
    EXPECT_LE(watch.Watches(), one + 2);
  }
}

// Two rounds show that the failed attempt to mark the large package costs the small ones nothing,
// the second time as well as the first.
TEST_F(ReadStateTest, APackageTooLargeForTheWatchIsReadAfreshAndTheOthersStayKept) {
  StoryPackage a, b, large;
  ASSERT_FALSE(a.imported() || b.imported() || large.imported());
  size_t one = 0;
  {
    tolq::FileWatch probe;
    ReadStateCache measured(
        kReadStatePackages,
        [](const base::Context& ctx, const std::string& root) { return tolq::ReadModelAtHead(ctx, root); }, probe);
    ASSERT_TRUE(measured.Get(kCtx, a.root()).ok());
    one = probe.Watches();
  }
  ASSERT_GT(one, 4u);
  // Room for the two small packages, and the large one's folders alone
  // are more than all of it.
  const size_t room = 2 * one + 2;
  // As many new folders as the watch has room for; with the folders the package already has, the
  // marks need more than the whole room.
  for (size_t i = 0; i < room; ++i) {
    std::filesystem::create_directories(large.root() + "/story/reference/r" + std::to_string(i));
  }
  tolq::FileWatch watch(room);
  ReadStateCache cache = counted(kReadStatePackages, watch);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const StoryPackage* p : {&a, &b}) ASSERT_TRUE(cache.Get(kCtx, p->root()).ok());
    // Round 0 builds a, b and large, making 2 and then 3. In round 1 the small ones are hits, so
    // the count is still 3 after them and 4 after large.
    EXPECT_EQ(builds_, 2 + round) << "the small packages are built once";
    base::Result<std::shared_ptr<const ReadState>> s = cache.Get(kCtx, large.root());
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_FALSE((*s)->head.has_value()) << "not kept";
    EXPECT_EQ(builds_, 3 + round);
    EXPECT_EQ(cache.Kept(), 2u) << "the small packages' states stay";
    EXPECT_EQ(watch.Watches(), 2 * one) << "what the large one's marks added is gone";
  }
}

// How many kernel watches the marks of a package's kept state take.
size_t watchesOfOne(const std::string& root) {
  tolq::FileWatch probe;
  ReadStateCache measured(
      kReadStatePackages,
      [](const base::Context& ctx, const std::string& at) { return tolq::ReadModelAtHead(ctx, at); }, probe);
  // The state is kept by measured, so the watches must be counted before measured goes out of
  // scope.
  base::Result<std::shared_ptr<const ReadState>> s = measured.Get(kCtx, root);
  EXPECT_TRUE(s.ok() && (*s)->head) << "kept";
  return probe.Watches();
}

// Here the kernel's limit refuses the marks and not the watch's own. A helper takes up most of the
// limit, leaving a chosen room, and the cache must drop states only if the watches so freed are
// enough.
TEST_F(ReadStateTest, WhereOtherProgramsHoldTheKernelsRoomStatesAreDroppedOnlyWhenThatMakesRoom) {
  // In a user namespace of its own, with a small limit of watches, part of
  // which another program of the user holds.
  if (!base::InOwnUserNamespace()) return;
  StoryPackage a, b, large;
  ASSERT_FALSE(a.imported() || b.imported() || large.imported());
  const size_t one = watchesOfOne(a.root());
  ASSERT_GT(one, 4u);
  for (size_t i = 0; i < 4 * one; ++i) {
    std::filesystem::create_directories(large.root() + "/story/reference/r" + std::to_string(i));
  }
  const size_t big = watchesOfOne(large.root());
  // Keeps the room of the first case below, big - 2 * one - 2, from going below zero in unsigned
  // arithmetic.
  ASSERT_GT(big, 4 * one);
  // The watch keeps half of it: room for the large package beside both
  // small ones, so that the kernel is what refuses.
  const size_t limit = 2 * (big + 2 * one);
  {
    std::ofstream setting("/proc/sys/user/max_inotify_watches");
    setting << limit;
    setting.close();
    // Checked after close(), since the number may leave the stream's buffer only then and a
    // refusal by the kernel would show no earlier.
    ASSERT_TRUE(setting.good());
  }
  struct Case {
    const char* what;
    size_t room;  // the kernel's room left once the small packages are kept
    bool large_kept;
  };
  // With one at 10 and big at 60, the first case leaves 38: dropping both small states gives 58,
  // still short of 60, so neither goes. The second leaves 52: dropping a alone gives 62, which is
  // enough, so b stays.
  const Case cases[] = {
      {"dropping both small packages' states would not make room", big - 2 * one - 2, false},
      {"dropping the state used least long ago makes room", big - one + 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    builds_ = 0;
    tolq::FileWatch watch;
    ASSERT_EQ(watch.Limit(), limit / 2);
    ReadStateCache cache = counted(kReadStatePackages, watch);
    base::ScopedTempDir held;
    const size_t mine = tolq::storetest::KernelWatches();
    // Sized so that c.room is left after the two small packages are marked. With a limit of 160,
    // mine at 0, one at 10 and a room of 38, it holds 102.
    tolq::storetest::WatchHolder other(held.path(), limit - mine - 2 * one - c.room);
    ASSERT_EQ(other.error(), "");
    for (const StoryPackage* p : {&a, &b}) {
      base::Result<std::shared_ptr<const ReadState>> s = cache.Get(kCtx, p->root());
      ASSERT_TRUE(s.ok() && (*s)->head) << "kept";
    }
    ASSERT_EQ(watch.Watches(), 2 * one);

    base::Result<std::shared_ptr<const ReadState>> s = cache.Get(kCtx, large.root());
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_EQ((*s)->head.has_value(), c.large_kept);
    // Overwriting the result releases the large package's state, so the test holds no state while
    // it looks at what the cache keeps.
    s = base::Error::New("let go");
    EXPECT_EQ(cache.Kept(), 2u);
    if (!c.large_kept) {
      EXPECT_EQ(tolq::storetest::KernelWatches(), mine + 2 * one) << "the large package's own watches are gone";
    }
    // Those kept are answered without a build: both small ones, or the
    // large one with the small one used last.
    const int built = builds_;
    // One build each for a, b and large, whether or not large was kept.
    EXPECT_EQ(built, 3);
    const std::vector<const StoryPackage*> kept =
        c.large_kept ? std::vector<const StoryPackage*>{&b, &large} : std::vector<const StoryPackage*>{&a, &b};
    for (const StoryPackage* p : kept) ASSERT_TRUE(cache.Get(kCtx, p->root()).ok());
    EXPECT_EQ(builds_, built);
  }
}

// Rewrites the package file rel (below root) in place, without a commit.
void rewrite(const std::string& root, const std::string& rel, const std::string& from, const std::string& to) {
  // Replaces the first occurrence of from. The assertions end this helper alone, not the test that
  // called it, but they do mark the test as failed.
  base::Result<std::string> bytes = base::ReadFile(root + "/" + rel);
  ASSERT_TRUE(bytes.ok()) << rel;
  const size_t at = bytes->find(from);
  ASSERT_NE(at, std::string::npos) << from << " in " << rel;
  bytes->replace(at, from.size(), to);
  // The stream is a temporary, closed at the end of this statement, so the change is in the file
  // when the helper returns.
  std::ofstream(root + "/" + rel, std::ios::binary | std::ios::trunc) << *bytes;
}

// Each case reads, changes something without a commit and reads again. As the head stays the same
// throughout, a second build can come only from the file marks.
TEST_F(ReadStateTest, AStoryFileChangedOutsideACommitIsReadAgain) {
  struct Case {
    const char* what;
    std::function<void(const StoryPackage&)> change;
    bool read_again;
  };
  const Case cases[] = {
      {"nothing", [](const StoryPackage&) {}, false},
      {"a file beside the story folder written",
       [](const StoryPackage& p) {
         std::filesystem::create_directories(p.root() + "/analysis/scene/" + p.story().scene1);
         std::ofstream(p.root() + "/analysis/scene/" + p.story().scene1 + "/scene.json") << "{}";
         std::ofstream(p.root() + "/media.json") << "{}";
       },
       false},
      {"a scene document edited",
       [](const StoryPackage& p) {
         rewrite(p.root(), readmodeltest::ScenePath(p.story().scene1), "EXT. DOCK", "EXT. PIER");
       },
       true},
      {"an event document edited",
       [](const StoryPackage& p) {
         // Adds a space after a key, which leaves the JSON's meaning as it was. The state is still
         // read again, since the marks watch the file and not what it says.
         rewrite(p.root(), readmodeltest::EventPath(p.story().action2), "\"text\"", "\"text\" ");
       },
       true},
      {"the info document edited", [](const StoryPackage& p) { rewrite(p.root(), "info.json", "{", "{ "); }, true},
      {"a file added below story/",
       [](const StoryPackage& p) { std::ofstream(p.root() + "/story/reference/notes.txt") << "x"; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new package for each case, so that no change carries over into the next.
    StoryPackage pkg;
    ASSERT_FALSE(pkg.imported()) << pkg.imported().message();
    builds_ = 0;
    ReadStateCache cache = counted(kReadStatePackages);
    base::Result<std::shared_ptr<const ReadState>> before = cache.Get(kCtx, pkg.root());
    ASSERT_TRUE(before.ok()) << before.error().message();
    ASSERT_TRUE((*before)->head.has_value());
    c.change(pkg);
    base::Result<std::shared_ptr<const ReadState>> after = cache.Get(kCtx, pkg.root());
    ASSERT_TRUE(after.ok()) << after.error().message();
    EXPECT_EQ(builds_, c.read_again ? 2 : 1);
    // Compares the pointers: an unchanged package gives back the very same state.
    EXPECT_EQ(*after == *before, !c.read_again);
    if (!c.read_again) continue;
    // Read as a fresh read reads it: from the files as they stand.
    base::Result<tolq::Model> now = tolq::ReadModel(kCtx, pkg.root());
    ASSERT_TRUE(now.ok()) << now.error().message();
    EXPECT_EQ(*jsonx::Marshal(*(*after)->model), *jsonx::Marshal(*now));
  }
}

}  // namespace
}  // namespace zarnud::tolqdata
