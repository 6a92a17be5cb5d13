/*
 * Counts inotify watches through /proc and keeps a child process that holds watches of its own.
 * Two pipes join parent and child: one brings back a single result byte, the other carries no data
 * and lets the child go when its write end closes. After a successful fork the constructor returns
 * once the child has answered or died, and the destructor closes the pipe before it waits.
 */
#include "tolqprotocol/store/filewatch_testing.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace tolq::storetest {

size_t KernelWatches() {
  size_t n = 0;
  for (const std::filesystem::directory_entry& fd : std::filesystem::directory_iterator("/proc/self/fdinfo")) {
    std::ifstream in(fd.path());
    for (std::string line; std::getline(in, line);) n += line.rfind("inotify wd:", 0) == 0 ? 1 : 0;
  }
  return n;
}

WatchHolder::WatchHolder(const std::string& dir, size_t n) {
  // The files are made here: the child only makes calls that are safe
  // between fork and exit in a process of several threads.
  const std::string folder = dir + "/held-" + std::to_string(::getpid()) + "-" + std::to_string(n);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::vector<std::string> files;
  // inotify keeps one watch per file in a queue, so n watches take n separate files.
  for (size_t i = 0; i < n && !ec; ++i) {
    files.push_back(folder + "/" + std::to_string(i));
    std::ofstream(files.back()).close();
  }
  if (ec) {
    error_ = "cannot make " + folder + ": " + ec.message();
    return;
  }
  int ready[2], stop[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  if (::pipe2(stop, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    ::close(ready[0]);
    ::close(ready[1]);
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(ready[0]);
    ::close(stop[1]);
    // The child writes 0 once it holds every watch, else the errno that
    // refused one, and then waits for its stop end to close.
    int err = 0;
    const int fd = ::inotify_init1(IN_CLOEXEC);
    if (fd < 0) err = errno;
    for (size_t i = 0; err == 0 && i < files.size(); ++i) {
      if (::inotify_add_watch(fd, files[i].c_str(), IN_MODIFY) < 0) err = errno;
    }
    // An errno fits the byte: a reached watch limit, ENOSPC, is 28 on Linux, and the parent turns
    // 28 back into text.
    const unsigned char said = static_cast<unsigned char>(err);
    if (::write(ready[1], &said, 1) != 1) ::_exit(1);
    char byte;
    while (::read(stop[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(stop[0]);
  // Stored before the fork is checked, so the destructor closes it after a failed fork too.
  stop_ = stop[1];
  if (pid_ < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    ::close(ready[0]);
    return;
  }
  unsigned char said = 0;
  ssize_t got = 0;
  // The parent has closed its own write end, so a child that dies early gives 0 bytes here.
  while ((got = ::read(ready[0], &said, 1)) < 0 && errno == EINTR) {
  }
  ::close(ready[0]);
  if (got != 1) {
    error_ = "the holder ended before it said whether it holds the watches";
  } else if (said != 0) {
    error_ = "the holder was refused a watch: " + std::string(std::strerror(said));
  }
}

WatchHolder::~WatchHolder() {
  if (stop_ >= 0) ::close(stop_);
  // Without a child pid_ is -1 or 0; waitpid(-1) would reap some other child of the process.
  if (pid_ > 0) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace tolq::storetest
