#include "tolqprotocol/store/filewatch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

#if defined(__linux__)
#include <sys/inotify.h>
#endif

#include "tolqprotocol/lock/storylock.h"

namespace tolq {

namespace {

#if defined(__linux__)
// What changes a folder's entries or the folder itself: an entry created,
// removed, renamed in or out, written, given other permissions; the folder
// moved or removed.
constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE |
                                   IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// What changes a file by any of its names.
constexpr uint32_t kFileEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// Events after which a watch is gone or no longer shows its path.
constexpr uint32_t kEndEvents = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;
#endif

// The parts of rel, or none when it is not a plain relative path.
std::optional<std::vector<std::string>> plainParts(std::string_view rel) {
  std::vector<std::string> parts;
  if (rel.empty() || rel.front() == '/') return std::nullopt;
  size_t start = 0;
  for (;;) {
    const size_t slash = rel.find('/', start);
    std::string_view part = rel.substr(start, slash == std::string_view::npos ? rel.size() - start : slash - start);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) return std::nullopt;
    parts.emplace_back(part);
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

int openQueue() {
#if defined(__linux__)
  return ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
#else
  return -1;
#endif
}

// The number in the file at path, or none.
std::optional<size_t> readCount(const char* path) {
  std::ifstream in(path);
  long long n = -1;
  if (!(in >> n) || n < 0) return std::nullopt;
  return static_cast<size_t>(n);
}

// Whether the entry e of the open folder dir is a folder (a link to one is
// not).
bool isFolder(DIR* dir, const struct dirent* e) {
  if (e->d_type != DT_UNKNOWN) return e->d_type == DT_DIR;
  struct stat st;
  return ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Whether the folder e of dir holds no folder as it stands now: its links
// count only itself and its parent (file systems that do not count them
// show one link).
bool holdsNoFolder(DIR* dir, const struct dirent* e) {
  struct stat st;
  return ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) && st.st_nlink == 2;
}

}  // namespace

std::optional<size_t> SystemWatchLimit() {
  std::optional<size_t> out;
  for (const char* path : {"/proc/sys/fs/inotify/max_user_watches", "/proc/sys/user/max_inotify_watches"}) {
    std::optional<size_t> n = readCount(path);
    if (n && (!out || *n < *out)) out = n;
  }
  return out;
}

FileWatch::FileWatch(size_t limit, size_t names, WatchLimitSource system)
    : own_limit_(limit),
      names_limit_(names),
      system_limit_(std::move(system)),
      released_(std::make_shared<std::atomic<uint64_t>>(0)),
      fd_(openQueue()) {
  std::lock_guard<std::mutex> hold(mu_);
  readLimitLocked();
}

void FileWatch::readLimitLocked() {
  limit_ = own_limit_;
  std::optional<size_t> system = system_limit_ ? system_limit_() : std::nullopt;
  if (system) limit_ = std::min(limit_, *system / 2);
}

void FileWatch::sweepLocked(bool forced) {
  const uint64_t released = released_->load();
  if (!forced && released == swept_) return;
  swept_ = released;
  // Names first: a name no mark holds keeps its folder's watch.
  pruneNamesLocked();
  for (auto it = by_serial_.begin(); it != by_serial_.end();) {
    if (it->second.hold.use_count() > 1) {
      ++it;
      continue;
    }
#if defined(__linux__)
    if (fd_ >= 0) ::inotify_rm_watch(fd_, it->second.wd);
#endif
    names_ -= it->second.names.size();
    serial_of_wd_.erase(it->second.wd);
    it = by_serial_.erase(it);
  }
}

FileWatch::~FileWatch() {
  if (fd_ >= 0) ::close(fd_);
}

void FileWatch::restartLocked() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = openQueue();
  by_serial_.clear();
  serial_of_wd_.clear();
  names_ = 0;
  ++epoch_;
  ++clock_;
}

bool FileWatch::changeTreesLocked(Watched& w) {
  std::erase_if(w.trees, [](const std::weak_ptr<Tree>& held) {
    std::shared_ptr<Tree> tree = held.lock();
    if (tree) tree->changed = true;
    return tree == nullptr;
  });
  return !w.trees.empty();
}

void FileWatch::eraseLocked(uint64_t serial) {
  auto found = by_serial_.find(serial);
  if (found == by_serial_.end()) return;
  changeTreesLocked(found->second);
  names_ -= found->second.names.size();
  serial_of_wd_.erase(found->second.wd);
  by_serial_.erase(found);
}

std::shared_ptr<const void> FileWatch::nameLocked(Watched& w, const std::string& name) {
  if (auto found = w.names.find(name); found != w.names.end()) return found->second.hold;
  if (names_ >= names_limit_) pruneNamesLocked();
  if (names_ >= names_limit_) {
    no_room_ = true;
    no_names_ = true;
    return nullptr;
  }
  Name& entered = w.names[name];
  // A name held keeps its folder's watch.
  entered.hold = std::make_shared<const std::shared_ptr<const void>>(w.hold);
  ++names_;
  return entered.hold;
}

void FileWatch::pruneNamesLocked() {
  // A hold this watch alone has is held by no mark: no check can ask for
  // the name again. Only a mark made under mu_ takes a new copy, so one
  // not taken now is not taken while the name is dropped.
  for (auto& [serial, w] : by_serial_) {
    for (auto it = w.names.begin(); it != w.names.end();) {
      if (it->second.hold.use_count() == 1) {
        it = w.names.erase(it);
        --names_;
      } else {
        ++it;
      }
    }
  }
}

void FileWatch::drainLocked() {
#if defined(__linux__)
  if (fd_ < 0) return;
  alignas(struct inotify_event) char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      // A queue that cannot be read proves nothing from now on.
      restartLocked();
      return;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
      if (e->mask & IN_Q_OVERFLOW) {
        // Events were lost: no mark made before can be trusted.
        ++epoch_;
        ++clock_;
        continue;
      }
      auto found = serial_of_wd_.find(e->wd);
      if (found == serial_of_wd_.end()) continue;
      Watched& w = by_serial_[found->second];
      // A folder's own change of permissions reaches every name in it.
      const bool whole = (e->mask & kEndEvents) || (!w.file && e->len == 0 && (e->mask & IN_ATTRIB));
      if (whole) {
        // A moved folder or file keeps its kernel watch, which no longer
        // shows its path: it is ended here. The kernel ends the others.
        if (!(e->mask & IN_IGNORED)) ::inotify_rm_watch(fd_, e->wd);
        eraseLocked(found->second);
        ++clock_;
        continue;
      }
      if (w.file) {
        w.changed = ++clock_;
        continue;
      }
      if (e->len == 0) continue;
      // Any entry of a folder of a tree changes the tree.
      if (changeTreesLocked(w)) ++clock_;
      auto name = w.names.find(std::string(e->name, ::strnlen(e->name, e->len)));
      if (name != w.names.end()) name->second.changed = ++clock_;
    }
  }
