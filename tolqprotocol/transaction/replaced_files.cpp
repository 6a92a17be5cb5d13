#include "tolqprotocol/transaction/replaced_files.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/thread.h"

namespace tolq {

ReplacedFiles::~ReplacedFiles() {
  Release();
  {
    std::unique_lock<std::mutex> hold(mu_);
    closing_ = true;
  }
  work_.notify_all();
  for (std::thread& t : helpers_) t.join();
}

void ReplacedFiles::Hold(const std::string& path) {
  Release();
  {
    std::unique_lock<std::mutex> hold(mu_);
    room_.wait(hold, [this] { return outstanding_ < kMaxHeld; });
  }
  // O_PATH opens nothing for reading or writing; the descriptor only keeps
  // the file from being freed while it is open.
  held_ = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

void ReplacedFiles::Release() {
  if (held_ < 0) return;
  const int fd = held_;
  held_ = -1;
  size_t waiting = 0;
  {
    std::lock_guard<std::mutex> hold(mu_);
    released_.push_back(fd);
    waiting = ++outstanding_;
  }
  work_.notify_one();
  // Helpers start as the work waiting for them grows: a publication of one
  // file starts one.
  if (!refused_ && helpers_.size() < static_cast<size_t>(kHelpers) && waiting > helpers_.size()) {
    base::Result<std::thread> t = base::StartThread([this] { help(); });
    if (t.ok()) {
      helpers_.push_back(std::move(*t));
    } else {
      refused_ = true;  // the ones started do the work
    }
  }
  if (helpers_.empty()) {
    // No helper at all: the file is let go here.
    std::lock_guard<std::mutex> hold(mu_);
    ::close(released_.back());
    released_.pop_back();
    --outstanding_;
  }
}

void ReplacedFiles::help() {
  std::unique_lock<std::mutex> hold(mu_);
  for (;;) {
    work_.wait(hold, [this] { return closing_ || !released_.empty(); });
    if (released_.empty()) return;  // closing, and nothing left to drop
    const int fd = released_.front();
    released_.pop_front();
    hold.unlock();
    ::close(fd);  // the replaced file is freed here, if no one else holds it
    hold.lock();
    --outstanding_;
    room_.notify_one();
  }
}

}  // namespace tolq
