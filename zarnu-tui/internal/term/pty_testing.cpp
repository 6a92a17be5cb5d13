/*
 * Runs a pseudo-terminal for tests, with a background thread that drains the master side into a
 * growing buffer. The thread polls the master and a stop pipe; each chunk is appended and
 * time-stamped under the mutex, then announced on the condition variable the waits sleep on.
 * taken_ marks how much TakeNewOutput has handed out, and WaitForOutput searches only past it.
 */
#include "zarnu-tui/internal/term/pty_testing.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/timescale_testing.h"

namespace tui::term {

Pty::Pty(int width, int height) {
  struct winsize ws = {};
  ws.ws_col = static_cast<unsigned short>(width);
  ws.ws_row = static_cast<unsigned short>(height);
  if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0 || ::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    std::perror("openpty");
    std::abort();
  }
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  last_output_ = std::chrono::steady_clock::now();
  // The thread starts last, since it uses the descriptors and last_output_ at once.
  reader_ = std::thread([this] { read(); });
}

Pty::~Pty() {
  char byte = 0;
  ssize_t ignored = ::write(stop_pipe_[1], &byte, 1);
  (void)ignored;
  // The join must come before the closes, or the thread could poll a descriptor number that is
  // closed or reused.
  reader_.join();
  ::close(slave_);
  ::close(master_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

void Pty::read() {
  char buf[4096];
  while (true) {
    struct pollfd fds[2] = {{master_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A stop request wins over unread output, so a program that keeps writing cannot delay the
    // destructor.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      output_.append(buf, static_cast<size_t>(n));
      last_output_ = std::chrono::steady_clock::now();
    }
    cv_.notify_all();
  }
}

void Pty::Type(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      std::perror("write pty");
      std::abort();
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void Pty::Resize(int width, int height) {
  struct winsize ws = {};
  ws.ws_col = static_cast<unsigned short>(width);
  ws.ws_row = static_cast<unsigned short>(height);
  ::ioctl(master_, TIOCSWINSZ, &ws);
}

std::string Pty::Output() {
  std::lock_guard<std::mutex> lock(mu_);
  return output_;
}

std::string Pty::TakeNewOutput() {
  std::lock_guard<std::mutex> lock(mu_);
  std::string out = output_.substr(taken_);
  taken_ = output_.size();
  return out;
}

bool Pty::WaitForOutput(std::string_view text, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  // Everything not yet taken is searched at each wake, so text split over two reads is still
  // found.
  return cv_.wait_for(lock, base::ScaledBound(timeout),
                      [&] { return output_.find(text, taken_) != std::string::npos; });
}

bool Pty::WaitForQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + base::ScaledBound(timeout);
  std::unique_lock<std::mutex> lock(mu_);
  while (std::chrono::steady_clock::now() < deadline) {
    auto since = std::chrono::steady_clock::now() - last_output_;
    if (since >= quiet) return true;
    // With 50 ms of quiet asked and 20 ms passed, this sleeps for up to 30 ms; output that arrives
    // meanwhile restarts the count.
    cv_.wait_for(lock, quiet - since);
  }
  return false;
}

}  // namespace tui::term
