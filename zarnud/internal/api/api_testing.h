// A daemon HTTP server on a free loopback port serving the given patterns,
// for the endpoint tests: requests carry the token "t".
#ifndef ZARNUD_INTERNAL_API_API_TESTING_H_
#define ZARNUD_INTERNAL_API_API_TESTING_H_

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/child.h"
#include "tolqprotocol/story/json_value.h"
#include "zarnud/internal/server/http.h"
#include "zarnud/internal/server/server.h"
#include "zarnud/internal/server/server_testing.h"

namespace zarnud::api {

// The JSON text as a generic value; a test failure when it is none.
tolq::JsonValue ParseJSON(const std::string& text);
// The value's compact JSON text.
std::string EncodeJSON(const tolq::JsonValue& value);

// The built zarnu-tools run with args in dir, which is also its HOME (PATH
// the system's, NO_COLOR set); both output streams kept, and the reason in
// err when it never ran.
base::ChildRun RunBuiltTool(const std::string& dir, std::vector<std::string> args);

class TestServer {
 public:
  // guard, when set, is installed as the server's guard layer.
  explicit TestServer(const std::vector<std::pair<std::string, server::Handler>>& routes,
                      std::function<server::Handler(server::Handler)> guard = {});
  ~TestServer();
  // A request with the token, to path below the server; headers are added
  // ("Name: value").
  server::Reply Do(const std::string& method, const std::string& path, const std::string& body = "",
                   const std::vector<std::string>& headers = {});
  // The bound port, for raw connections.
  int port() const { return port_; }

 private:
  std::unique_ptr<server::Server> srv_;
  std::string base_;
  int port_ = 0;
};

// One request and the answer it must get: the status and the whole body
// without its final newline.
struct Exchange {
  const char* method;
  const char* path;
  long status;
  const char* body;
};
// Makes each request on srv and checks its answer.
void ExpectExchanges(TestServer& srv, const std::vector<Exchange>& exchanges);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_API_API_TESTING_H_
