#include "zarnud/internal/api/api_testing.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tolqprotocol/jsonx/reader.h"
#include "zarnud/internal/daemontest/daemon_testing.h"
#include "zarnud/internal/server/mux.h"

namespace zarnud::api {

base::ChildRun RunBuiltTool(const std::string& dir, std::vector<std::string> args) {
  args.insert(args.begin(), daemontest::Daemon::ToolsBinary());
  base::ChildSpec spec;
  spec.argv = std::move(args);
  spec.dir = dir;
  spec.env = std::vector<std::string>{"HOME=" + dir, "PATH=/usr/bin:/bin", "NO_COLOR=1"};
  spec.keep_stderr = true;
  base::ChildRun run;
  // A child that never ran says why on its error stream.
  if (base::Error err = base::RunChild(base::Background(), spec, &run); err && run.err.empty()) {
    run.err = err.message();
  }
  return run;
}

tolq::JsonValue ParseJSON(const std::string& text) {
  tolq::JsonValue v;
  if (base::Error err = v.UnmarshalJSON(text, jsonx::Strict())) ADD_FAILURE() << err.message() << ": " << text;
  return v;
}

std::string EncodeJSON(const tolq::JsonValue& value) {
  std::string out;
  if (base::Error err = value.MarshalJSON(&out)) ADD_FAILURE() << err.message();
  return out;
}

TestServer::TestServer(const std::vector<std::pair<std::string, server::Handler>>& routes,
                       std::function<server::Handler(server::Handler)> guard) {
  auto mux = std::make_shared<server::Mux>();
  for (const auto& [pattern, handler] : routes) {
    if (mux->Handle(pattern, handler)) std::abort();
  }
  srv_ = std::make_unique<server::Server>(mux, "t", std::vector<std::string>{}, nullptr);
  if (guard) srv_->SetGuard(std::move(guard));
  base::Result<int> port = srv_->Start("127.0.0.1", 0);
  if (!port.ok()) std::abort();
  port_ = *port;
  base_ = "http://127.0.0.1:" + std::to_string(*port);
}

TestServer::~TestServer() { (void)srv_->Shutdown(); }

server::Reply TestServer::Do(const std::string& method, const std::string& path, const std::string& body,
                             const std::vector<std::string>& headers) {
  server::FetchArgs args;
  args.url = base_ + path;
  args.method = method;
  args.headers = {"Authorization: Bearer t"};
  args.headers.insert(args.headers.end(), headers.begin(), headers.end());
  args.body = body;
  args.timeout_ms = 30000;
  return server::Fetch(args);
}

void ExpectExchanges(TestServer& srv, const std::vector<Exchange>& exchanges) {
  for (const Exchange& e : exchanges) {
    server::Reply r = srv.Do(e.method, e.path);
    EXPECT_EQ(r.status, e.status) << e.method << " " << e.path;
    EXPECT_EQ(r.body, std::string(e.body) + "\n") << e.method << " " << e.path;
  }
}

}  // namespace zarnud::api
