/*
 * Binds the caller's server in the constructor, runs its loop on a second thread and returns only
 * once that loop is running, so port() is usable at once.
 */
#include "zarnu-tools/code/src/common/loopback_testing.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace tools::common {

LoopbackServe::LoopbackServe(httplib::Server* server, std::string who) : server_(server) {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    std::fprintf(stderr, "%s: cannot listen on 127.0.0.1\n", who.c_str());
    std::abort();
  }
  // Held by a shared_ptr because the thread stores to it after the constructor has returned.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::thread([this, ended] {
    server_->listen_after_bind();
    ended->store(true);
  });
  // stop() does nothing to a server whose loop has not begun yet.
  while (!server_->is_running() && !ended->load()) std::this_thread::yield();
  if (ended->load()) {
    std::fprintf(stderr, "%s: the server loop ended at once\n", who.c_str());
    std::abort();
  }
}

LoopbackServe::~LoopbackServe() { Stop(); }

void LoopbackServe::Stop() {
  server_->stop();
  // joinable() is false after the first join, so the destructor may follow an explicit Stop.
  if (thread_.joinable()) thread_.join();
}

}  // namespace tools::common
