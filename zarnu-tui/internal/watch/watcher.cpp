/*
 * Turns inotify records into queued notices on one reader thread, and keeps the map from watch
 * descriptor to folder that gives each record its path. Adding a folder and reading of an arrival
 * share one step, which asks the kernel for a watch and records it; a walk of the folders below
 * follows. The adding thread and the reader share the map under a mutex, which is released before
 * a wait on the queue or a call of the follow rule. Closing sets a flag, wakes the poll through a
 * pipe and closes the queue before joining the reader.
 */
#include "zarnu-tui/internal/watch/watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/format.h"
#include "base/syserror.h"
#include "base/thread.h"

namespace tui::watch {

namespace {

constexpr uint32_t kMask =
    IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_DELETE | IN_DELETE_SELF | IN_MOVED_FROM | IN_MOVE_SELF | IN_ATTRIB;

// A rename inside one folder comes as two records, so it gives kRename at the old path and then
// kCreate at the new one. A mask with none of these bits gives 0, which deliver skips.
uint32_t opBits(uint32_t mask) {
  uint32_t op = 0;
  if (mask & (IN_CREATE | IN_MOVED_TO)) op |= kCreate;
  if (mask & IN_MODIFY) op |= kWrite;
  if (mask & (IN_DELETE | IN_DELETE_SELF)) op |= kRemove;
  if (mask & (IN_MOVED_FROM | IN_MOVE_SELF)) op |= kRename;
  if (mask & IN_ATTRIB) op |= kChmod;
  return op;
}

// The path of the entry name inside dir.
std::string childPath(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// The folders directly inside dir, symbolic links left out, in byte order
// of their names; none when dir cannot be read.
std::vector<std::string> subfolders(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool folder = e->d_type == DT_DIR;
    // Some file systems do not fill in the type, so the entry is looked up; without following
    // links, a link to a folder does not count as one.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      folder = fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (folder) names.emplace_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

base::Result<std::unique_ptr<Watcher>> Watcher::New(size_t room, FollowRule follow, size_t max_folders) {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return base::Errorf("watch: %w", base::SysError("inotify_init1", "", errno));
  int wake[2];
  if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    // Saved first, because close may overwrite errno.
    const int code = errno;
    close(fd);
    return base::Errorf("watch: %w", base::SysError("pipe2", "", code));
  }
  std::unique_ptr<Watcher> w(new Watcher(fd, wake[0], wake[1], room, std::move(follow), max_folders));
  base::Result<std::thread> reader = base::StartThread([p = w.get()] { p->readLoop(); });
  if (!reader.ok()) {
    // No thread runs, so the destructor's Close has nobody to wake or join and returns early; the
    // destructor still closes the descriptors.
    w->closed_ = true;
    return base::Errorf("watch: %w", reader.error());
  }
  w->reader_ = std::move(*reader);
  return w;
}

Watcher::Watcher(int fd, int wake_read, int wake_write, size_t room, FollowRule follow, size_t max_folders)
    : fd_(fd),
      wake_read_(wake_read),
      wake_write_(wake_write),
      follow_(std::move(follow)),
      max_folders_(max_folders),
      queue_(room) {}

Watcher::~Watcher() {
  // The reader must be joined before its descriptors are closed, or it could poll a number that
  // has been reused.
  Close();
  close(fd_);
  close(wake_read_);
  close(wake_write_);
}

base::Error Watcher::Add(std::string_view dir) {
  const std::string path(dir);
  base::Error err;
  // A folder already watched at this path is no error and is not walked again.
  if (watchFolder(path, true, &err) == Watched::kNew) followBelow(path);
  return err;
}

Watcher::Watched Watcher::watchFolder(const std::string& dir, bool follow_link, base::Error* err) {
  const uint32_t mask = kMask | IN_ONLYDIR | (follow_link ? 0 : IN_DONT_FOLLOW);
  const int wd = inotify_add_watch(fd_, dir.c_str(), mask);
  if (wd < 0) {
    const int code = errno;
    *err = base::Errorf("watch: %w", base::SysError("inotify_add_watch", dir, code));
    return code == ENOSPC ? Watched::kNoRoom : Watched::kRefused;
  }
  std::lock_guard<std::mutex> lock(mu_);
  // The kernel gives the same descriptor for the same folder, so a known one means a second add or
  // a folder that has moved. This is looked up before the bound, since a known folder takes no new
  // room.
  auto it = dirs_.find(wd);
  if (it != dirs_.end()) {
    if (it->second == dir) return Watched::kAlready;
    it->second = dir;  // the folder under the path it now has
    return Watched::kNew;
  }
  if (dirs_.size() >= max_folders_) {
    // The kernel has already accepted the watch by now, so it must be taken back. With a bound of
    // 3, the fourth folder ends here.
    inotify_rm_watch(fd_, wd);
    *err = base::Errorf("watch: %s is not watched: the watch holds %d folders already", dir, max_folders_);
    return Watched::kNoRoom;
  }
  dirs_[wd] = dir;
  return Watched::kNew;
}

void Watcher::followBelow(const std::string& root) {
  if (!follow_) return;
  // Each folder is watched before it is listed, so that a folder made in it
  // meanwhile either is listed or makes a notice.
  std::vector<std::string> pending;
  auto push = [&](const std::string& dir) {
    const std::vector<std::string> names = subfolders(dir);
    // Pushed in reverse so that the stack pops in name order: with a and b, a and everything below
    // it come before b.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      std::string child = childPath(dir, *it);
      // A folder the rule refuses is never listed, so nothing below it is found either, even if
      // the rule would take it.
      if (follow_(child)) pending.push_back(std::move(child));
    }
  };
  push(root);
  // A close ends the walk: what is left would never be delivered.
  while (!pending.empty() && !closed_) {
    const std::string dir = std::move(pending.back());
    pending.pop_back();
    base::Error err;
    switch (watchFolder(dir, false, &err)) {
      case Watched::kNew:
        push(dir);
        break;
      case Watched::kNoRoom:
        // Does not wait, because Add runs this on its caller's thread, perhaps before anyone reads
        // the queue and makes room.
        queue_.TryPut(Notice{{}, err});
        break;
      case Watched::kAlready:  // its tree was followed when it was watched
      case Watched::kRefused:  // gone, a link, or unreadable
        break;
    }
  }
}

void Watcher::forgetTree(const std::string& dir) {
  // Ends in a slash, so that forgetting /s/a takes /s/a/x but leaves /s/ab.
  const std::string below = childPath(dir, "");
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = dirs_.begin(); it != dirs_.end();) {
    if (it->second == dir || it->second.starts_with(below)) {
      inotify_rm_watch(fd_, it->first);
      it = dirs_.erase(it);
    } else {
      ++it;
    }
  }
}

bool Watcher::Next(Notice* notice) {
  std::optional<Notice> n = queue_.Pop();
  // After Close, notices still held are discarded. When the reader stops on a failure, closed_ is
  // unset, so the held notices and the error still come out first.
  if (!n || closed_) return false;
  *notice = std::move(*n);
  return true;
}

void Watcher::Close() {
  if (closed_.exchange(true)) {
    if (reader_.joinable()) reader_.join();
    return;
  }
  const char one = 1;
  [[maybe_unused]] ssize_t ignored = write(wake_write_, &one, 1);
  // A reader waiting for room in Put does not see the pipe; without this the join would hang.
  queue_.Close();
  if (reader_.joinable()) reader_.join();
}

void Watcher::readLoop() {
  alignas(inotify_event) char buf[64 * 1024];
  while (!closed_) {
    pollfd fds[2] = {{.fd = fd_, .events = POLLIN, .revents = 0}, {.fd = wake_read_, .events = POLLIN, .revents = 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      queue_.Put(Notice{{}, base::Errorf("watch: %w", base::SysError("poll", "", errno))});
      break;
    }
    // Checked before the read, so a close wins over records still waiting in the kernel.
    if (fds[1].revents != 0) break;
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      queue_.Put(Notice{{}, base::Errorf("watch: %w", base::SysError("read", "", errno))});
      break;
    }
    if (!deliver(buf, static_cast<size_t>(n))) break;
  }
  // Reached on failures too, so that Next does not wait for a reader that has ended.
  queue_.Close();
}

bool Watcher::deliver(const char* buf, size_t n) {
  for (size_t at = 0; at + sizeof(inotify_event) <= n;) {
    inotify_event ev;
    std::memcpy(&ev, buf + at, sizeof ev);
    const char* name = buf + at + sizeof(inotify_event);
    at += sizeof(inotify_event) + ev.len;
    Notice notice;
    if (ev.mask & IN_Q_OVERFLOW) {
      notice.err = base::Error::New("watch: the kernel dropped notices (its queue overflowed)");
      // A folder whose arrival was among the dropped notices is found by
      // listing every folder watched.
      if (follow_) {
        // Copied because followBelow takes mu_ again and may add to dirs_.
        std::vector<std::string> watched;
        {
          std::lock_guard<std::mutex> lock(mu_);
          for (const auto& [wd, dir] : dirs_) watched.push_back(dir);
        }
        for (const std::string& dir : watched) {
          if (closed_) break;
          followBelow(dir);
        }
      }
    } else {
      std::string dir;
      {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = dirs_.find(ev.wd);
        // Records still buffered for a forgotten or refused folder end here.
        if (it == dirs_.end()) continue;
        if (ev.mask & IN_IGNORED) {  // the watch is gone: its folder was removed
          dirs_.erase(it);
          continue;
        }
        dir = it->second;
      }
      const uint32_t op = opBits(ev.mask);
      if (op == 0) continue;
      // The kernel pads the name with zero bytes, so ev.len can exceed its length; a record about
      // the folder itself has no name.
      const size_t len = ev.len > 0 ? strnlen(name, ev.len) : 0;
      notice.event.path = len == 0 ? dir : childPath(dir, std::string_view(name, len));
      notice.event.op = op;
      if (follow_ && len > 0 && (ev.mask & IN_ISDIR)) {
        // A folder moved away leaves the watch; one made or moved in joins
        // it, with the folders inside it, before its notice goes out.
        if (ev.mask & IN_MOVED_FROM) forgetTree(notice.event.path);
        if ((ev.mask & (IN_CREATE | IN_MOVED_TO)) && follow_(notice.event.path)) {
          base::Error err;
          const Watched watched = watchFolder(notice.event.path, false, &err);
          if (watched == Watched::kNew) followBelow(notice.event.path);
          if (watched == Watched::kNoRoom) queue_.TryPut(Notice{{}, err});
        }
      }
    }
    // Waits while the queue is full; the kernel's own queue takes up new changes meanwhile.
    if (!queue_.Put(std::move(notice))) return false;
  }
  return true;
}

}  // namespace tui::watch
