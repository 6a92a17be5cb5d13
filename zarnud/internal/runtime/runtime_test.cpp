/*
 * Exercises the token, the runtime file and the single-instance lock against real files in a
 * temporary folder per test. File tests compare exact bytes, permission bits and whether a path
 * exists, and plant links or leftovers to show what is left untouched. The keeper test runs the
 * loop in its own thread and watches its log lines. A base::Error is true when it holds a failure,
 * so EXPECT_FALSE around a call means it succeeded.
 */
#include "zarnud/internal/runtime/runtime.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/fileio.h"
#include "base/syserror.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "zarnud/internal/runtime/lock.h"

namespace zarnud::runtime {
namespace {

// The socket is empty here, so the written record has no such member; pid 4242 is what the removal
// test matches against.
Runtime sample() { return Runtime{4242, 5150, "127.0.0.1", "2026-12-26T17:00:00.123456789Z", "0.132.0", "tok", ""}; }

void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(TokenTest, FortyThreeUrlSafeCharactersAndFreshEachTime) {
  base::Result<std::string> a = GenerateToken();
  base::Result<std::string> b = GenerateToken();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 43u);
  EXPECT_EQ(a->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_NE(*a, *b);
}

TEST(RuntimeFileTest, MembersInOrderModeAndNoFinalNewline) {
  base::ScopedTempDir dir;
  // The folder sub does not exist yet, so the write has to create it.
  std::string path = dir.path() + "/sub/runtime.json";
  Runtime rt = sample();
  ASSERT_FALSE(WriteRuntimeFile(path, rt));
  EXPECT_EQ(*base::ReadFile(path),
            "{\n  \"pid\": 4242,\n  \"port\": 5150,\n  \"host\": \"127.0.0.1\",\n"
            "  \"startedAt\": \"2026-12-26T17:00:00.123456789Z\",\n  \"version\": \"0.132.0\",\n"
            "  \"token\": \"tok\"\n}");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask keeps only the permission bits, dropping the file type that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  rt.socket = "/x/zarnud.sock";
  ASSERT_FALSE(WriteRuntimeFile(path, rt));
  base::Result<Runtime> back = ReadRuntimeFile(path);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->socket, "/x/zarnud.sock");
  EXPECT_EQ(back->port, 5150);
}

TEST(RuntimeFileTest, PlantedTemporaryNeverReceivesTheToken) {
  base::ScopedTempDir dir;
  std::string path = dir.path() + "/runtime.json";
  std::string victim = dir.path() + "/elsewhere";
  writeText(victim, "keep");
  // The temporary's name is now a link to victim; a write that followed it would replace "keep".
  ASSERT_EQ(symlink(victim.c_str(), (path + ".tmp").c_str()), 0);
  ASSERT_FALSE(WriteRuntimeFile(path, sample()));
  EXPECT_EQ(*base::ReadFile(victim), "keep");

  // A readable leftover temporary is replaced by a private one.
  writeText(path + ".tmp", "old");
  // Set explicitly so that the leftover is 0644 whatever the umask; the 0600 seen below then
  // cannot come from it.
  chmod((path + ".tmp").c_str(), 0644);
  ASSERT_FALSE(WriteRuntimeFile(path, sample()));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The rename moved the temporary away, so its name must be gone.
  EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0);
}

TEST(RuntimeFileTest, RemoveOnlyOwnRecord) {
  base::ScopedTempDir dir;
  std::string path = dir.path() + "/runtime.json";
  EXPECT_FALSE(RemoveRuntimeFile(path, 1));  // nothing there
  ASSERT_FALSE(WriteRuntimeFile(path, sample()));
  EXPECT_FALSE(RemoveRuntimeFile(path, 99));  // another daemon's record
  EXPECT_EQ(access(path.c_str(), F_OK), 0);
  // With no readable pid, ownership cannot be shown, so even the pid written before does not
  // remove the file.
  writeText(path, "{not json");
  EXPECT_FALSE(RemoveRuntimeFile(path, 4242));
  EXPECT_EQ(access(path.c_str(), F_OK), 0);
  base::Result<Runtime> bad = ReadRuntimeFile(path);
  ASSERT_FALSE(bad.ok());
  // rfind with start position 0 can match only at the beginning, which makes this a prefix check.
  EXPECT_EQ(bad.error().message().rfind("parse runtime file: ", 0), 0u);
  ASSERT_FALSE(WriteRuntimeFile(path, sample()));
  EXPECT_FALSE(RemoveRuntimeFile(path, 4242));
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  base::Result<Runtime> gone = ReadRuntimeFile(path);
  ASSERT_FALSE(gone.ok());
  // The cause stays reachable through the added "read runtime file: " text, so callers can tell a
  // missing file from other failures.
  EXPECT_TRUE(base::Is(gone.error(), base::ErrNotExist()));
}

