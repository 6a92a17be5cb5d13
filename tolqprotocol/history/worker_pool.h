// The bounded worker pool for per-file work of a snapshot (hashing,
// observing, listing). At most eight threads work at once.
//
// forEachConcurrently hands out the indexes of a fixed range from one
// atomic counter; each index below n is handed out exactly once unless the
// context ends first. runQueued runs a queue that its items may add to
// while they run (a directory listed queues its subdirectories and files).
// Work items should write only their own result slot; the caller reads the
// slots after the call returns. Safe to call from any thread.
//
//   std::vector<base::Error> errs(files.size());
//   base::Error err = tolq::forEachConcurrently(ctx, files.size(),
//                                               [&](int64_t i) { errs[i] = Hash(files[i]); });
//
//   base::Error err = tolq::runQueued(ctx, [&](tolq::WorkQueue& q) { q.Add([&] { List(q, "story"); }); });
#ifndef TOLQPROTOCOL_HISTORY_WORKER_POOL_H_
#define TOLQPROTOCOL_HISTORY_WORKER_POOL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace tolq {

// The most workers a pool starts.
inline constexpr int kMaxPoolWorkers = 8;

// Runs work(i) for every i in [0, n) on min(n, 8) workers (none when n <= 0;
// fewer when threads cannot be started, down to the calling thread alone)
// and waits for them. A worker tests the context before each item and stops
// when it has ended. Returns the context's error, or none.
base::Error forEachConcurrently(const base::Context& ctx, int64_t n, const std::function<void(int64_t)>& work);

// The items of one runQueued call. Items added with AddAhead are taken
// before every item added with Add; each kind in the order added. Safe from
// the items running on any worker.
class WorkQueue {
 public:
  // Queues item; dropped once the queue has ended (the context ended).
  void Add(std::function<void()> item);
  void AddAhead(std::function<void()> item);
  // Add for each item in order, under one hold of the queue.
  void AddEach(std::vector<std::function<void()>> items);

  struct State;

 private:
  friend base::Error runQueued(const base::Context& ctx, const std::function<void(WorkQueue&)>& seed);
  explicit WorkQueue(State* state) : state_(state) {}
  State* state_;
};

// Calls seed on the calling thread to queue the first items, then runs every
// queued item, those the items add included, on up to eight workers (the
// calling thread is one; the others start as items wait for them), and
// returns when none is queued or running. A worker tests the context before
// each item; once it has ended no item starts and the queued ones are
// dropped. Returns the context's error, or none.
base::Error runQueued(const base::Context& ctx, const std::function<void(WorkQueue&)>& seed);

// Work run beside the caller: on a thread of its own, started at once, or,
// when no thread can start, on the thread that waits for it. The work must
// not throw. The destructor waits for a started thread but runs nothing.
class SideTask {
 public:
  explicit SideTask(std::function<void()> work);
  ~SideTask();
  SideTask(const SideTask&) = delete;
  SideTask& operator=(const SideTask&) = delete;

  // Returns once the work has run (running it here if no thread took it).
  void Wait();

 private:
  std::function<void()> work_;
  std::thread thread_;
  bool waited_ = false;
};

}  // namespace tolq

#endif  // TOLQPROTOCOL_HISTORY_WORKER_POOL_H_
