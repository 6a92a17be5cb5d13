#include "zarnud/internal/api/lasting_writes.h"

#include <vector>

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

void LastingWrites::run(const base::Context& ctx, const std::function<void(const base::Context&)>& write) {
  auto [lasting, cancel] = base::WithCancel(base::WithoutCancel(ctx));
  int id = 0;
  bool own = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Closed: the shutdown no longer waits, the write ends with its request.
    // Given up already: the write's first call fails with the request's end.
    own = !closed_ && !ctx.Done();
    if (own) {
      id = next_++;
      running_[id] = cancel;
    }
  }
  if (!own) {
    write(ctx);
    return;
  }
  Ending ending(&mu_, &ended_, &running_, id);
  write(tolq::WithWriteGivenUpBy(lasting, ctx));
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
