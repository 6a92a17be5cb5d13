// LoopbackFake is an HTTP server on 127.0.0.1 and an ephemeral port, served
// on a thread of its own, that tests give the handlers of a stand-in
// (a token endpoint, a provider listing). It stops when it goes out of scope.
//
//   custody::LoopbackFake fake;
//   fake.server().Post("/token", [](const httplib::Request&, httplib::Response& res) { ... });
//   config.token_url = fake.url("/token");
#ifndef CUSTODY_LOOPBACK_FAKE_TESTING_H_
#define CUSTODY_LOOPBACK_FAKE_TESTING_H_

#include <httplib.h>

#include <string>
#include <thread>

namespace custody {

class LoopbackFake {
 public:
  LoopbackFake();
  ~LoopbackFake();
  LoopbackFake(const LoopbackFake&) = delete;
  LoopbackFake& operator=(const LoopbackFake&) = delete;

  httplib::Server& server() { return server_; }
  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by path.
  std::string url(const std::string& path = "") const;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace custody

#endif  // CUSTODY_LOOPBACK_FAKE_TESTING_H_
