#include "tolqprotocol/history/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace tolq {

base::Error forEachConcurrently(const base::Context& ctx, int64_t n, const std::function<void(int64_t)>& work) {
  if (n > 0) {
    const int64_t workers = std::min<int64_t>(n, kMaxPoolWorkers);
    std::atomic<int64_t> next{0};
    auto run = [&] {
      for (;;) {
        if (ctx.Done()) return;
        const int64_t i = next.fetch_add(1);
        if (i >= n) return;
        work(i);
      }
    };
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(workers - 1));
    for (int64_t w = 1; w < workers; ++w) threads.emplace_back(run);
    run();  // the calling thread is the first worker
    for (std::thread& t : threads) t.join();
  }
  return ctx.Err();
}

}  // namespace tolq
