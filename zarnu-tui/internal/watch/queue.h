// Queue is a first-in, first-out queue with a fixed room, for handing values
// from one thread to another. TryPut never waits and refuses a value when the
// queue is full; Put waits for room. Closing wakes every waiter: Put then
// refuses, and Pop hands out what is still held and then reports the end.
// Safe from several threads.
//
//   watch::Queue<Event> q(50);
//   q.TryPut(e);                                  // false when full
//   while (std::optional<Event> e = q.Pop()) ...  // until Close
#ifndef ZARNU_TUI_INTERNAL_WATCH_QUEUE_H_
#define ZARNU_TUI_INTERNAL_WATCH_QUEUE_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace tui::watch {

template <class T>
class Queue {
 public:
  explicit Queue(size_t room) : room_(room) {}
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Puts v at the end when the queue is open and has room.
  bool TryPut(T v) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_ || items_.size() >= room_) return false;
      items_.push_back(std::move(v));
    }
    changed_.notify_all();
    return true;
  }

  // Puts v at the end, waiting for room; false once the queue is closed.
  bool Put(T v) {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait(lock, [&] { return closed_ || items_.size() < room_; });
    if (closed_) return false;
    items_.push_back(std::move(v));
    lock.unlock();
    changed_.notify_all();
    return true;
  }

  // The first value, waiting until one comes; none once the queue is closed
  // and empty.
  std::optional<T> Pop() {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    lock.unlock();
    changed_.notify_all();
    return v;
  }

  void Close() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      closed_ = true;
    }
    changed_.notify_all();
  }

  size_t size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return items_.size();
  }

 private:
  const size_t room_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace tui::watch

#endif  // ZARNU_TUI_INTERNAL_WATCH_QUEUE_H_
