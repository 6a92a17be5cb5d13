/*
 * Exercises the lending of an exclusive story lock with real child processes, which print whether
 * they took the hold up. One test runs a table of environment entries and passed descriptors,
 * expecting "lent" only where the value, the descriptor and the package's lock file agree, and
 * then checks which holds cannot be lent. The other keeps a child waiting while the lender gives
 * its hold up, and probes the lock file before and after the child ends.
 */
#include "tolqprotocol/lock/lent_hold.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/child.h"
#include "base/context.h"
#include "base/held_lock_testing.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "tolqprotocol/lock/storylock.h"

namespace tolq {
namespace {

// The child program built beside this test.
std::string childProgram() {
  std::error_code ec;
  return (std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "lent_hold_child_main").string();
}

// What a child started with exec says of the hold it finds: "lent" or
// "none". entry, when not empty, is put in its environment in place of any
// inherited one; each descriptor of pass reaches it at its number.
std::string childSays(const std::string& root, const std::string& entry,
                      const std::vector<base::PassedDescriptor>& pass) {
  base::ChildSpec spec;
  spec.argv = {childProgram(), root};
  // Set but empty, so a case without an entry really runs with the variable absent.
  spec.env = std::vector<std::string>{};
  if (!entry.empty()) spec.env->push_back(entry);
  spec.pass_fds = pass;
  base::ChildRun run;
  base::Error err = base::RunChild(base::Background(), spec, &run);
  EXPECT_FALSE(err) << err.message();
  while (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
  return run.out;
}

// Gives each test two separate package roots. Only the roots are made here; AcquireStoryLock
// creates history/ and the lock file in them.
class LentHoldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() + "/p";
    other_ = dir_.path() + "/q";
    std::filesystem::create_directories(root_);
    std::filesystem::create_directories(other_);
  }

  std::unique_ptr<StoryLock> exclusive(const std::string& root) {
    base::Result<std::unique_ptr<StoryLock>> lock =
        AcquireStoryLock(base::Background(), root, StoryLockMode::kExclusive);
    EXPECT_TRUE(lock.ok()) << lock.error().message();
    return lock.ok() ? std::move(*lock) : nullptr;
  }

