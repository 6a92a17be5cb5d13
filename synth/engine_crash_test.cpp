// Process-level crash tests: a child process runs the engine over a spool
// and is killed with SIGKILL at a chosen point; the parent then opens the
// spool as the next daemon start would.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "base/fault_fs_testing.h"
#include "base/tempdir_testing.h"
#include "synth/engine_testing.h"
#include "synth/error.h"
#include "synth/open.h"

namespace synth {
namespace {

const std::string kKey(32, 'k');

// Runs body in a child; the child writes one byte to the pipe when it has
// reached the point where the parent kills it (or dies by itself there).
void runChildUntilKilled(const std::function<void(int signal_fd)>& body) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    body(fds[1]);
    _exit(3);  // the body returned: the kill point was never reached
  }
  close(fds[1]);
  char c = 0;
  ssize_t n = read(fds[0], &c, 1);  // returns when signalled or when the child dies
  close(fds[0]);
  if (n == 1) kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

std::shared_ptr<Engine> openEngine(const std::string& dir) {
  auto e = OpenEngine(base::Background(), dir, kKey, std::make_shared<TestCatalog>());
  EXPECT_TRUE(e.ok()) << e.error().message();
  return e.ok() ? *e : nullptr;
}

TEST(EngineCrashTest, KilledMidRunIsIndeterminateAtTheNextStart) {
  base::ScopedTempDir tmp;
  std::string dir = tmp.path() + "/synth-spool";
  std::string id;
  {
    auto engine = openEngine(dir);
    ASSERT_TRUE(engine);
    auto g = engine->Accept(base::Background(), SpeechRequest("line", "key"));
    ASSERT_TRUE(g.ok());
    id = g->id;
  }
  runChildUntilKilled([&](int fd) {
    auto engine = openEngine(dir);
    auto claimed = engine->Next(base::Background());
    if (!claimed.ok() || !claimed->has_value()) return;
    ScriptedAdapter adapter;
    adapter.execute = [fd](auto&, auto&, auto&) -> base::Result<Output> {
      (void)!write(fd, "x", 1);
      for (;;) pause();
    };
    (void)engine->Run(base::Background(), &adapter, **claimed);
  });
  auto engine = openEngine(dir);
  ASSERT_TRUE(engine);
  Generation g = *engine->Get(base::Background(), id);
  EXPECT_EQ(g.state, kIndeterminateState);
  ASSERT_TRUE(g.error);
  EXPECT_EQ(g.error->category, kIndeterminate);
  EXPECT_FALSE(g.record_expires_at.IsZero());
  std::vector<Event> replay = engine->Replay(0);
  ASSERT_EQ(replay.size(), 1u);
  EXPECT_EQ(replay[0].type, "indeterminate");
  EXPECT_EQ(replay[0].generation_id, id);
}

TEST(EngineCrashTest, KilledBetweenPutAndQueuedUpdateIsQueuedAndKeyed) {
  base::ScopedTempDir tmp;
  std::string dir = tmp.path() + "/synth-spool";
  { ASSERT_TRUE(openEngine(dir)); }
  runChildUntilKilled([&](int) {
    auto engine = openEngine(dir);
    base::FaultInjectingFileSystem faults;
    base::ScopedFileSystemForTesting use(faults);
    // Record and binding are the first two temporary files; the third is
    // the queued update's.
    faults.KillAtCall(base::FsOp::kCreateTemp, 3);
    (void)engine->Accept(base::Background(), SpeechRequest("line", "key"));
  });
  auto engine = openEngine(dir);
  ASSERT_TRUE(engine);
  auto all = engine->List(base::Background());
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].state, kQueued);
  auto again = engine->Accept(base::Background(), SpeechRequest("line", "key"));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->id, (*all)[0].id);
  EXPECT_EQ(engine->List(base::Background())->size(), 1u);
}

TEST(EngineCrashTest, SecondEngineOnOneSpoolIsRefused) {
  base::ScopedTempDir tmp;
  std::string dir = tmp.path() + "/synth-spool";
  auto first = openEngine(dir);
  auto second = OpenEngine(base::Background(), dir, kKey, std::make_shared<TestCatalog>());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message().rfind("generation: open spool: ", 0), 0u) << second.error().message();
  auto short_key = OpenEngine(base::Background(), tmp.path() + "/other", std::string(31, 'k'), nullptr);
  ASSERT_FALSE(short_key.ok());
  EXPECT_EQ(short_key.error().message(), "generation: stored synth-spool key is 31 bytes: spool key is not 32 bytes");
}

}  // namespace
}  // namespace synth
