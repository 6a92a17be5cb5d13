// Kernel file notifications (inotify) that prove a package file unchanged
// between two reads, which file status cannot (servedcache.h). A reader
// marks a file before it reads it, keeps what it derived with the mark,
// and reuses that while the mark holds; a mark that does not hold (or none
// at all) means the file is read again, as without a watch.
//
// Marking root/rel watches every folder from root down to the file's own,
// and the file itself, then drains the notification queue. From then on
// the kernel queues an event during any call that changes one of them: a
// write to the file by any of its names, a file or folder of the path
// created, replaced, renamed, removed or given other permissions. A check
// drains the queue without blocking, so it sees every change that returned
// before the check began. A mark stops holding at any event for a name on
// its path or for the file itself, when a watched folder or the file is
// moved or removed, when the queue overflowed, when the watch was started
// again, and when root no longer names the folder it named (a folder above
// it renamed or replaced). A file absent when marked is marked too: its
// mark holds while nothing is created at its path. No mark is made on a
// file system that does not carry notifications for every writer (network
// and user-space ones), for a path that is not plain (empty, absolute, "."
// or ".." parts), when a watch cannot be set (the system's or this watch's
// limit of watches reached), and where root cannot be had.
//
// A process uses one watch (ProcessFileWatch); tests make their own. The
// watch keeps at most its limit of kernel watches and starts again (every
// mark lapses) rather than pass it. Safe from several threads.
//
//   std::optional<tolq::FileMark> mark = tolq::ProcessFileWatch().Mark(root, rel);
//   ... read root/rel, derive value ...; if (mark) keep(value, *mark);
//   if (kept && tolq::ProcessFileWatch().Unchanged(kept->mark)) return kept->value;
#ifndef TOLQPROTOCOL_STORE_FILEWATCH_H_
#define TOLQPROTOCOL_STORE_FILEWATCH_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolq {

// What a mark saw of one file; made and read by FileWatch alone.
struct FileMark {
  // One watched step of the path: a folder and the name in it that leads
  // on (name empty for the file itself), with the watch's clock at the
  // moment the step was resolved.
  struct Step {
    uint64_t watch = 0;
    std::string name;
    uint64_t since = 0;
  };
  std::string root;
  uint64_t root_device = 0;
  uint64_t root_inode = 0;
  uint64_t epoch = 0;  // the watch's run; a restart or an overflow ends it
  uint64_t seen = 0;   // the watch's clock when the mark was complete
  std::vector<Step> steps;
};

// How many kernel watches a FileWatch keeps at most by default.
inline constexpr size_t kFileWatchLimit = 16384;

class FileWatch {
 public:
  // A watch of its own notification queue, keeping at most limit kernel
  // watches. Where the queue cannot be opened it marks nothing.
  explicit FileWatch(size_t limit = kFileWatchLimit);
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Marks the file rel (a relative path, "/" between its parts) below the
  // folder root as it stands now; none where no mark can be made (see the
  // top). Read the file only after this returns.
  std::optional<FileMark> Mark(const std::string& root, std::string_view rel);

  // Whether nothing has changed mark's file since it was marked: the queue
  // is drained first.
  bool Unchanged(const FileMark& mark);

  // Whether every one of marks holds, with one drain and one look at each
  // root.
  bool Unchanged(std::span<const FileMark> marks);

  // Whether each of marks holds, with one drain and one look at each root:
  // the answer for marks[i] at [i].
  std::vector<bool> Holding(std::span<const FileMark* const> marks);

  // How many kernel watches it holds now.
  size_t Watches() const;

 private:
  // One kernel watch: a folder's, with the names on marked paths and the
  // clock at their last event, or a file's, with the clock at its last
  // event.
  struct Watched {
    int wd = -1;
    bool file = false;
    uint64_t changed = 0;
    std::unordered_map<std::string, uint64_t> names;
  };

  // Reads every queued event without waiting; under mu_.
  void drainLocked();
  // Closes the queue and opens a new one, so that every mark lapses.
  void restartLocked();
  // Adds (or finds) the watch of path; its serial, or 0 when it cannot be
  // set. *absent is set when path names nothing (or a file where a folder
  // was asked for).
  uint64_t addLocked(const std::string& path, bool folder, bool follow, bool* absent);
  // Whether mark's steps hold after the drain, its root aside.
  bool stepsHoldLocked(const FileMark& mark) const;
  // Whether root still names the folder the mark was made for.
  static bool sameRoot(const FileMark& mark);
  struct RootLook;
  // Whether mark holds after the drain, root carrying the last root looked
  // at from one mark of the check to the next; under mu_.
  bool holdsLocked(const FileMark& mark, RootLook* root) const;

  const size_t limit_;
  mutable std::mutex mu_;
  int fd_ = -1;
  uint64_t epoch_ = 1;
  uint64_t clock_ = 0;
  uint64_t next_serial_ = 1;
  std::map<uint64_t, Watched> by_serial_;
  std::unordered_map<int, uint64_t> serial_of_wd_;
};

// The process's watch.
FileWatch& ProcessFileWatch();

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORE_FILEWATCH_H_
