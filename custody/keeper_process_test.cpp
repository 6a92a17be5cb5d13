// Writers in separate processes: the lock across processes, crashes at every
// step of a save, and two processes writing at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "base/fault_fs_testing.h"
#include "base/held_lock_testing.h"
#include "base/timescale_testing.h"
#include "custody/custody_testing.h"
#include "custody/errors.h"

namespace custody {
namespace {

std::vector<Account> accounts(const std::string& prefix, int n) {
  std::vector<Account> out;
  for (int i = 0; i < n; ++i) out.push_back(KeyAccount(prefix + std::to_string(i)));
  return out;
}

// Runs f in a child process and returns its wait status.
template <class F>
int inChild(F f) {
  pid_t pid = ::fork();
  if (pid == 0) {
    f();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(CustodyProcess, KilledWriterLeavesTheOldOrTheNewFile) {
  TestStore s({KeyAccount("a")});
  ASSERT_FALSE(s.custody().Set(base::Background(), "a", {{"key", Secret("old")}}));
  const std::string old_text = s.Text();
  std::vector<std::function<void(base::FaultInjectingFileSystem&)>> plans;
  for (const char* step :
       {"custody.save.created", "custody.save.synced", "custody.save.renamed", "custody.save.dirSynced"}) {
    plans.push_back([step](base::FaultInjectingFileSystem& fs) { fs.KillAtStep(step); });
  }
  std::mt19937 rng(7);
  for (int i = 0; i < 12; ++i) {
    base::FsOp op = std::vector<base::FsOp>{base::FsOp::kOpen,  base::FsOp::kWrite, base::FsOp::kSync,
                                            base::FsOp::kChmod, base::FsOp::kClose, base::FsOp::kRename}[rng() % 6];
    int k = 1 + static_cast<int>(rng() % 2);
    plans.push_back([op, k](base::FaultInjectingFileSystem& fs) { fs.KillAtCall(op, k); });
  }
  for (size_t i = 0; i < plans.size(); ++i) {
    SCOPED_TRACE(i);
    int status = inChild([&] {
      base::FaultInjectingFileSystem fs;
      base::ScopedFileSystemForTesting use(fs);
      plans[i](fs);
      (void)s.custody().Set(base::Background(), "a", {{"key", Secret("new")}});
    });
    std::string text = s.Text();
    base::Result<Credential> c = s.custody().Resolve(base::Background(), "a");
    ASSERT_TRUE(c.ok()) << c.error().message();
    EXPECT_TRUE(c->values.at("key").Expose() == "old" || c->values.at("key").Expose() == "new");
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), SIGKILL);
    }
    // Back to the old content for the next plan.
    ASSERT_FALSE(s.custody().Set(base::Background(), "a", {{"key", Secret("old")}}));
    ASSERT_EQ(s.Text(), old_text);
  }
}

TEST(CustodyProcess, LockHeldByAnotherProcessUntilTheSaveGivesUp) {
  TestStore s({KeyAccount("a")});
  ASSERT_FALSE(s.custody().Set(base::Background(), "a", {{"key", Secret("before")}}));
  const std::string before = s.Text();
  // The save gives up after 2 s; the other process holds the lock until the
  // test releases it, or for twice the bound should the save never give up.
  const auto bound = std::chrono::milliseconds(2000) + base::ScaledBound(std::chrono::seconds(3));
  base::HeldLock other(s.path() + ".lock", 2 * bound);
  ASSERT_TRUE(other.held());
  auto start = std::chrono::steady_clock::now();
  base::Error err = s.custody().Set(base::Background(), "a", {{"key", Secret("after")}});
  auto waited = std::chrono::steady_clock::now() - start;
  other.Release();
  ASSERT_TRUE(err);
  const UnavailableError* u = base::As<UnavailableError>(err);
  ASSERT_NE(u, nullptr) << err.message();
  EXPECT_EQ(u->reason, kReasonLocked);
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, bound);
  EXPECT_EQ(s.Text(), before);
}

TEST(CustodyProcess, TwoProcessesEachSetFiftyAccounts) {
  TestStore s;
  std::vector<pid_t> children;
  for (const char* prefix : {"a", "b"}) {
    pid_t pid = ::fork();
    if (pid == 0) {
      auto keeper = std::make_shared<FileKeeper>(s.path());
      keeper->set_lock_wait(base::ScaledBound(std::chrono::seconds(20)));
      base::Result<Custody> c = Custody::New(keeper, NewAccountTable(accounts(prefix, 50)));
      int failed = 0;
      for (int i = 0; i < 50; ++i) {
        failed += static_cast<bool>(
            c->Set(base::Background(), prefix + std::to_string(i), {{"key", Secret("v" + std::to_string(i))}}));
      }
      ::_exit(failed);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  base::Result<Store> store = s.keeper().Load(base::Background());
  ASSERT_TRUE(store.ok());
  EXPECT_EQ(store->records.size(), 100u);
  EXPECT_EQ(store->records.at("b49").values.at("key"), "v49");
}

TEST(CustodyProcess, TwoWritersInOneProcessNeverInterleave) {
  TestStore s;
  std::vector<std::thread> writers;
  std::atomic<int> failed{0};
  for (const char* prefix : {"a", "b"}) {
    writers.emplace_back([&, prefix] {
      auto keeper = std::make_shared<FileKeeper>(s.path());
      keeper->set_lock_wait(base::ScaledBound(std::chrono::seconds(20)));
      base::Result<Custody> c = Custody::New(keeper, NewAccountTable(accounts(prefix, 20)));
      for (int i = 0; i < 20; ++i) {
        failed += static_cast<bool>(c->Set(base::Background(), prefix + std::to_string(i), {{"key", Secret("v")}}));
      }
    });
  }
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(s.keeper().Load(base::Background())->records.size(), 40u);
}

}  // namespace
}  // namespace custody
