/*
 * Checks the writer against targets the test controls: one that blocks its first write, one that
 * captures, and the error stream of a spawned helper process. The blocking target makes drop
 * counts exact, because a test can wait until the drain thread is stuck inside the target before
 * it fills the queue. Refusing the thread start drives the other path, where Write calls the
 * target itself. With a drain thread running, closeWithin or flushWithin comes before the target's
 * lines are compared, since until then lines may still be on their way.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/diagwriter.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "base/format.h"
#include "base/thread.h"
#include "base/timescale_testing.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/progressline.h"
#include "zarnu-tools/code/src/common/logging/capture_testing.h"

// posix_spawn takes the child's environment as an argument; passing this one gives the helper the
// test's own.
extern char** environ;

namespace tools::botcmd::commands {
namespace {

// A target whose first Write blocks until released; it keeps every line.
class blockingTarget : public logging::Writer {
 public:
  // entered_ is set before the wait, so later calls skip the block and append at once. The line is
  // stored after the release, so Lines stays empty while the drain thread is held.
  base::Error Write(std::string_view bytes) override {
    std::unique_lock<std::mutex> lock(mu_);
    if (!entered_) {
      entered_ = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return released_; });
    }
    lines_.emplace_back(bytes);
    return base::Error::New("target refuses");  // ignored by the writer
  }
  void WaitEntered() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return entered_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  // Serves both waits, for entered_ and for released_; each has its own predicate, so a wake-up
  // meant for the other does no harm.
  std::condition_variable cv_;
  bool entered_ = false;
  bool released_ = false;
  std::vector<std::string> lines_;
};

TEST(DiagWriterTest, BlockedReaderDropsBeyondTheQueueAndKeepsOrder) {
  auto target = std::make_shared<blockingTarget>();
  std::shared_ptr<nonBlockingWriter> w = newNonBlockingWriter(target);
  ASSERT_FALSE(w->Write("line 0\n"));
  target->WaitEntered();
  for (int i = 1; i < 300; ++i) EXPECT_FALSE(w->Write(base::Sprintf("line %d\n", i)));
  EXPECT_EQ(w->Dropped(), 43u);
  // The drain thread is still held, so a zero limit must fail, but the queue is closed from here
  // on.
  EXPECT_FALSE(w->closeWithin(std::chrono::nanoseconds(0)));
  // Write looks at closed before it looks at the queue's size, so this line is not counted
  // although the queue is full.
  EXPECT_FALSE(w->Write("after close\n"));
  target->Release();
  EXPECT_TRUE(w->closeWithin(base::ScaledBound(std::chrono::minutes(1))));
  std::vector<std::string> lines = target->Lines();
  ASSERT_EQ(lines.size(), 257u);
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], base::Sprintf("line %d\n", i));
  EXPECT_EQ(w->Dropped(), 43u);
}

TEST(DiagWriterTest, AFlushWaitsForWhatWasQueuedAndLeavesTheQueueOpen) {
  auto target = std::make_shared<blockingTarget>();
  std::shared_ptr<nonBlockingWriter> w = newNonBlockingWriter(target, true);
  ASSERT_FALSE(w->Write("\rScenes 1/2"));
  target->WaitEntered();
  ASSERT_FALSE(w->Write("\rScenes 2/2"));
  ASSERT_FALSE(w->Write("\n"));
  // The reader holds the first line: the flush gives up at its limit.
  EXPECT_FALSE(w->flushWithin(std::chrono::nanoseconds(0)));
  target->Release();
  // Three lines were queued, so the flush waits until flushed reaches 3. That count rises after
  // the target returns, so Lines is complete below.
  ASSERT_TRUE(w->flushWithin(std::chrono::minutes(1)));
  const std::string clear(kClearRow);
  EXPECT_EQ(target->Lines(), (std::vector<std::string>{"\rScenes 1/2", clear + "\rScenes 2/2", "\n"}));
  // A flush of nothing queued returns at once; the writer still takes
  // lines after it.
  EXPECT_TRUE(w->flushWithin(std::chrono::nanoseconds(0)));
  ASSERT_FALSE(w->Write("after the flush\n"));
  ASSERT_TRUE(w->closeWithin(std::chrono::minutes(1)));
  EXPECT_EQ(target->Lines().back(), "after the flush\n");
}

TEST(DiagWriterTest, ABlockedTerminalDropsAndCountsAsAPipeDoes) {
  // Bars and records alike take one entry each, whatever the target.
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    auto target = std::make_shared<blockingTarget>();
    std::shared_ptr<nonBlockingWriter> w = newNonBlockingWriter(target, terminal);
    ASSERT_FALSE(w->Write("\rScenes 0/300"));
    target->WaitEntered();
    for (int i = 1; i < 300; ++i) {
      // Odd numbers send a record and even ones a bar; 299 writes for 256 places again leave 43
      // dropped.
      EXPECT_FALSE(w->Write(i % 2 ? base::Sprintf("record %d\n", i) : base::Sprintf("\rScenes %d/300", i)));
    }
    EXPECT_EQ(w->Dropped(), 43u);
    target->Release();
    EXPECT_TRUE(w->closeWithin(base::ScaledBound(std::chrono::minutes(1))));
    EXPECT_EQ(target->Lines().size(), 257u);
    EXPECT_EQ(w->Dropped(), 43u);
  }
}

TEST(DiagWriterTest, AtATerminalTheBarStaysBelowTheRecordsAndAPipeGetsTheLinesAsGiven) {
  // The lines of a two-scene run at a terminal, in the order the run
  // writes them.
  const std::vector<std::string> run = {"INFO Analyzing 2 scenes...\n",
                                        "\rScenes 1/2",
                                        "INFO <- scene a call end\n",
                                        "INFO Analyzed in 0s\n",
                                        "\rScenes 1/2 · 0s",
                                        "\rScenes 2/2",
                                        "\rScenes 2/2 · 5s",
                                        "INFO Analyzed in 5s\n",
                                        "\rScenes 2/2 · 5s",
                                        "\n",
                                        "Run statistics\n"};
  const std::string clear(kClearRow);
  // Derived from run by hand: a record under a bar becomes clear, record, bar, and a new bar
  // becomes clear, bar. The first record has no bar to clear, and the lone newline ends the bar,
  // so nothing is cleared or redrawn around the statistics line.
  const std::string on_terminal =
      "INFO Analyzing 2 scenes...\n\rScenes 1/2" + clear + "INFO <- scene a call end\n\rScenes 1/2" + clear +
      "INFO Analyzed in 0s\n\rScenes 1/2" + clear + "\rScenes 1/2 · 0s" + clear + "\rScenes 2/2" + clear +
      "\rScenes 2/2 · 5s" + clear + "INFO Analyzed in 5s\n\rScenes 2/2 · 5s" + clear + "\rScenes 2/2 · 5s" +
      "\nRun statistics\n";
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    for (bool drain_thread : {true, false}) {
      SCOPED_TRACE(drain_thread ? "drain thread" : "written in place");
      auto capture = std::make_shared<logging::CaptureWriter>();
      std::shared_ptr<nonBlockingWriter> w;
      {
        // Lives only in this block, so a refusal covers the writer's construction and nothing
        // after it; left empty, it lets the thread start.
        std::optional<base::ScopedThreadStartRefusal> refuse;
        if (!drain_thread) refuse.emplace();
        w = newNonBlockingWriter(capture, terminal);
      }
      for (const std::string& line : run) (void)w->Write(line);
      ASSERT_TRUE(w->closeWithin(base::ScaledBound(std::chrono::minutes(1))));
      // One write of the target per line: a record and the bar drawn
      // again after it reach the terminal together.
      ASSERT_EQ(capture->Writes().size(), run.size());
      if (terminal) {
        EXPECT_EQ(capture->Text(), on_terminal);
      } else {
        EXPECT_EQ(capture->Writes(), run);
      }
    }
  }
}

TEST(DiagWriterTest, ConcurrentWritersLoseNoPartOfALine) {
  auto capture = std::make_shared<logging::CaptureWriter>();
  std::shared_ptr<nonBlockingWriter> w = newNonBlockingWriter(capture);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([w, t] {
      for (int i = 0; i < 1000; ++i)
        (void)w->Write(base::Sprintf("thread %d line %d %s\n", t, i, std::string(40, 'x')));
    });
  }
  // Joined before the close, because a line written after it is neither stored nor counted and the
  // total would fall short of 8000.
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(w->closeWithin(base::ScaledBound(std::chrono::minutes(1))));
  std::vector<std::string> writes = capture->Writes();
  EXPECT_EQ(writes.size() + w->Dropped(), 8000u);
  std::vector<int> next(8, 0);
  for (const std::string& line : writes) {
    int t = -1, i = -1;
    char tail[64] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d %63s", &t, &i, tail), 3) << line;
    EXPECT_EQ(line, base::Sprintf("thread %d line %d %s\n", t, i, std::string(40, 'x')));
    // One thread's accepted lines keep their order.
    EXPECT_GE(i, next[t]);
    // Drops may leave gaps, so only rising numbers are required: after 0, 1 and 5 the bound is 6,
    // and a later 4 would fail.
    next[t] = i + 1;
  }
}

TEST(DiagWriterTest, CloseTwiceIsHarmless) {
  auto capture = std::make_shared<logging::CaptureWriter>();
  std::shared_ptr<nonBlockingWriter> w = newNonBlockingWriter(capture);
  (void)w->Write("a\n");
  w->Close();
  w->Close();
  // Closes a third time, to no effect, but still waits for the drain thread, so the text is
  // complete below.
  EXPECT_TRUE(w->closeWithin(base::ScaledBound(std::chrono::minutes(1))));
  EXPECT_EQ(capture->Text(), "a\n");
}

TEST(DiagWriterTest, WithoutADrainThreadLinesAreWrittenInPlace) {
  auto capture = std::make_shared<logging::CaptureWriter>();
  std::shared_ptr<nonBlockingWriter> w;
  {
    base::ScopedThreadStartRefusal refuse;
    w = newNonBlockingWriter(capture);
  }
  ASSERT_FALSE(w->Write("a\n"));
  EXPECT_EQ(capture->Text(), "a\n");
  // A zero limit suffices: done was set at construction, when no thread could be started.
  EXPECT_TRUE(w->closeWithin(std::chrono::nanoseconds(0)));
  EXPECT_FALSE(w->Write("after close\n"));
  EXPECT_EQ(capture->Text(), "a\n");
}

// The helper program writes a burst of lines through a writer over its
// error stream and closes it within a short limit.
int runHelper(bool close_read_end) {
  // Returns the helper's exit status, 128 plus the signal number if a signal ended it, or -1 when
  // the pipe or the spawn failed.
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  // Closed before the spawn, so no process holds a read end when the helper writes, and its writes
  // fail instead of blocking.
  if (close_read_end) ::close(fds[0]);
  std::string program = DIAG_HELPER_BINARY;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Held open but unread until the helper has ended; closing it sooner would turn a stalled reader
  // into one that is gone.
  if (!close_read_end) ::close(fds[0]);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A full queue is 256 lines of 1025 bytes, 262400 bytes, more than the 65536 a Linux pipe holds by
// default. With a silent reader the drain thread therefore blocks and closeWithin gives up after
// 200 ms.
TEST(DiagWriterTest, StalledOrClosedErrorStreamDoesNotHoldTheProcess) {
  EXPECT_EQ(runHelper(false), 0) << "a pipe nobody reads";
  EXPECT_EQ(runHelper(true), 0) << "a pipe whose reader is gone";
}

}  // namespace
}  // namespace tools::botcmd::commands
