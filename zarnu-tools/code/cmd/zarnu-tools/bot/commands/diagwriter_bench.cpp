// One Write of the diagnostics writer when its queue is full (the line is
// dropped) against one while the drain thread empties the queue into
// /dev/null: a stalled reader must never make a run's writes slower.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/diagwriter.h"

namespace {

using tools::botcmd::commands::newNonBlockingWriter;

// A target that never returns from its first write until released.
class stalledTarget : public tools::logging::Writer {
 public:
  base::Error Write(std::string_view) override {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return released_; });
    return {};
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

const std::string kLine = std::string(120, 'x') + "\n";

void BM_WriteQueueFull(benchmark::State& state) {
  auto target = std::make_shared<stalledTarget>();
  auto w = newNonBlockingWriter(target);
  for (int i = 0; i < 1000; ++i) (void)w->Write(kLine);
  for (auto _ : state) benchmark::DoNotOptimize(w->Write(kLine));
  state.counters["dropped"] = static_cast<double>(w->Dropped());
  target->Release();
  (void)w->closeWithin(std::chrono::seconds(5));
}
BENCHMARK(BM_WriteQueueFull);

void BM_WriteDrainingToDevNull(benchmark::State& state) {
  auto null = tools::logging::OpenLogFile("/dev/null");
  if (!null.ok()) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  auto w = newNonBlockingWriter(*null);
  for (auto _ : state) benchmark::DoNotOptimize(w->Write(kLine));
  state.counters["dropped"] = static_cast<double>(w->Dropped());
  (void)w->closeWithin(std::chrono::seconds(5));
}
BENCHMARK(BM_WriteDrainingToDevNull);

}  // namespace

BENCHMARK_MAIN();
