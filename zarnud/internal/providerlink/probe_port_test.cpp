/*
 * Tests the probe twice over: once with real connections to a loopback listener, and once with a
 * recording dial function that shows which host and port a URL leads to. The second way needs no
 * network, so it can use hosts that do not exist.
 */
#include "zarnud/internal/providerlink/probe_port.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace zarnud::api {
namespace {

// A loopback listener on a free port, closed with the object.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which lets the system pick a free one; getsockname then tells which it
    // was, so it has to follow bind.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Nothing here calls accept: the system completes connections to a listening socket by itself,
    // up to the backlog.
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    // Forgetting the descriptor keeps the destructor from closing it a second time, when its
    // number might already belong to something else.
    fd_ = -1;
  }
  bool ok() const { return ok_; }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  int port_ = 0;
};

TEST(ProbeLocalPort, ConnectsToAListenerOnly) {
  Listener l;
  ASSERT_TRUE(l.ok());
  const std::string url = "http://127.0.0.1:" + std::to_string(l.port()) + "/v1";
  EXPECT_TRUE(ProbeLocalPort(url));
  // The same URL is tried again, so only the listener has changed between the two answers.
  l.close();
  EXPECT_FALSE(ProbeLocalPort(url));
}

TEST(ProbeLocalPort, DialsTheURLsHostAndPort) {
  struct Case {
    const char* url;
    bool dials;
    const char* host;
    int port;
  } cases[] = {
      {"http://127.0.0.1", true, "127.0.0.1", 80},
      {"HTTPS://example.test/path?q=1", true, "example.test", 443},
      {"http://user:pw@localhost:8771/x", true, "localhost", 8771},
      {"http://[::1]:8080/", true, "::1", 8080},
      {"edge-tts://local:9000", true, "local", 9000},
      {"edge-tts://local", false, "", 0},
      {"ftp://example.test", false, "", 0},
      {"", false, "", 0},
      {"http://:80", false, "", 0},
      {"http://host:port", false, "", 0},
      {"http://host:70000", false, "", 0},
      {"localhost:8000", false, "", 0},
      {"http://[::1", false, "", 0},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, int>> dialed;
    auto record = [&](const std::string& host, int port, std::chrono::milliseconds timeout) {
      EXPECT_EQ(timeout, std::chrono::milliseconds(150));
      dialed.push_back({host, port});
      // Answering true means that a false from ProbeLocalPort can come only from its own checks.
      return true;
    };
    EXPECT_EQ(ProbeLocalPort(record, c.url), c.dials) << c.url;
    if (c.dials) {
      EXPECT_EQ(dialed, (std::vector<std::pair<std::string, int>>{{c.host, c.port}})) << c.url;
    } else {
      // A refused URL must not reach the dial function at all; host and port of such a row are not
      // used.
      EXPECT_TRUE(dialed.empty()) << c.url;
    }
  }
}

}  // namespace
}  // namespace zarnud::api
