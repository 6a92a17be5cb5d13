#include "zarnu-tui/internal/watch/watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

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

uint32_t opBits(uint32_t mask) {
  uint32_t op = 0;
  if (mask & (IN_CREATE | IN_MOVED_TO)) op |= kCreate;
  if (mask & IN_MODIFY) op |= kWrite;
  if (mask & (IN_DELETE | IN_DELETE_SELF)) op |= kRemove;
  if (mask & (IN_MOVED_FROM | IN_MOVE_SELF)) op |= kRename;
  if (mask & IN_ATTRIB) op |= kChmod;
  return op;
}

}  // namespace

base::Result<std::unique_ptr<Watcher>> Watcher::New(size_t room) {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return base::Errorf("watch: %w", base::SysError("inotify_init1", "", errno));
  int wake[2];
  if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    const int code = errno;
    close(fd);
    return base::Errorf("watch: %w", base::SysError("pipe2", "", code));
  }
  std::unique_ptr<Watcher> w(new Watcher(fd, wake[0], wake[1], room));
  base::Result<std::thread> reader = base::StartThread([p = w.get()] { p->readLoop(); });
  if (!reader.ok()) {
    w->closed_ = true;
    return base::Errorf("watch: %w", reader.error());
  }
  w->reader_ = std::move(*reader);
  return w;
}

Watcher::Watcher(int fd, int wake_read, int wake_write, size_t room)
    : fd_(fd), wake_read_(wake_read), wake_write_(wake_write), queue_(room) {}

Watcher::~Watcher() {
  Close();
  close(fd_);
  close(wake_read_);
  close(wake_write_);
}

base::Error Watcher::Add(std::string_view dir) {
  const std::string path(dir);
  const int wd = inotify_add_watch(fd_, path.c_str(), kMask | IN_ONLYDIR);
  if (wd < 0) return base::Errorf("watch: %w", base::SysError("inotify_add_watch", path, errno));
  std::lock_guard<std::mutex> lock(mu_);
  dirs_[wd] = path;
  return base::Error();
}

bool Watcher::Next(Notice* notice) {
  std::optional<Notice> n = queue_.Pop();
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
    if (fds[1].revents != 0) break;
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      queue_.Put(Notice{{}, base::Errorf("watch: %w", base::SysError("read", "", errno))});
      break;
    }
    if (!deliver(buf, static_cast<size_t>(n))) break;
  }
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
    } else {
      const uint32_t op = opBits(ev.mask);
      if (op == 0) continue;  // IN_IGNORED and the like
      std::string dir;
      {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = dirs_.find(ev.wd);
        if (it == dirs_.end()) continue;
        dir = it->second;
      }
      const size_t len = ev.len > 0 ? strnlen(name, ev.len) : 0;
      notice.event.path = len == 0 ? dir : dir + "/" + std::string(name, len);
      notice.event.op = op;
    }
    if (!queue_.Put(std::move(notice))) return false;
  }
  return true;
}

}  // namespace tui::watch
