// Watcher reports changes to the entries directly inside the folders added
// to it, from the kernel's file notifications: each change is an Event with
// the entry's path (the folder's own path for a change to the folder
// itself) and its operation bits. A reader thread moves the kernel's
// notices into a queue with a fixed room and waits while it is full; a
// notice that the kernel had to drop meanwhile, or a failed read, comes out
// of the queue as an error. Closing ends the stream.
//
// A watcher made with a follow rule also watches the folders below the ones
// added that the rule takes: those there when a folder is added, and those
// made or moved in later, from the moment the reader reads the notice of
// their arrival. A folder that arrives is watched, and the folders inside it
// that the rule takes are found and watched, before its own notice is
// queued; so a reader of the stream who reads the tree after that notice
// misses nothing that landed before the watch began, and what lands later
// makes notices of its own. After the kernel dropped notices, every folder
// watched is looked through again for followed folders not yet watched. A
// followed folder that is a symbolic link is never watched; each folder is
// watched once; a followed folder moved away stops being watched, with
// everything below it. A watcher holds at most max_folders folders: a
// folder past them, or one the system has no room to watch, stays
// unwatched and makes an error notice (dropped when the queue is full).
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
#include <functional>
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

// Whether the folder at path, found inside a watched folder, is watched too.
// Called on the reader thread and in Add.
using FollowRule = std::function<bool(const std::string& path)>;

// The most folders one watcher holds unless told otherwise.
inline constexpr size_t kMaxWatchedFolders = 4096;

class Watcher {
 public:
  // A running watcher with room for `room` notices, following the folders
  // that follow takes (none when it is empty); the system's refusal as
  // "watch: ..." when it has no notification instance or thread to give.
  static base::Result<std::unique_ptr<Watcher>> New(size_t room, FollowRule follow = nullptr,
                                                    size_t max_folders = kMaxWatchedFolders);
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Watches the entries directly inside dir (not deeper levels), and the
  // folders below it that the follow rule takes. The error is dir's own.
  base::Error Add(std::string_view dir);
  // The next notice, waiting until one comes; false once closed.
  bool Next(Notice* notice);
  // Wakes and joins the reader and ends the stream. Idempotent.
  void Close();

 private:
  Watcher(int fd, int wake_read, int wake_write, size_t room, FollowRule follow, size_t max_folders);
  void readLoop();
  // Turns the records in buf[0, n) into notices; false once closed.
  bool deliver(const char* buf, size_t n);
  // How watching one folder went: newly watched (or watched before under
  // another path, which it now has), watched at that path already, refused
  // (gone, not a folder, a link when links are not followed, unreadable),
  // or left unwatched for want of room (the system's or the folder bound).
  enum class Watched { kNew, kAlready, kRefused, kNoRoom };
  // Watches dir, through a symbolic link only when follow_link; *err holds
  // the refusal.
  Watched watchFolder(const std::string& dir, bool follow_link, base::Error* err);
  // Watches the folders below dir that the rule takes, each folder before
  // the ones inside it; a folder left unwatched for want of room makes an
  // error notice.
  void followBelow(const std::string& dir);
  // Stops watching dir and every folder below it.
  void forgetTree(const std::string& dir);

  const int fd_;
  const int wake_read_, wake_write_;
  const FollowRule follow_;
  const size_t max_folders_;
  Queue<Notice> queue_;
  std::mutex mu_;                              // guards dirs_
  std::unordered_map<int, std::string> dirs_;  // watch descriptor -> folder
  std::thread reader_;
  std::atomic<bool> closed_{false};
};

}  // namespace tui::watch

#endif  // ZARNU_TUI_INTERNAL_WATCH_WATCHER_H_
