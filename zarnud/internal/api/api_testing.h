// A daemon HTTP server on a free loopback port serving the given patterns,
// for the endpoint tests: requests carry the token "t".
#ifndef ZARNUD_INTERNAL_API_API_TESTING_H_
#define ZARNUD_INTERNAL_API_API_TESTING_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zarnud/internal/server/http.h"
#include "zarnud/internal/server/server.h"
#include "zarnud/internal/server/server_testing.h"

namespace zarnud::api {

class TestServer {
 public:
  explicit TestServer(const std::vector<std::pair<std::string, server::Handler>>& routes);
  ~TestServer();
  // A request with the token, to path below the server.
  server::Reply Do(const std::string& method, const std::string& path, const std::string& body = "");

 private:
  std::unique_ptr<server::Server> srv_;
  std::string base_;
};

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_API_API_TESTING_H_