#endif
}

uint64_t FileWatch::addLocked(const std::string& path, bool folder, bool follow, bool* absent) {
#if defined(__linux__)
  uint32_t mask = folder ? (kFolderEvents | IN_ONLYDIR) : kFileEvents;
  if (!follow) mask |= IN_DONT_FOLLOW;
  const int wd = ::inotify_add_watch(fd_, path.c_str(), mask);
  if (wd < 0) {
    const int err = errno;
    if (err == ENOSPC) {
      // The user's watches are spent, here or by other programs: the
      // system's limit may have changed since it was read.
      no_room_ = true;
      readLimitLocked();
      return 0;
    }
    struct stat st;
    // A name that is missing, or a file where a folder leads on, is an
    // absence any change of which its folder's watch shows; a link is
    // followed by readers, so what it leads to is not watched.
    if (err == ENOENT || (err == ENOTDIR && ::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))) {
      *absent = true;
    }
    return 0;
  }
  if (auto found = serial_of_wd_.find(wd); found != serial_of_wd_.end()) {
    ++got_;
    return found->second;
  }
  if (by_serial_.size() >= limit_) {
    // A new watch past the limit: taken back at once.
    ::inotify_rm_watch(fd_, wd);
    no_room_ = true;
    return 0;
  }
  ++got_;
  const uint64_t serial = next_serial_++;
  Watched& w = by_serial_[serial];
  w.wd = wd;
  w.file = !folder;
  w.hold = std::make_shared<const bool>(true);
  serial_of_wd_[wd] = serial;
  return serial;
