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
// Marking a tree (MarkTree) marks a folder and everything below it: a watch
// on the folder's path as for a file, and one on the folder and on each
// folder below it, each set before the folder is listed. Such a mark stops
// holding at any change of an entry of any of those folders (a file or
// folder in them created, written, replaced, renamed, removed or given
// other permissions), beside the changes of its path. Its folders share
// one record of their changes, so a check costs the same whatever the
// tree's size.
//
// A folder's watch keeps the names that marked paths lead through. It
// keeps at most its limit of names: past it, the names no mark still held
// (a copy of the FileMark alive somewhere) leads through are dropped, and
// while every kept name is held no mark with a new one is made. A mark
// kept by a reader, of a file present or absent, thus holds however many
// other names are marked and let go.
//
// The kernel watches themselves are kept while a mark needs them: once
// every copy of the marks that lead through a folder or watch a file is
// gone, its kernel watch is removed at the next call of the watch, and a
// mark that cannot be completed removes at once what it added that no live
// mark needs. The watch keeps at most its limit of kernel watches: the
// lower of its own and half the system's limit for the user (read when the
// watch is made and again whenever the kernel refuses a watch for want of
// room), so that the user's other programs keep the other half. A mark
// that does not fit beside the marks still held is not made (Mark and
// MarkTree can say so), and the marks held keep holding; the holder that
// wants the room lets some of its marks go. A mark that needs more than
// the limit fits beside no other and is said apart, so that no holder
// lets its marks go for it. One refused while it fits the limit says how
// many kernel watches it still lacked, counted from the watch it was
// refused at: the room that must be freed for it, whether the watch's
// limit or the kernel's (other programs of the user holding the rest)
// refused it. Frees tells the holder how many watches letting some of its
// marks go would free, so that it lets none go in vain.
//
// A process uses one watch (ProcessFileWatch); tests make their own. Safe
// from several threads.
//
//   std::optional<tolq::FileMark> mark = tolq::ProcessFileWatch().Mark(root, rel);
//   ... read root/rel, derive value ...; if (mark) keep(value, *mark);
//   if (kept && tolq::ProcessFileWatch().Unchanged(kept->mark)) return kept->value;
#ifndef TOLQPROTOCOL_STORE_FILEWATCH_H_
#define TOLQPROTOCOL_STORE_FILEWATCH_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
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
  // Tells the watch, when the last copy of the mark goes, that kernel
  // watches may have been let go. First, so that it goes after the holds
  // below.
  std::shared_ptr<const void> release;
  // One watched step of the path: a folder and the name in it that leads
  // on (name empty for the file itself), with the watch's clock at the
  // moment the step was resolved, and a hold on the folder's entry for the
  // name that keeps it while the mark lives.
  struct Step {
    uint64_t watch = 0;
    std::string name;
    uint64_t since = 0;
    std::shared_ptr<const void> hold;
  };
  std::string root;
  uint64_t root_device = 0;
  uint64_t root_inode = 0;
  uint64_t epoch = 0;  // the watch's run; a restart or an overflow ends it
  uint64_t seen = 0;   // the watch's clock when the mark was complete
  std::vector<Step> steps;
  // For a tree: what the watch records of any change of its folders.
  std::shared_ptr<const void> tree;
};

// Whether a mark was not made for want of room, and whether letting other
// marks go would make it.
enum class MarkRoom {
  kEnough,    // room was not what stopped it, or it was made
  kHeld,      // the marks held take the room it needs: it fits once some go
  kTooLarge,  // it needs more than the limit: it fits beside no other mark
};

// Why a mark was not made, as far as room goes (Mark and MarkTree).
struct MarkRefusal {
  MarkRoom room = MarkRoom::kEnough;
  // For kHeld: how many kernel watches it still lacked when refused, past
  // those it had (which are taken back): the watches that must be freed
  // before it is made. None when it was refused for want of names.
  size_t lacks = 0;
};

// How many kernel watches a FileWatch keeps at most by default.
inline constexpr size_t kFileWatchLimit = 16384;
// How many names on marked paths a FileWatch keeps at most by default.
inline constexpr size_t kFileWatchNames = 16384;

// The system's limit of kernel file watches for this user, or none where it
// cannot be read.
using WatchLimitSource = std::function<std::optional<size_t>()>;

// The lower of /proc/sys/fs/inotify/max_user_watches (the machine's) and
// /proc/sys/user/max_inotify_watches (the user namespace's own), of those
// that can be read.
std::optional<size_t> SystemWatchLimit();

class FileWatch {
 public:
  // A watch of its own notification queue, keeping at most the lower of
  // limit and half of what system answers kernel watches, and names names.
  // Where the queue cannot be opened it marks nothing.
  explicit FileWatch(size_t limit = kFileWatchLimit, size_t names = kFileWatchNames,
                     WatchLimitSource system = SystemWatchLimit);
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Marks the file rel (a relative path, "/" between its parts) below the
  // folder root as it stands now; none where no mark can be made (see the
  // top). Read the file only after this returns. *why, when given, says
  // whether the mark was not made for want of kernel watches or names,
  // whether it would fit were no other mark held, and what it lacked.
  std::optional<FileMark> Mark(const std::string& root, std::string_view rel, MarkRefusal* why = nullptr);

