// The registry's promises about processes and threads: writers in two
// processes or two threads exclude each other, concurrent creates all land,
// a writer killed while it holds the lock frees it and leaves the file
// whole, and readers never see a partial file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/child.h"
#include "base/process_testing.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "voice/profiles_testing.h"
#include "voice/registry.h"
#include "voice/registry_steps.h"

namespace voice {
namespace {

using namespace std::chrono_literals;
using voicetest::LockFree;
using voicetest::WaitingForLock;

// The helper binary is found beside the running test executable through the /proc/self/exe link,
// so the working directory does not matter. If the link cannot be read, the parent path is empty
// and the result is the bare relative name.
std::string Helper() {
  std::error_code ec;
  return (std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "registry_helper_main").string();
}

// Polls probe in short steps for at most five seconds (scaled).
bool Eventually(const std::function<bool()>& probe) {
  for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(5s);
       std::chrono::steady_clock::now() < end;) {
    if (probe()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // A last probe after the deadline catches a condition that came true during the final sleep, and
  // makes the probe run at least once however short the bound is.
  return probe();
}

base::Error RunHelper(const std::vector<std::string>& args, base::ChildRun* run) {
  base::ChildSpec spec;
  spec.argv = {Helper()};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  return base::RunChild(base::Background(), spec, run);
}

TEST(RegistryProcessTest, AWriterWaitsWhileAnotherProcessHoldsTheLock) {
  base::ScopedTempDir dir;
  base::InteractiveChild holder({Helper(), "hold", dir.path()});
  ASSERT_EQ(holder.ReadLine(5s).value_or(""), "held");
  EXPECT_FALSE(LockFree(dir.path()));

  base::InteractiveChild writer({Helper(), "create", dir.path(), "late"});
  ASSERT_TRUE(writer.started());
  // The file is looked at only after the writer is seen waiting for the lock. Without this step a
  // missing file could just mean that the child had not reached its create yet.
  EXPECT_TRUE(Eventually([&] { return WaitingForLock(dir.path(), writer.pid()); }));
  EXPECT_EQ(voicetest::FileBytes(dir.path()), "<missing>");

  // The end of input is what lets the holder leave AwaitEnd and release. Only then can the waiting
  // create finish and print its id.
  holder.CloseInput();
  EXPECT_EQ(holder.ReadLine(5s).value_or(""), "released");
  std::optional<std::string> id = writer.ReadLine(5s);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(writer.Wait(), 0);
  EXPECT_TRUE(GetProfile(dir.path(), *id).ok());
  EXPECT_EQ(holder.Wait(), 0);
}

TEST(RegistryProcessTest, SixteenProcessesCreatingAtOnceAllLand) {
  base::ScopedTempDir dir;
  std::vector<std::thread> threads;
  // Both vectors have their full size before the threads start, and each thread writes only slot
  // i, so no element moves or is shared. The joins come before the slots are read.
  std::vector<base::ChildRun> runs(16);
  std::vector<base::Error> errors(16);
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      errors[i] = RunHelper({"create", dir.path(), "voice " + std::to_string(i)}, &runs[i]);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 16; ++i) EXPECT_FALSE(errors[i]) << runs[i].out;
  base::Result<std::vector<Profile>> profiles = LoadProfiles(dir.path());
  ASSERT_TRUE(profiles.ok()) << profiles.error().message();
  std::set<std::string> ids, names;
  for (const Profile& p : *profiles) {
    ids.insert(p.id);
    names.insert(p.name);
  }
  // Two creates that loaded the same list would overwrite each other and leave fewer than 16
  // names. The id set would shrink if two creates chose the same id.
  EXPECT_EQ(ids.size(), 16u);
  EXPECT_EQ(names.size(), 16u);
}

TEST(RegistryProcessTest, AWriterKilledWhileHoldingTheLockFreesItAndLeavesTheFileWhole) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(CreateProfile(dir.path(), voicetest::Plain("", "kept")).ok());
  const std::string before = voicetest::FileBytes(dir.path());

