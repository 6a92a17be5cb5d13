// Test support for the stand-ins of hosted services: an httplib server
// served on 127.0.0.1 at a free port, on a thread of its own, from
// construction until Stop. A failure to listen ends the test program, as a
// stand-in that is not there would only make every test fail later. One
// owner; Stop is idempotent.
//
//   httplib::Server server;
//   server.Get(".*", handler);
//   tools::common::LoopbackServe serve(&server, "machine stand-in");
//   std::string url = "http://127.0.0.1:" + std::to_string(serve.port());
#ifndef TOOLS_COMMON_LOOPBACK_TESTING_H_
#define TOOLS_COMMON_LOOPBACK_TESTING_H_

#include <httplib.h>

#include <string>
#include <thread>

namespace tools::common {

class LoopbackServe {
 public:
  // Binds server and serves it; who names the stand-in in a failure.
  LoopbackServe(httplib::Server* server, std::string who);
  ~LoopbackServe();
  LoopbackServe(const LoopbackServe&) = delete;
  LoopbackServe& operator=(const LoopbackServe&) = delete;

  int port() const { return port_; }
  // Stops the server and waits for its thread.
  void Stop();

 private:
  httplib::Server* server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace tools::common

#endif  // TOOLS_COMMON_LOOPBACK_TESTING_H_
