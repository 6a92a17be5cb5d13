// BoundedQueue is a first-in, first-out queue with a fixed room whose put
// never waits: a full queue refuses the value. One listener reads it; any
// thread puts. Closing wakes the reader, which then sees the end after the
// values still held.
#ifndef ZARNUD_INTERNAL_EVENTS_QUEUE_H_
#define ZARNUD_INTERNAL_EVENTS_QUEUE_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "base/context.h"

namespace zarnud::events {

template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t room) : room_(room) {}

  // Puts v at the end when there is room and the queue is open.
  bool TryPut(const T& v) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_ || items_.size() >= room_) return false;
      items_.push_back(v);
    }
    cv_.notify_one();
    return true;
  }

  // The next value, waiting until one comes; nothing once the queue is
  // closed and empty or ctx has ended.
  std::optional<T> Pop(const base::Context& ctx) {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (!items_.empty()) {
        T v = std::move(items_.front());
        items_.pop_front();
        return v;
      }
      if (closed_ || ctx.Done()) return std::nullopt;
      // The context cannot wake this condition: look at it now and then.
      cv_.wait_for(lock, std::chrono::milliseconds(50));
    }
  }

  // The next value if one is waiting.
  std::optional<T> TryPop() {
    std::lock_guard<std::mutex> lock(mu_);
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }

  void Close() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  bool closed() const {
    std::lock_guard<std::mutex> lock(mu_);
    return closed_;
  }
  size_t size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return items_.size();
  }

 private:
  const size_t room_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace zarnud::events

#endif  // ZARNUD_INTERNAL_EVENTS_QUEUE_H_
