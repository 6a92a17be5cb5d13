// Watchdog cancels a request context when no data has arrived for its idle
// limit: a timer thread that Arm() pushes back a full limit each time. The
// timer thread does nothing but cancel; the caller's thread sees the
// transfer end and maps the error. Stops when destroyed.
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_WATCHDOG_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_WATCHDOG_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/context.h"
#include "base/error.h"

namespace tools::bot::providers {

// "stream idle": the cancellation cause of a stalled request.
const base::Error& ErrStreamIdle();

class Watchdog {
 public:
  Watchdog(std::chrono::milliseconds idle, base::CancelCauseFunc cancel);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Restarts the idle limit from now.
  void Arm();
  // Stops the timer; the context is left as it is.
  void Stop();
  // Why no timer runs ("watch the stream: start thread: ..."); none when
  // it runs. A stream nobody watches may hang: its caller does not start it.
  const base::Error& Err() const { return err_; }

 private:
  void run();

  std::chrono::milliseconds idle_;
  base::CancelCauseFunc cancel_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::chrono::steady_clock::time_point deadline_;
  bool stop_ = false;
  base::Error err_;
  std::thread thread_;
};

}  // namespace tools::bot::providers

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_WATCHDOG_H_
