/*
 * Binds the port before the serving thread starts and returns once the server runs, so url() works
 * at once; destruction stops the server before joining.
 */
#include "custody/loopback_fake_testing.h"

#include "base/format.h"

namespace custody {

LoopbackFake::LoopbackFake() {
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::yield();
}

LoopbackFake::~LoopbackFake() {
  server_.stop();
  thread_.join();
}

std::string LoopbackFake::url(const std::string& path) const {
  return base::Sprintf("http://127.0.0.1:%d%s", port_, path);
}

}  // namespace custody
