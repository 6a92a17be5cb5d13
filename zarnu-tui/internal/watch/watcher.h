// Watcher reports changes to the entries directly inside the folders added
// to it, from the kernel's file notifications: each change is an Event with
// the entry's path (the folder's own path for a change to the folder
// itself) and its operation bits. A reader thread moves the kernel's
// notices into a queue with a fixed room and waits while it is full; a
// notice that the kernel had to drop meanwhile, or a failed read, comes out
// of the queue as an error. Closing ends the stream.
//
//   base::Result<std::unique_ptr<watch::Watcher>> w = watch::Watcher::New(50);
//   (*w)->Add("/stories/kestrel");
//   for (watch::Notice n; (*w)->Next(&n);) ...   // until Close
//
// Add and Close from one thread; Next from one other thread.
#ifndef ZARNU_TUI_INTERNAL_WATCH_WATCHER_H_
#define ZARNU_TUI_INTERNAL_WATCH_WATCHER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "base/error.h"
#include "base/result.h"
#include "zarnu-tui/internal/watch/queue.h"

namespace tui::watch {

// Operation bits of an event.
inline constexpr uint32_t kCreate = 1;  // made or moved in
inline constexpr uint32_t kWrite = 2;   // written
inline constexpr uint32_t kRemove = 4;  // deleted, or the folder itself deleted
inline constexpr uint32_t kRename = 8;  // moved away, or the folder itself moved
inline constexpr uint32_t kChmod = 16;  // mode, owner or times changed

struct Event {
  std::string path;
  uint32_t op = 0;
};

// One item of the stream: an event, or (err set) a failure of the watcher.
struct Notice {
  Event event;
  base::Error err;
};

class Watcher {
 public:
  // A running watcher with room for `room` notices; the system's refusal as
  // "watch: ..." when it has no notification instance or thread to give.
  static base::Result<std::unique_ptr<Watcher>> New(size_t room);
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Watches the entries directly inside dir (not deeper levels).
  base::Error Add(std::string_view dir);
  // The next notice, waiting until one comes; false once closed.
  bool Next(Notice* notice);
  // Wakes and joins the reader and ends the stream. Idempotent.
  void Close();

 private:
  Watcher(int fd, int wake_read, int wake_write, size_t room);
  void readLoop();
  // Turns the records in buf[0, n) into notices; false once closed.
  bool deliver(const char* buf, size_t n);

  const int fd_;
  const int wake_read_, wake_write_;
  Queue<Notice> queue_;
  std::mutex mu_;                              // guards dirs_
  std::unordered_map<int, std::string> dirs_;  // watch descriptor -> folder
  std::thread reader_;
  std::atomic<bool> closed_{false};
};

}  // namespace tui::watch

#endif  // ZARNU_TUI_INTERNAL_WATCH_WATCHER_H_
