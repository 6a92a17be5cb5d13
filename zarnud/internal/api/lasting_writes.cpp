#include "zarnud/internal/api/lasting_writes.h"

#include <memory>
#include <thread>
#include <vector>

#include "base/thread.h"
#include "tolqprotocol/lock/write_give_up.h"

namespace zarnud::api {

namespace {

// Counts one write as ended when it goes, however the write returns.
class Ending {
 public:
  Ending(std::mutex* mu, std::condition_variable* ended, std::map<int, base::CancelFunc>* running, int id)
      : mu_(mu), ended_(ended), running_(running), id_(id) {}
  ~Ending() {
    std::lock_guard<std::mutex> lock(*mu_);
    running_->erase(id_);
    if (running_->empty()) ended_->notify_all();
  }
  Ending(const Ending&) = delete;
  Ending& operator=(const Ending&) = delete;

 private:
  std::mutex* mu_;
  std::condition_variable* ended_;
  std::map<int, base::CancelFunc>* running_;
  int id_;
};

}  // namespace

bool LastingWrites::begin(const base::CancelFunc& cancel, int* id) {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return false;
  *id = next_++;
  running_[*id] = cancel;
  return true;
}

void LastingWrites::run(const base::Context& ctx, const std::function<void(const base::Context&)>& write) {
  // Either way the request's end, one that came before this call included,
  // refuses the write's first change, so that a write given up before it
  // changes nothing.
  auto [lasting, cancel] = base::WithCancel(base::WithoutCancel(ctx));
  int id = 0;
  if (!begin(cancel, &id)) {
    // Closed: the shutdown no longer waits, the write ends with its request.
    write(tolq::WithWriteGivenUpBy(ctx, ctx));
    return;
  }
  Ending ending(&mu_, &ended_, &running_, id);
  write(tolq::WithWriteGivenUpBy(lasting, ctx));
}

void LastingWrites::Start(std::function<void(const base::Context&)> task) {
  auto [lasting, cancel] = base::WithCancel(base::Background());
  int id = 0;
  if (!begin(cancel, &id)) {
    cancel();
    task(lasting);
    return;
  }
  // Held by the thread and by this call, so that a task run here after a
  // refused start is still counted.
  auto ending = std::make_shared<Ending>(&mu_, &ended_, &running_, id);
  base::Result<std::thread> t = base::StartThread([task, ctx = lasting, ending] { task(ctx); });
  if (t.ok()) {
    t->detach();
  } else {
    task(lasting);
  }
}

ClosedWrites LastingWrites::Close(std::chrono::nanoseconds bound) {
  std::unique_lock<std::mutex> lock(mu_);
  closed_ = true;
  ClosedWrites closed;
  if (ended_.wait_for(lock, bound, [this] { return running_.empty(); })) return closed;
  std::vector<base::CancelFunc> cancels;
  for (const auto& [id, cancel] : running_) cancels.push_back(cancel);
  closed.cancelled = static_cast<int>(cancels.size());
  lock.unlock();
  for (const base::CancelFunc& cancel : cancels) cancel();
  lock.lock();
  ended_.wait_for(lock, bound, [this] { return running_.empty(); });
  closed.left = static_cast<int>(running_.size());
  return closed;
}

int LastingWrites::Running() const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(running_.size());
}

}  // namespace zarnud::api