#else
  (void)path, (void)folder, (void)follow, (void)absent;
  return 0;
#endif
}

bool FileWatch::stepsHoldLocked(const FileMark& mark) const {
  for (const FileMark::Step& step : mark.steps) {
    auto found = by_serial_.find(step.watch);
    if (found == by_serial_.end()) return false;
    const Watched& w = found->second;
    uint64_t changed = w.changed;
    if (!step.name.empty()) {
      auto name = w.names.find(step.name);
      if (name == w.names.end()) return false;
      changed = name->second.changed;
    }
    if (changed > step.since) return false;
  }
  return true;
}

bool FileWatch::markHoldsLocked(const FileMark& mark) const {
  if (mark.tree != nullptr && static_cast<const Tree*>(mark.tree.get())->changed) return false;
  return stepsHoldLocked(mark);
}

bool FileWatch::sameRoot(const FileMark& mark) {
  struct stat st;
  return ::stat(mark.root.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_dev) == mark.root_device &&
         static_cast<uint64_t>(st.st_ino) == mark.root_inode;
}

std::optional<FileMark> FileWatch::Mark(const std::string& root, std::string_view rel, MarkRefusal* why) {
  return mark(root, rel, false, why);
}

std::optional<FileMark> FileWatch::MarkTree(const std::string& root, std::string_view rel, MarkRefusal* why) {
  return mark(root, rel, true, why);
}

std::optional<FileMark> FileWatch::mark(const std::string& root, std::string_view rel, bool tree, MarkRefusal* why) {
  if (why != nullptr) *why = MarkRefusal{};
  std::optional<std::vector<std::string>> parts = plainParts(rel);
  if (!parts || root.empty() || !IsLocalPosixFilesystem(root)) return std::nullopt;
  std::lock_guard<std::mutex> hold(mu_);
  // The root's folder, each folder below it and the file (or the tree's
  // top folder, with the folders below it counted as they are met).
  if (parts->size() + 1 > limit_) {
    if (why != nullptr) why->room = MarkRoom::kTooLarge;
    return std::nullopt;
  }
  if (fd_ < 0) restartLocked();
  if (fd_ < 0) return std::nullopt;
  sweepLocked(false);
  no_room_ = false;
  no_names_ = false;
  got_ = 0;
  std::optional<FileMark> made = markLocked(root, *parts, tree);
  if (!made) {
    // What this attempt added went with its partial mark; the kernel
    // watches no other mark needs go with it now.
    sweepLocked(true);
    if (why != nullptr && no_room_) {
      const size_t needed = neededLocked(root, *parts, tree);
      if (parts->size() > names_limit_ || needed > limit_) {
        why->room = MarkRoom::kTooLarge;
      } else {
        // It was refused a watch with those it had set or found in hand:
        // what it added is free again, and the rest must be made free.
        why->room = MarkRoom::kHeld;
        why->lacks = no_names_ ? 0 : needed - std::min(needed, got_);
      }
    }
  }
  return made;
}

