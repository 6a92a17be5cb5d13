// Test clients of the daemon's HTTP server: Fetch makes one request with
// libcurl over TCP or a Unix-domain socket; DialTCP, DialUnix and ReadUntil
// drive a raw connection (streams, trickled bodies, hang-ups). For tests;
// each call is independent and safe from several threads.
#ifndef ZARNUD_INTERNAL_SERVER_SERVER_TESTING_H_
#define ZARNUD_INTERNAL_SERVER_SERVER_TESTING_H_

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/timescale_testing.h"

namespace zarnud::server {

struct FetchArgs {
  std::string url;
  std::string method = "GET";
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  std::string unix_socket;                                                // when set, the request goes over this socket
  long timeout_ms = base::ScaledBound(std::chrono::seconds(10)).count();  // an upper bound, scaled
};

struct Reply {
  long status = 0;  // 0 when the request failed
  std::string error;
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names, last value
  std::vector<std::string> header_lines;
};

Reply Fetch(const FetchArgs& args);
// A request without a body.
Reply Fetch(const std::string& url, const std::string& method, std::vector<std::string> headers = {},
            const std::string& unix_socket = "", long timeout_ms = base::ScaledBound(std::chrono::seconds(10)).count());

// A connected socket, or -1.
int DialTCP(int port);
int DialUnix(const std::string& path);
// Sends all of bytes; false on failure.
bool SendAll(int fd, std::string_view bytes);
// Reads until marker appears, the peer closes or timeout (scaled by
// base::ScaledBound) passes; returns everything read.
std::string ReadUntil(int fd, std::string_view marker, std::chrono::milliseconds timeout);

}  // namespace zarnud::server

#endif  // ZARNUD_INTERNAL_SERVER_SERVER_TESTING_H_
