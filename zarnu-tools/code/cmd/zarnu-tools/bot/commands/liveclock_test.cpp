/*
 * Tests the clock without waiting for real intervals: a hand-driven ticker decides when it draws,
 * a settable time source decides what elapsed time it sees, and a counting writer lets the test
 * block until a line has arrived. The three together fix the order of each step, so the drawn text
 * can be compared exactly. The terminal check is tried on real descriptors instead.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/liveclock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <deque>

#include "base/tempdir_testing.h"
#include "zarnu-tools/code/src/common/ux/format.h"

namespace tools::botcmd::commands {
namespace {

// A ticker the test drives: each Tick lets one Wait return true.
class manualTicker : public clockTicker {
 public:
  // The state is shared because the ticker itself is moved into the clock, while the test keeps
  // adding ticks from outside.
  explicit manualTicker(std::shared_ptr<int> ticks, std::shared_ptr<std::mutex> mu,
                        std::shared_ptr<std::condition_variable> cv)
      : ticks_(std::move(ticks)), mu_(std::move(mu)), cv_(std::move(cv)) {}
  bool Wait(const clockStop& stop) override {
    std::unique_lock<std::mutex> lock(*mu_);
    while (true) {
      // Pending ticks are used up before the stop signal is looked at, so a tick already given is
      // not lost when the clock stops.
      if (*ticks_ > 0) {
        --*ticks_;
        return true;
      }
      if (stop.Closed()) return false;
      // Closing the stop signal does not notify this condition variable, so the wait is cut into
      // short spells to notice it.
      cv_->wait_for(lock, std::chrono::milliseconds(5));
    }
  }

 private:
  std::shared_ptr<int> ticks_;
  std::shared_ptr<std::mutex> mu_;
  std::shared_ptr<std::condition_variable> cv_;
};

// A writer that lets the test wait for the n-th write.
class countingWriter : public logging::Writer {
 public:
  base::Error Write(std::string_view bytes) override {
    std::lock_guard<std::mutex> lock(mu_);
    writes_.emplace_back(bytes);
    cv_.notify_all();
    return {};
  }
  std::string WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return writes_.size() >= n; });
    return writes_[n - 1];
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu_);
    return writes_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> writes_;
};

TEST(LiveClockTest, DrawsTheBarOnEveryTick) {
  auto ticks = std::make_shared<int>(0);
  auto mu = std::make_shared<std::mutex>();
  auto cv = std::make_shared<std::condition_variable>();
  auto w = std::make_shared<countingWriter>();
  std::chrono::steady_clock::time_point t0{};
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(t0);
  // The time source holds this mutex by reference. It is declared before the clock, so it is still
  // there when the clock's destructor joins the thread.
  std::mutex now_mu;
  MonotonicClock clock = [now, &now_mu] {
    std::lock_guard<std::mutex> lock(now_mu);
    return *now;
  };
  auto advance = [&](std::chrono::nanoseconds d) {
    std::lock_guard<std::mutex> lock(now_mu);
    *now += d;
  };
  liveClock c(w, "Scenes", 2, 5, std::chrono::seconds(5), std::make_unique<manualTicker>(ticks, mu, cv), clock);
  ASSERT_TRUE(c.running());
  for (int i = 1; i <= 2; ++i) {
    // Time moves before the tick is released, so the draw sees 5 seconds in the first round and 10
    // in the second.
    advance(std::chrono::seconds(5));
    {
      std::lock_guard<std::mutex> lock(*mu);
      ++*ticks;
    }
    cv->notify_all();
    // Waiting for the write also keeps the next advance from changing the time under this draw.
    EXPECT_EQ(w->WaitFor(static_cast<size_t>(i)),
              "\r" + ux::ProgressWithElapsed("Scenes", 2, 5, std::chrono::seconds(5 * i)));
  }
  advance(std::chrono::seconds(1));
  // 5 + 5 + 1 gives 11. The second call measures again instead of repeating the first result,
  // hence 12 after one more second.
  EXPECT_EQ(c.stopClock(), std::chrono::seconds(11));
  advance(std::chrono::seconds(1));
  EXPECT_EQ(c.stopClock(), std::chrono::seconds(12));
  EXPECT_EQ(w->Count(), 2u);
}

// Without a thread stopClock must still return, and the time it gives comes from the steady clock,
// so only its sign can be checked.
TEST(LiveClockTest, NoThreadWithoutWriterOrInterval) {
  auto w = std::make_shared<countingWriter>();
  liveClock none(nullptr, "Scenes", 1, 1, std::chrono::seconds(5));
  liveClock zero(w, "Scenes", 1, 1, std::chrono::seconds(0));
  EXPECT_FALSE(none.running());
  EXPECT_FALSE(zero.running());
  EXPECT_GE(none.stopClock(), std::chrono::nanoseconds::zero());
  EXPECT_GE(zero.stopClock(), std::chrono::nanoseconds::zero());
  EXPECT_EQ(w->Count(), 0u);
}

TEST(LiveClockTest, TerminalTestIsTheCharacterDeviceBit) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(isTerminal(slave));
  ::close(master);
  ::close(slave);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_FALSE(isTerminal(fds[1]));
  ::close(fds[0]);
  ::close(fds[1]);
  base::ScopedTempDir dir;
  int file = ::open((dir.path() + "/err.log").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(file, 0);
  EXPECT_FALSE(isTerminal(file));
  ::close(file);
  // This is a character device but no terminal, and the check accepts it all the same.
  int null = ::open("/dev/null", O_WRONLY);
  EXPECT_TRUE(isTerminal(null));
  ::close(null);
  EXPECT_FALSE(isTerminal(-1));
}

}  // namespace
}  // namespace tools::botcmd::commands