size_t FileWatch::neededLocked(const std::string& root, const std::vector<std::string>& parts, bool tree) const {
  // The root's watch and one for each part.
  size_t needed = parts.size() + 1;
  if (!tree || needed > limit_) return needed;
  // And one for each folder below the tree's top, counted until the limit
  // is passed.
  std::string top = root;
  for (const std::string& part : parts) top += "/" + part;
  std::vector<std::string> pending = {top};
  while (!pending.empty()) {
    const std::string path = std::move(pending.back());
    pending.pop_back();
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) continue;
    while (const struct dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name == "." || name == ".." || !isFolder(dir, e)) continue;
      if (++needed > limit_) {
        ::closedir(dir);
        return needed;
      }
      if (!holdsNoFolder(dir, e)) pending.push_back(path + "/" + name);
    }
    ::closedir(dir);
  }
  return needed;
}

std::optional<FileMark> FileWatch::markLocked(const std::string& root, const std::vector<std::string>& parts,
                                              bool tree) {
  drainLocked();
  FileMark mark;
  mark.release = std::shared_ptr<const void>(nullptr, [released = released_](const void*) { ++*released; });
  mark.root = root;
  mark.epoch = epoch_;
  struct stat st;
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  mark.root_device = static_cast<uint64_t>(st.st_dev);
  mark.root_inode = static_cast<uint64_t>(st.st_ino);
  bool absent = false;
  uint64_t serial = addLocked(root, true, true, &absent);
  if (serial == 0) return std::nullopt;
  std::string path = root;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    std::shared_ptr<const void> held = nameLocked(by_serial_[serial], part);
    if (!held) return std::nullopt;
    // What changed the path before this drain is what the next step
    // resolves; what changes it after is a change of the step.
    drainLocked();
    if (by_serial_.count(serial) == 0) return std::nullopt;
    mark.steps.push_back(FileMark::Step{serial, part, clock_, std::move(held)});
    path += "/" + part;
    if (i + 1 < parts.size() || tree) {
      serial = addLocked(path, true, false, &absent);
    } else if (::lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) return std::nullopt;
      absent = true;
    } else if (S_ISREG(st.st_mode)) {
      serial = addLocked(path, false, false, &absent);
    } else if (S_ISLNK(st.st_mode)) {
      return std::nullopt;
    } else {
      absent = true;  // not a file: read as an error while its name stands
    }
    if (absent) break;
    if (serial == 0) return std::nullopt;
  }
  if (!absent) {
    if (tree) {
      if (!treeLocked(path, serial, &mark)) return std::nullopt;
    } else {
      drainLocked();
      if (by_serial_.count(serial) == 0) return std::nullopt;
      mark.steps.push_back(FileMark::Step{serial, "", clock_, by_serial_[serial].hold});
    }
  }
  drainLocked();
  if (epoch_ != mark.epoch || !markHoldsLocked(mark) || !sameRoot(mark)) return std::nullopt;
  mark.seen = clock_;
  return mark;
}

bool FileWatch::treeLocked(const std::string& top, uint64_t serial, FileMark* mark) {
  // Every event of a folder from its entry into the tree on changes the
  // tree: those of a folder watched before its listing show what the
  // listing missed.
  drainLocked();
  auto tree = std::make_shared<Tree>();
  mark->tree = tree;
  auto take = [&](uint64_t at) {
    Watched& w = by_serial_[at];
    std::erase_if(w.trees, [](const std::weak_ptr<Tree>& t) { return t.expired(); });
    w.trees.push_back(tree);
    tree->folders.push_back(w.hold);
  };
  take(serial);
  std::vector<std::string> pending = {top};
  while (!pending.empty()) {
    const std::string path = std::move(pending.back());
    pending.pop_back();
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return false;
    bool ok = true;
    while (const struct dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name == "." || name == ".." || !isFolder(dir, e)) continue;
      const std::string child = path + "/" + name;
      bool absent = false;
      const uint64_t below = addLocked(child, true, false, &absent);
      // A folder gone since the listing is an event of the folder above.
      if (below == 0 && absent) continue;
      if (below == 0) {
        ok = false;
        break;
      }
      take(below);
      // A folder that holds no folder once watched is not listed: one made
      // in it from now on is an event of its watch.
      if (holdsNoFolder(dir, e)) continue;
      pending.push_back(child);
    }
    ::closedir(dir);
    if (!ok) return false;
  }
  return true;
}

