#include "zarnud/internal/api/lasting_writes.h"

namespace zarnud::api {

namespace {

// Counts one write as ended when it goes, however the write returns.
class Ending {
 public:
  Ending(std::mutex* mu, std::condition_variable* ended, int* running) : mu_(mu), ended_(ended), running_(running) {}
  ~Ending() {
    std::lock_guard<std::mutex> lock(*mu_);
    if (--*running_ == 0) ended_->notify_all();
  }
  Ending(const Ending&) = delete;
  Ending& operator=(const Ending&) = delete;

 private:
  std::mutex* mu_;
  std::condition_variable* ended_;
  int* running_;
};

}  // namespace

void LastingWrites::run(const base::Context& ctx, const std::function<void(const base::Context&)>& write) {
  bool closed = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed = closed_;
    if (!closed) ++running_;
  }
  if (closed) {
    // The shutdown no longer waits: the write ends with its request.
    write(ctx);
    return;
  }
  Ending ending(&mu_, &ended_, &running_);
  write(base::WithoutCancel(ctx));
}

void LastingWrites::Close() {
  std::unique_lock<std::mutex> lock(mu_);
  closed_ = true;
  ended_.wait(lock, [this] { return running_ == 0; });
}

int LastingWrites::Running() const {
  std::lock_guard<std::mutex> lock(mu_);
  return running_;
}

}  // namespace zarnud::api