  // The kill comes at the step just before the rename: the temporary is written and closed, while
  // profiles.json still has its old bytes. That is why the checks below expect unchanged bytes and
  // exactly one temporary.
  base::InteractiveChild dying({Helper(), "die", dir.path()});
  int status = dying.Wait();
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  // The kernel closes a dead process's descriptors, and closing the last one of an open file drops
  // its flock. No cleanup code ran in the child.
  EXPECT_TRUE(LockFree(dir.path()));
  EXPECT_EQ(voicetest::FileBytes(dir.path()), before);
  EXPECT_EQ(voicetest::Temporaries(dir.path()).size(), 1u) << "the crash leaves its temporary";
  // The next writer goes on as if nothing happened.
  EXPECT_TRUE(CreateProfile(dir.path(), voicetest::Plain("", "next")).ok());

  // The same holds for a plain holder killed from outside while it waits for input, with no write
  // under way.
  base::InteractiveChild holder({Helper(), "hold", dir.path()});
  ASSERT_EQ(holder.ReadLine(5s).value_or(""), "held");
  holder.Kill();
  EXPECT_TRUE(LockFree(dir.path()));
}

TEST(RegistryProcessTest, AReaderNeverSeesAPartialFile) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(CreateProfile(dir.path(), voicetest::Plain("", "polled")).ok());
  std::atomic<bool> done{false};
  base::ChildRun run;
  base::Error err;
  std::thread writer([&] {
    err = RunHelper({"write", dir.path(), "500"}, &run);
    done = true;
  });
  int reads = 0;
  while (!done) {
    // These loads run without the lock while the helper republishes the file. Each must parse and
    // hold the one profile, because the rename swaps complete files.
    base::Result<std::vector<Profile>> profiles = LoadProfiles(dir.path());
    ASSERT_TRUE(profiles.ok()) << profiles.error().message();
    ASSERT_EQ(profiles->size(), 1u);
    ++reads;
  }
  writer.join();
  EXPECT_FALSE(err) << run.out;
  EXPECT_GT(reads, 0);
  // The last update has i = 499, and 499 % 9 is 4, so the description has 1 + 4 * 997 = 3989
  // characters.
  EXPECT_EQ(LoadProfiles(dir.path())->at(0).description.size(), 1u + (499 % 9) * 997u);
}

TEST(RegistryProcessTest, TwoThreadsOfOneProcessExcludeEachOther) {
  base::ScopedTempDir dir;
  base::Result<ProfilesLock> lock = lockProfiles(dir.path());
  ASSERT_TRUE(lock.ok());
  std::atomic<bool> created{false};
  std::thread other([&] {
    EXPECT_TRUE(CreateProfile(dir.path(), voicetest::Plain("", "second")).ok());
    created = true;
  });
  // The waiter is a thread of this process, hence the test's own pid. It blocks because
  // lockProfiles opens the lock file anew for each caller.
  EXPECT_TRUE(Eventually([&] { return WaitingForLock(dir.path(), ::getpid()); }));
  EXPECT_FALSE(created);
  lock->Release();
  other.join();
  EXPECT_TRUE(created);
  EXPECT_EQ(LoadProfiles(dir.path())->size(), 1u);
}

TEST(RegistryProcessTest, ACreateWaitsWhileAnotherProcessRunsInsideTheDispatchLease) {
  base::ScopedTempDir dir;
  // The helper's lease mode refuses a profile without a binding, so p1 has to be a bound one.
  voicetest::Seed(dir.path(), {voicetest::StockBound("p1")});
  base::InteractiveChild lease({Helper(), "lease", dir.path(), "p1"});
  // The helper prints "held" from inside the lease callback, so the lease is in force from here
  // until its input is closed.
  ASSERT_EQ(lease.ReadLine(5s).value_or(""), "held");

  std::atomic<bool> created{false};
  std::thread writer([&] {
    EXPECT_TRUE(CreateProfile(dir.path(), voicetest::Plain("", "waiting")).ok());
    created = true;
  });
  EXPECT_TRUE(Eventually([&] { return WaitingForLock(dir.path(), ::getpid()); }));
  EXPECT_FALSE(created);
  lease.CloseInput();
  EXPECT_EQ(lease.ReadLine(5s).value_or(""), "released");
  writer.join();
  EXPECT_TRUE(created);
  EXPECT_EQ(lease.Wait(), 0);
}

}  // namespace
}  // namespace voice