bool FileWatch::Unchanged(const FileMark& mark) { return Unchanged(std::span<const FileMark>(&mark, 1)); }

// The last root looked at during one check and whether it still names its
// folder, so that marks of one package look at it once.
struct FileWatch::RootLook {
  const FileMark* mark = nullptr;
  bool holds = false;
};

bool FileWatch::holdsLocked(const FileMark& mark, RootLook* root) const {
  if (mark.epoch != epoch_) return false;
  if (root->mark == nullptr || root->mark->root != mark.root || root->mark->root_device != mark.root_device ||
      root->mark->root_inode != mark.root_inode) {
    root->holds = sameRoot(mark);
    root->mark = &mark;
  }
  return root->holds && (mark.seen == clock_ || markHoldsLocked(mark));
}

bool FileWatch::Unchanged(std::span<const FileMark> marks) {
  std::lock_guard<std::mutex> hold(mu_);
  sweepLocked(false);
  drainLocked();
  RootLook root;
  for (const FileMark& mark : marks) {
    if (!holdsLocked(mark, &root)) return false;
  }
  return true;
}

std::vector<bool> FileWatch::Holding(std::span<const FileMark* const> marks) {
  std::vector<bool> out(marks.size(), false);
  std::lock_guard<std::mutex> hold(mu_);
  sweepLocked(false);
  drainLocked();
  RootLook root;
  for (size_t i = 0; i < marks.size(); ++i) out[i] = holdsLocked(*marks[i], &root);
  return out;
}

size_t FileWatch::Watches() {
  std::lock_guard<std::mutex> hold(mu_);
  sweepLocked(false);
  return by_serial_.size();
}

size_t FileWatch::Frees(std::span<const FileMark* const> marks) {
  std::lock_guard<std::mutex> hold(mu_);
  sweepLocked(false);
  // How many copies of each hold (a name's, a file's watch's, a tree's)
  // go with marks.
  std::vector<const FileMark*> distinct(marks.begin(), marks.end());
  std::sort(distinct.begin(), distinct.end(), std::less<const FileMark*>());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::unordered_map<const void*, long> going;
  std::vector<const std::shared_ptr<const void>*> trees;
  for (const FileMark* m : distinct) {
    if (m == nullptr) continue;
    for (const FileMark::Step& step : m->steps) {
      if (step.hold) ++going[step.hold.get()];
    }
    if (m->tree && ++going[m->tree.get()] == 1) trees.push_back(&m->tree);
  }
  auto among = [&](const void* held) {
    auto found = going.find(held);
    return found == going.end() ? 0L : found->second;
  };
  // A tree every copy of which goes lets its folders' watches go.
  for (const std::shared_ptr<const void>* tree : trees) {
    if (among(tree->get()) < tree->use_count()) continue;
    for (const std::shared_ptr<const void>& folder : static_cast<const Tree*>(tree->get())->folders) {
      ++going[folder.get()];
    }
  }
  // A watch goes when every hold of it goes: those of its names every copy
  // of which goes, its trees', and its file's.
  size_t freed = 0;
  for (const auto& [serial, w] : by_serial_) {
    long holds = among(w.hold.get());
    for (const auto& [name, n] : w.names) holds += among(n.hold.get()) + 1 >= n.hold.use_count() ? 1 : 0;
    freed += holds + 1 >= w.hold.use_count() ? 1 : 0;
  }
  return freed;
}

size_t FileWatch::Limit() const {
  std::lock_guard<std::mutex> hold(mu_);
  return limit_;
}

size_t FileWatch::Names() const {
  std::lock_guard<std::mutex> hold(mu_);
  return names_;
}

FileWatch& ProcessFileWatch() {
  static auto* watch = new FileWatch;
  return *watch;
}

}  // namespace tolq
