/*
 * Wraps each item in a catch-all that keeps the first exception under a mutex and, once the pool
 * call has returned, rethrows it ahead of any context error.
 */
#include "tolqprotocol/draft/each_concurrently.h"

#include <exception>
#include <mutex>

#include "tolqprotocol/history/worker_pool.h"

namespace tolq {

base::Error eachConcurrently(const base::Context& ctx, int64_t n, const std::function<void(int64_t)>& work) {
  std::mutex mu;
  std::exception_ptr thrown;
  base::Error err = forEachConcurrently(ctx, n, [&](int64_t i) {
    try {
      work(i);
    } catch (...) {
      std::lock_guard<std::mutex> hold(mu);
      if (!thrown) thrown = std::current_exception();
    }
  });
  if (thrown) std::rethrow_exception(thrown);
  return err;
}

}  // namespace tolq