TEST(RuntimeFileTest, KeeperRestoresOnlyAMissingFile) {
  base::ScopedTempDir dir;
  std::string path = dir.path() + "/runtime.json";
  Runtime rt = sample();
  ASSERT_FALSE(WriteRuntimeFile(path, rt));
  std::string original = *base::ReadFile(path);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::mutex mu;
  std::vector<std::string> lines;
  // The context is copied into the closure by name because lambdas could not capture structured
  // bindings before C++20.
  std::thread keeper([&, c = ctx] {
    KeepRuntimeFile(c, path, std::chrono::milliseconds(1), rt, [&](const std::string& l) {
      std::lock_guard<std::mutex> g(mu);
      lines.push_back(l);
    });
  });
  Runtime other = rt;
  other.pid = 7;
  // The rename replaces the file without a moment when the path is empty, so the keeper has
  // nothing to restore until the unlink.
  ASSERT_FALSE(WriteRuntimeFile(path, other));  // a changed file is left alone
  ASSERT_EQ(unlink(path.c_str()), 0);
  bool restored = false;
  // The loop normally ends at the first log line; the deadline only bounds a failing run.
  const auto deadline = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(10));
  while (!restored && std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard<std::mutex> g(mu);
      restored = !lines.empty();
    }
    if (!restored) usleep(1000);
  }
  cancel();
  // Joined before the assertion, since leaving the test with a joinable thread would end the
  // process. After this, lines can be read without the mutex.
  keeper.join();
  ASSERT_TRUE(restored);
  EXPECT_EQ(lines[0], "restored missing runtime file " + path);
  // The bytes carry pid 4242 again, not 7: the keeper writes the record it was given, not the last
  // one on disk.
  EXPECT_EQ(*base::ReadFile(path), original);
}

TEST(LockTest, SecondHolderRefusedAndReleaseRemovesTheFile) {
  base::ScopedTempDir dir;
  std::string path = dir.path() + "/new/dir/zarnud.lock";
  auto first = AcquireLock(path);
  ASSERT_TRUE(first.ok()) << first.error().message();
  struct stat st;
  ASSERT_EQ(stat((dir.path() + "/new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*base::ReadFile(path), std::to_string(getpid()) + "\n");

  // An flock belongs to the open file, not the process, so a second open conflicts even within one
  // process.
  auto second = AcquireLock(path);
  ASSERT_FALSE(second.ok());
  // The text after the fixed prefix starts with "flock ", which shows that the locking step
  // refused, not the open.
  EXPECT_EQ(second.error().message().rfind("acquire lock (another instance running?): flock ", 0), 0u)
      << second.error().message();
  EXPECT_EQ(*base::ReadFile(path), std::to_string(getpid()) + "\n");  // not truncated

  ASSERT_FALSE((*first)->Release());
  // The first call closed the file, so this one returns early.
  ASSERT_FALSE((*first)->Release());
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  // The path is free again, so this creates and locks a new file.
  auto third = AcquireLock(path);
  EXPECT_TRUE(third.ok());
}

TEST(LockTest, StaleFileWithOldPidIsTakenAndALinkIsRefused) {
  base::ScopedTempDir dir;
  std::string path = dir.path() + "/zarnud.lock";
  // Nobody holds a lock on this file, so its old pid does not matter. At 16 bytes it is longer
  // than a usual pid line, so the exact comparison below also shows that the old tail was cut off.
  writeText(path, "999999999\nextra\n");
  auto lock = AcquireLock(path);
  ASSERT_TRUE(lock.ok());
  EXPECT_EQ(*base::ReadFile(path), std::to_string(getpid()) + "\n");
  (void)(*lock)->Release();

  std::string victim = dir.path() + "/victim";
  writeText(victim, "precious");
  // The symlink call succeeds only because the release above removed the lock file.
  ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
  auto refused = AcquireLock(path);
  // O_NOFOLLOW makes the open fail on a link, before any truncation or write could reach victim.
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(*base::ReadFile(victim), "precious");
}

}  // namespace
}  // namespace zarnud::runtime
