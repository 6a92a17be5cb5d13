// The live clock: one progress line redrawn on the error stream while one
// entity is analysed, so a person at a terminal sees the run is alive. The
// clock thread waits on its ticker and at each tick writes a carriage return
// and the bar with the time since the clock was made, under the clock's
// lock, in one Write. Drawing happens only at a terminal: isTerminal is the
// test the runs use. Safe from several threads.
//
//   liveClock clock(diag, "Scenes", 3, 12, std::chrono::seconds(5));
//   ... analyse ...
//   std::chrono::nanoseconds took = clock.stopClock();
#ifndef TOOLS_BOTCMD_COMMANDS_LIVECLOCK_H_
#define TOOLS_BOTCMD_COMMANDS_LIVECLOCK_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "zarnu-tools/code/src/common/logging/writer.h"

namespace tools::botcmd::commands {

// The stop signal of a clock: closed once, waited on by the ticker.
class clockStop {
 public:
  // Closes the signal; true only for the call that closed it.
  bool Close();
  bool Closed() const;
  // Waits until the signal closes or d passes; true when it closed.
  bool WaitFor(std::chrono::nanoseconds d) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool closed_ = false;
};

// What paces a clock. Wait returns true at the next tick and false once
// stop is closed.
class clockTicker {
 public:
  virtual ~clockTicker() = default;
  virtual bool Wait(const clockStop& stop) = 0;
};

// A ticker that ticks every interval of real time.
std::unique_ptr<clockTicker> newIntervalTicker(std::chrono::nanoseconds interval);

// The monotonic time source of a clock; empty means the steady clock.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

class liveClock {
 public:
  // Records the start time; with a writer and a positive interval starts
  // the clock thread on ticker (absent: newIntervalTicker(interval)),
  // otherwise no thread runs and the clock counts as done at once.
  liveClock(std::shared_ptr<logging::Writer> w, std::string label, int64_t current, int64_t total,
            std::chrono::nanoseconds interval, std::unique_ptr<clockTicker> ticker = nullptr, MonotonicClock now = {});
  ~liveClock();
  liveClock(const liveClock&) = delete;
  liveClock& operator=(const liveClock&) = delete;

  // The time since the start; signals stop unless already signalled and
  // waits for the thread to end.
  std::chrono::nanoseconds stopClock();
  // Whether a clock thread was started.
  bool running() const { return thread_started_; }

 private:
  void run();
  void draw();
  std::chrono::steady_clock::time_point now() const;

  std::shared_ptr<logging::Writer> w_;
  std::string label_;
  int64_t current_;
  int64_t total_;
  std::chrono::nanoseconds interval_;
  std::unique_ptr<clockTicker> ticker_;
  MonotonicClock clock_;
  std::chrono::steady_clock::time_point start_;
  std::mutex mu_;  // held while drawing
  clockStop stop_;
  bool thread_started_ = false;
  std::mutex join_mu_;  // one stopClock at a time joins the thread
  std::thread thread_;
};

// An error writer that is an operating-system file, so the runs can ask
// whether it is a terminal.
class osFileWriter : public logging::FdWriter {
 public:
  osFileWriter(int fd, std::string name) : logging::FdWriter(fd, std::move(name)), fd_(fd) {}
  int fd() const { return fd_; }

 private:
  int fd_;
};

// True when the descriptor's file mode carries the character-device bit (a
// terminal, and also /dev/null); false when it cannot be examined.
bool isTerminal(int fd);

}  // namespace tools::botcmd::commands

#endif  // TOOLS_BOTCMD_COMMANDS_LIVECLOCK_H_
