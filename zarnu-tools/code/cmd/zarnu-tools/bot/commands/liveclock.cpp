/*
 * A background thread alternates between waiting on the ticker and drawing, until the stop signal
 * makes the wait return false. stopClock closes that signal and joins the thread, and the
 * destructor goes through the same path, so the thread cannot outlive the members it uses.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/liveclock.h"

#include <sys/stat.h>

#include "base/thread.h"
#include "zarnu-tools/code/src/common/ux/format.h"

namespace tools::botcmd::commands {

bool clockStop::Close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return false;
    closed_ = true;
  }
  // Notifying after the lock is released lets a woken waiter take the mutex without blocking on
  // this thread.
  cv_.notify_all();
  return true;
}

bool clockStop::Closed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_;
}

bool clockStop::WaitFor(std::chrono::nanoseconds d) const {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate makes an already closed signal return at once and keeps a spurious wakeup from
  // passing for a tick.
  return cv_.wait_for(lock, d, [&] { return closed_; });
}

namespace {

class intervalTicker : public clockTicker {
 public:
  explicit intervalTicker(std::chrono::nanoseconds interval) : interval_(interval) {}
  bool Wait(const clockStop& stop) override { return !stop.WaitFor(interval_); }

 private:
  std::chrono::nanoseconds interval_;
};

}  // namespace

std::unique_ptr<clockTicker> newIntervalTicker(std::chrono::nanoseconds interval) {
  return std::make_unique<intervalTicker>(interval);
}

liveClock::liveClock(std::shared_ptr<logging::Writer> w, std::string label, int64_t current, int64_t total,
                     std::chrono::nanoseconds interval, std::unique_ptr<clockTicker> ticker, MonotonicClock now)
    : w_(std::move(w)),
      label_(std::move(label)),
      current_(current),
      total_(total),
      interval_(interval),
      ticker_(std::move(ticker)),
      clock_(std::move(now)) {
  // The parameter now hides the method, hence this->. The start must be set before the thread
  // exists, because draw reads it.
  start_ = this->now();
  if (!w_ || interval_ <= std::chrono::nanoseconds::zero()) return;
  if (!ticker_) ticker_ = newIntervalTicker(interval_);
  // Without a thread the command runs without its clock.
  base::Result<std::thread> t = base::StartThread([this] { run(); });
  if (!t.ok()) return;
  thread_started_ = true;
  thread_ = std::move(*t);
}

liveClock::~liveClock() { (void)stopClock(); }

std::chrono::steady_clock::time_point liveClock::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void liveClock::run() {
  while (ticker_->Wait(stop_)) draw();
}

void liveClock::draw() {
  std::lock_guard<std::mutex> lock(mu_);
  (void)w_->Write("\r" + ux::ProgressWithElapsed(label_, current_, total_, now() - start_));
}

std::chrono::nanoseconds liveClock::stopClock() {
  // Measured before the join, so waiting for a draw in progress does not add to the result.
  std::chrono::nanoseconds elapsed = now() - start_;
  (void)stop_.Close();
  std::lock_guard<std::mutex> lock(join_mu_);
  // A later call finds the thread already joined and skips this.
  if (thread_.joinable()) thread_.join();
  return elapsed;
}

bool isTerminal(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  return S_ISCHR(st.st_mode);
}

}  // namespace tools::botcmd::commands
