/*
 * Keeps one process-wide binder behind a mutex; a call copies it under the lock and runs the copy
 * after the lock is released, so a slow binder holds up neither SetPendingBinder nor other calls.
 */
#include "zarnud/internal/api/pending_binding.h"

#include <mutex>

namespace zarnud::api {

namespace {

std::mutex& binderMutex() {
  static auto* mu = new std::mutex;
  return *mu;
}

PendingBinder& binder() {
  static auto* b = new PendingBinder([](const base::Context&, const std::string&) -> base::Result<int64_t> {
    return base::Error::New("pending binder is not configured");
  });
  return *b;
}

PendingBinder currentBinder() {
  std::lock_guard<std::mutex> lock(binderMutex());
  return binder();
}

}  // namespace

void SetPendingBinder(PendingBinder b) {
  std::lock_guard<std::mutex> lock(binderMutex());
  binder() = std::move(b);
}

base::Result<int64_t> bindPending(const base::Context& ctx, const std::string& path) {
  return currentBinder()(ctx, path);
}

}  // namespace zarnud::api