  // Marks the folder rel below root with every folder below it, as it all
  // stands now; none where no mark can be made (see the top), a tree of
  // more folders than the watch's limit among them (kTooLarge: its folders
  // are counted up to the limit). An absent folder is marked as an absent
  // file is. Read the files only after this returns. *why as for Mark.
  std::optional<FileMark> MarkTree(const std::string& root, std::string_view rel, MarkRefusal* why = nullptr);

  // Whether nothing has changed mark's file since it was marked: the queue
  // is drained first.
  bool Unchanged(const FileMark& mark);

  // Whether every one of marks holds, with one drain and one look at each
  // root.
  bool Unchanged(std::span<const FileMark> marks);

  // Whether each of marks holds, with one drain and one look at each root:
  // the answer for marks[i] at [i].
  std::vector<bool> Holding(std::span<const FileMark* const> marks);

  // How many kernel watches it holds now, those no mark needs removed
  // first.
  size_t Watches();

  // How many of the kernel watches it holds would be removed were every
  // copy of marks let go: those no other mark needs. Those no mark needs
  // now are removed first.
  size_t Frees(std::span<const FileMark* const> marks);

  // How many names on marked paths its folders' watches keep now.
  size_t Names() const;

  // How many kernel watches it keeps at most now.
  size_t Limit() const;

 private:
  // A name on marked paths: the clock at its last event, and what the
  // marks through it hold (the name is held while a copy lives beside this
  // one).
  struct Name {
    uint64_t changed = 0;
    std::shared_ptr<const void> hold;
  };
  // What a tree mark's folders share: whether any of them has changed
  // since the mark began.
  struct Tree {
    bool changed = false;
    // The holds of the tree's folders' watches.
    std::vector<std::shared_ptr<const void>> folders;
  };
  // One kernel watch: a folder's, with the names on marked paths and the
  // trees it belongs to, or a file's, with the clock at its last event.
  struct Watched {
    int wd = -1;
    bool file = false;
    // Held by every mark that needs the watch (through a name of the
    // folder, its tree or the file itself); the watch's own copy alone
    // means none does.
    std::shared_ptr<const void> hold;
    uint64_t changed = 0;
    std::unordered_map<std::string, Name> names;
    std::vector<std::weak_ptr<Tree>> trees;
  };

  // Reads every queued event without waiting; under mu_.
  void drainLocked();
  // Closes the queue and opens a new one, so that every mark lapses.
  void restartLocked();
  // Adds (or finds) the watch of path; its serial, or 0 when it cannot be
  // set (no_room_ set when that is for want of room: the limit reached, or
  // the kernel's, whose limit is then read again; got_ counts the others).
  // *absent is set when path names nothing (or a file where a folder was
  // asked for).
  uint64_t addLocked(const std::string& path, bool folder, bool follow, bool* absent);
  // Removes the kernel watches, and the names, that no live mark needs;
  // when a mark has gone since the last time, or always when forced.
  void sweepLocked(bool forced);
  // Sets limit_ from the own limit and the system's.
  void readLimitLocked();
  // Drops the watch of serial with the names it keeps; its trees change.
  void eraseLocked(uint64_t serial);
  // Records a change of every tree w belongs to, forgetting the trees no
  // mark holds any more; whether one was changed.
  bool changeTreesLocked(Watched& w);
  // The hold of name in the watch w, entered when new; null when the watch
  // keeps its limit of names and none of them can be dropped.
  std::shared_ptr<const void> nameLocked(Watched& w, const std::string& name);
  // Drops every name that no mark still held leads through.
  void pruneNamesLocked();
  // Mark and MarkTree.
  std::optional<FileMark> mark(const std::string& root, std::string_view rel, bool tree, MarkRefusal* why);
  // How many kernel watches a mark of parts below root (a tree when tree
  // is set) needs, were it alone, counted up to one past the limit.
  size_t neededLocked(const std::string& root, const std::vector<std::string>& parts, bool tree) const;
  // One attempt of mark, under mu_ with the queue open.
  std::optional<FileMark> markLocked(const std::string& root, const std::vector<std::string>& parts, bool tree);
  // Watches the folder top (watched as serial) and every folder below it
  // as folders of *mark's tree, each before it is listed; false when one
  // cannot be watched or listed.
  bool treeLocked(const std::string& top, uint64_t serial, FileMark* mark);
  // Whether mark's steps, and its tree if it has one, hold after the
  // drain, its root aside.
  bool markHoldsLocked(const FileMark& mark) const;
  // Whether mark's steps hold after the drain, its root aside.
  bool stepsHoldLocked(const FileMark& mark) const;
  // Whether root still names the folder the mark was made for.
  static bool sameRoot(const FileMark& mark);
  struct RootLook;
  // Whether mark holds after the drain, root carrying the last root looked
  // at from one mark of the check to the next; under mu_.
  bool holdsLocked(const FileMark& mark, RootLook* root) const;

  const size_t own_limit_;
  const size_t names_limit_;
  const WatchLimitSource system_limit_;
  // Counts the marks whose last copy went; shared with their release hold.
  const std::shared_ptr<std::atomic<uint64_t>> released_;
  mutable std::mutex mu_;
  size_t limit_ = 0;
  // released_ as of the last sweep.
  uint64_t swept_ = 0;
  // Whether the current mark met the limit or the kernel's, and whether
  // it was the limit of names it met.
  bool no_room_ = false;
  bool no_names_ = false;
  // How many kernel watches the current mark has had set or found.
  size_t got_ = 0;
  size_t names_ = 0;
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
