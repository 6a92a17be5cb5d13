/*
 * Keeps one process-wide log function behind a mutex; DaemonLogLine takes a shared copy under the
 * lock and calls it after release, so the function may itself log or be replaced meanwhile.
 */
#include "zarnud/internal/logging/daemon_log.h"

#include <memory>
#include <mutex>

#include "zarnud/internal/logging/line_text.h"

namespace zarnud::logging {

namespace {

using Func = std::function<void(const std::string&)>;

std::mutex& logMutex() {
  // Never deleted, so logging still works during static destruction.
  static auto* mu = new std::mutex;
  return *mu;
}

std::shared_ptr<const Func>& logFunc() {
  static auto* f = new std::shared_ptr<const Func>;
  return *f;
}

}  // namespace

void SetDaemonLog(Func log) {
  auto held = std::make_shared<const Func>(std::move(log));
  std::lock_guard<std::mutex> lock(logMutex());
  logFunc() = std::move(held);
}

void DaemonLogLine(const std::string& line) {
  std::shared_ptr<const Func> f;
  {
    std::lock_guard<std::mutex> lock(logMutex());
    f = logFunc();
  }
  if (f && *f) (*f)(LogLineText(line));
}

}  // namespace zarnud::logging
