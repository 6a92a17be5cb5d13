/*
 * Arm and Stop change deadline_ and stop_ under mu_, and the timer thread reads both in a loop
 * until it is stopped or cancels once.
 */
#include "zarnu-tools/code/src/bot/providers/watchdog.h"

#include "base/format.h"
#include "base/thread.h"

namespace tools::bot::providers {

const base::Error& ErrStreamIdle() {
  static const base::Error* err = new base::Error(base::Error::New("stream idle"));
  return *err;
}

Watchdog::Watchdog(std::chrono::milliseconds idle, base::CancelCauseFunc cancel)
    : idle_(idle), cancel_(std::move(cancel)), deadline_(std::chrono::steady_clock::now() + idle) {
  base::Result<std::thread> t = base::StartThread([this] { run(); });
  if (t.ok()) {
    thread_ = std::move(*t);
  } else {
    err_ = base::Errorf("watch the stream: %w", t.error());
  }
}

Watchdog::~Watchdog() { Stop(); }

// Needs no notify: with a 30 s limit armed at 20 s, the thread wakes at 30, sees 50 and waits
// again.
void Watchdog::Arm() {
  std::lock_guard<std::mutex> lock(mu_);
  deadline_ = std::chrono::steady_clock::now() + idle_;
}

void Watchdog::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Watchdog::run() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    if (std::chrono::steady_clock::now() >= deadline_) {
      // Unlocked first, so code run by the cancellation can call Arm without deadlock.
      lock.unlock();
      cancel_(ErrStreamIdle());
      return;
    }
    cv_.wait_until(lock, deadline_);
  }
}

}  // namespace tools::bot::providers
