#include "tolqprotocol/history/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "base/thread.h"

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
    for (int64_t w = 1; w < workers; ++w) {
      // A worker that cannot start leaves its share to the others.
      base::Result<std::thread> t = base::StartThread(run);
      if (!t.ok()) break;
      threads.push_back(std::move(*t));
    }
    run();  // the calling thread is the first worker
    for (std::thread& t : threads) t.join();
  }
  return ctx.Err();
}

// One mutex guards the queues, the counts and the threads; items run
// outside it.
struct WorkQueue::State {
  explicit State(const base::Context& c) : ctx(c) {}

  const base::Context& ctx;
  std::mutex mu;
  std::condition_variable wake;
  std::deque<std::function<void()>> ahead;
  std::deque<std::function<void()>> normal;
  int running = 0;                   // items being run
  int waiting = 0;                   // workers waiting for an item
  int woken = 0;                     // of those, the ones woken and not yet running
  int starting = 0;                  // workers being started outside the mutex
  bool ended = false;                // nothing is left to run, or the context ended
  std::vector<std::thread> threads;  // the workers besides the calling thread

  void Put(std::vector<std::function<void()>> items, bool first);
  void Work();
};

void WorkQueue::State::Put(std::vector<std::function<void()>> items, bool first) {
  int start = 0;
  {
    std::lock_guard lock(mu);
    if (ended) return;
    std::deque<std::function<void()>>& to = first ? ahead : normal;
    for (std::function<void()>& item : items) {
      to.push_back(std::move(item));
      const size_t queued = ahead.size() + normal.size();
      // A waiting worker is woken for each item until every waiting worker
      // has been: one already woken has yet to take its item.
      if (waiting > woken) {
        ++woken;
        wake.notify_one();
      }
      // Another worker starts while queued items outnumber the waiting
      // ones.
      const size_t workers = threads.size() + static_cast<size_t>(starting) + 1;
      if (queued > static_cast<size_t>(waiting) && workers < static_cast<size_t>(kMaxPoolWorkers)) {
        ++starting;
        ++start;
      }
    }
  }
  // The workers are started outside the mutex, so that the running ones go
  // on taking items meanwhile. The caller is a running item (or the seed),
  // so the queue cannot end for want of work before they are counted; the
  // join waits for every start.
  for (int i = 0; i < start; ++i) {
    // A worker that cannot start is one fewer: the others take its items.
    base::Result<std::thread> worker = base::StartThread([this] { Work(); });
    std::lock_guard lock(mu);
    if (worker.ok()) threads.push_back(std::move(*worker));
    --starting;
    if (starting == 0) wake.notify_all();
  }
}

void WorkQueue::State::Work() {
  std::unique_lock lock(mu, std::defer_lock);
  bool ran = false;  // an item just ran and still counts as running
  for (;;) {
    // The context is asked outside the queue's mutex.
    const bool cancelled = ctx.Done();
    lock.lock();
    // The item that ran stops counting under the same hold that takes the
    // next one.
    if (ran) {
      --running;
      ran = false;
    }
    if (!ended && cancelled) {
      ended = true;
      ahead.clear();
      normal.clear();
      wake.notify_all();
    }
    if (ended) return;
    std::deque<std::function<void()>>& from = !ahead.empty() ? ahead : normal;
    if (!from.empty()) {
      std::function<void()> item = std::move(from.front());
      from.pop_front();
      ++running;
      lock.unlock();
      item();
      item = nullptr;  // whatever it holds goes before the next item
      ran = true;
      continue;
    }
    if (running == 0) {
      ended = true;
      wake.notify_all();
      return;
    }
    ++waiting;
    wake.wait(lock);
    --waiting;
    if (woken > 0) --woken;
    lock.unlock();
  }
}

void WorkQueue::Add(std::function<void()> item) {
  std::vector<std::function<void()>> items;
  items.push_back(std::move(item));
  state_->Put(std::move(items), false);
}

void WorkQueue::AddAhead(std::function<void()> item) {
  std::vector<std::function<void()>> items;
  items.push_back(std::move(item));
  state_->Put(std::move(items), true);
}

void WorkQueue::AddEach(std::vector<std::function<void()>> items) { state_->Put(std::move(items), false); }

SideTask::SideTask(std::function<void()> work) : work_(std::move(work)) {
  // When no thread starts, Wait runs the work instead.
  base::Result<std::thread> t = base::StartThread(work_);
  if (t.ok()) thread_ = std::move(*t);
}

SideTask::~SideTask() {
  if (thread_.joinable()) thread_.join();
}

void SideTask::Wait() {
  if (waited_) return;
  waited_ = true;
  if (thread_.joinable()) {
    thread_.join();
  } else {
    work_();
  }
}

base::Error runQueued(const base::Context& ctx, const std::function<void(WorkQueue&)>& seed) {
  WorkQueue::State state(ctx);
  WorkQueue queue(&state);
  // The seed counts as a running item, so that workers it starts do not
  // see the queue end before it has queued everything.
  state.running = 1;
  seed(queue);
  {
    std::lock_guard lock(state.mu);
    --state.running;
  }
  state.Work();  // the calling thread is the first worker
  // Once the queue has ended no item runs that could start a worker; an
  // item still running after the context ended may be starting some.
  std::vector<std::thread> threads;
  {
    std::unique_lock lock(state.mu);
    state.wake.wait(lock, [&] { return state.starting == 0; });
    threads.swap(state.threads);
  }
  for (std::thread& t : threads) t.join();
  return ctx.Err();
}

}  // namespace tolq
