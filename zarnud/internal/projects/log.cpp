/*
 * Shares one log function between threads: a writer takes a reference under the mutex and calls
 * the function after unlocking, so a slow log does not block SetLog.
 */
#include "zarnud/internal/projects/log.h"

#include <memory>
#include <mutex>

namespace zarnud::projects {

namespace {

std::mutex& logMutex() {
  // Allocated once and never freed, so threads still logging during process exit find it intact.
  static auto* mu = new std::mutex;
  return *mu;
}

std::shared_ptr<const std::function<void(const std::string&)>>& logFunction() {
  static auto* f = new std::shared_ptr<const std::function<void(const std::string&)>>;
  return *f;
}

}  // namespace

void SetLog(std::function<void(const std::string&)> log) {
  auto f = std::make_shared<const std::function<void(const std::string&)>>(std::move(log));
  std::lock_guard<std::mutex> lock(logMutex());
  logFunction() = std::move(f);
}

void logLine(const std::string& line) {
  std::shared_ptr<const std::function<void(const std::string&)>> f;
  {
    std::lock_guard<std::mutex> lock(logMutex());
    f = logFunction();
  }
  // f is null before the first SetLog; *f is empty when SetLog was given an empty function, and
  // calling that would throw.
  if (f && *f) (*f)(line);
}

}  // namespace zarnud::projects