  base::ScopedTempDir dir_;
  std::string root_, other_;
};

TEST_F(LentHoldTest, OnlyTheLockedDescriptorItselfGivesTheChildTheHold) {
  std::unique_ptr<StoryLock> held = exclusive(root_);
  std::unique_ptr<StoryLock> elsewhere = exclusive(other_);
  ASSERT_TRUE(held && elsewhere);
  base::Result<LentStoryLock> lent = LendStoryLock(*held);
  ASSERT_TRUE(lent.ok()) << lent.error().message();
  base::Result<LentStoryLock> other = LendStoryLock(*elsewhere);
  ASSERT_TRUE(other.ok()) << other.error().message();
  struct stat st;
  ASSERT_EQ(::stat(StoryLockPath(root_).c_str(), &st), 0);
  EXPECT_EQ(lent->entry,
            std::string(kLentStoryLockVariable) + "=3:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
  // A second open of the lock file, which the held lock keeps unlocked.
  const int unlocked = ::open(StoryLockPath(root_).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(unlocked, 0);
  // Keeps everything from the first colon on, so an entry ending in "=3:66:1201" becomes
  // "=5:66:1201": same lock file, other descriptor number.
  const std::string named_at_5 = "ZARNU_STORY_LOCK_LENT=5" + lent->entry.substr(lent->entry.find(':'));

  struct Case {
    const char* name;
    const std::string* root;
    std::string entry;
    std::vector<base::PassedDescriptor> pass;
    const char* says;
  };
  // The refusals fall at different checks of TakeLentStoryLock. "=3" has no device or inode and
  // does not parse; descriptor 0 is below the lowest accepted number, 3; device 1 and inode 2 do
  // not match the lock file. Another package's hold agrees with its own entry but not with the
  // file at this root's lock path. The unlocked open passes every identity check and fails only at
  // the flock, which conflicts with the lender's hold.
  const Case cases[] = {
      {"the hold, passed and named", &root_, lent->entry, {{lent->descriptor, 3}}, "lent"},
      {"the hold passed at another number and named there", &root_, named_at_5, {{lent->descriptor, 5}}, "lent"},
      {"named, nothing passed", &root_, lent->entry, {}, "none"},
      {"passed, nothing named", &root_, "", {{lent->descriptor, 3}}, "none"},
      {"another package's hold passed", &root_, other->entry, {{other->descriptor, 3}}, "none"},
      {"the hold asked for another package", &other_, lent->entry, {{lent->descriptor, 3}}, "none"},
      {"an open of the lock file that holds nothing", &root_, lent->entry, {{unlocked, 3}}, "none"},
      {"a forged value", &root_, "ZARNU_STORY_LOCK_LENT=3:1:2", {{lent->descriptor, 3}}, "none"},
      {"a value that is no hold", &root_, "ZARNU_STORY_LOCK_LENT=3", {{lent->descriptor, 3}}, "none"},
      {"the standard input named",
       &root_,
       "ZARNU_STORY_LOCK_LENT=0" + lent->entry.substr(lent->entry.find(':')),
       {},
       "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(childSays(*c.root, c.entry, c.pass), c.says);
    EXPECT_TRUE(held->held());
  }
  ::close(unlocked);

  // A lent hold is closed without an unlock, so the lock comes free here only because no child
  // still has a copy of the descriptor.
  held->Release();
  EXPECT_EQ(base::FlockState(StoryLockPath(root_)), "free") << "the lender's release left the lock held";
  EXPECT_FALSE(LendStoryLock(*held).ok());
  // Possible only now that the exclusive hold is gone; this lock is held and file-backed, so its
  // mode alone makes the lending fail.
  base::Result<std::unique_ptr<StoryLock>> shared = AcquireStoryLock(base::Background(), root_, StoryLockMode::kShared);
  ASSERT_TRUE(shared.ok()) << shared.error().message();
  EXPECT_EQ(LendStoryLock(**shared).error().message(), "tolq: lend story lock: the hold is not an exclusive one");
}

TEST_F(LentHoldTest, TheHoldLastsWhileTheChildRunsWhateverTheLenderDoes) {
  std::unique_ptr<StoryLock> held = exclusive(root_);
  ASSERT_TRUE(held);
  base::Result<LentStoryLock> lent = LendStoryLock(*held);
  ASSERT_TRUE(lent.ok()) << lent.error().message();

  base::ChildSpec spec;
  spec.argv = {childProgram(), root_, "wait"};
  spec.env = std::vector<std::string>{lent->entry};
  spec.pass_fds = {{lent->descriptor, kLentStoryLockDescriptor}};
  std::mutex mu;
  std::condition_variable said;
  std::optional<std::string> word;
  spec.on_stdout_line = [&](std::string_view line) {
    std::lock_guard<std::mutex> guard(mu);
    word = std::string(line);
    said.notify_all();
  };
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // RunChild returns only when the child has ended, and this child waits for a signal, so it runs
  // on a thread of its own.
  std::thread run([&, ctx = ctx] { (void)base::RunChild(ctx, spec); });
  {
    std::unique_lock<std::mutex> guard(mu);
    // The predicate also covers a word that arrived before this wait began.
    ASSERT_TRUE(said.wait_for(guard, base::ScaledBound(std::chrono::seconds(30)), [&] { return word.has_value(); }));
  }
  EXPECT_EQ(*word, "lent");
  // The lender lets go, as a lender that dies does: the child still holds.
  // A downgrade would be the child's too: it gives the lender's hold up.
  EXPECT_EQ(held->Downgrade().message(), "tolq: downgrade story transaction lock: the hold is lent and was given up");
  EXPECT_FALSE(held->held());
  // Downgrade closed the lender's descriptor without LOCK_UN; the child's copy refers to the same
  // open file and keeps its flock.
  EXPECT_EQ(base::FlockState(StoryLockPath(root_)), "held");
  // Joining after the cancel makes sure the run is over before the lock is probed again.
  cancel();
  run.join();
  EXPECT_EQ(base::FlockState(StoryLockPath(root_)), "free") << "the hold outlived the child";
}

}  // namespace
}  // namespace tolq
