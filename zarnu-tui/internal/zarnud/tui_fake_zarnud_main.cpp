// A stand-in for zarnud in the terminal UI's tests: an HTTP server on
// 127.0.0.1 and a free port that writes <home>/.zarnu/runtime.json (its own
// pid and port, the token), answers each request from a script file and
// appends every request to a log file.
//
//   tui_fake_zarnud_main --home DIR --script FILE --log FILE [--token T]
//
// The script is one JSON object read anew for every request: members
// "<METHOD> <path>" with {"status": N, "body": "<text>", "delay_ms": N}; a
// request without a member is answered 404 with the error envelope. Each log
// line is one JSON object: "method", "path", "query" (as sent), "headers"
// (name to value), "body".
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "base/fileio.h"
#include "base/mkdirall.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace {

struct Route {
  int64_t status = 200;
  std::string body;
  int64_t delay_ms = 0;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("status", &Route::status),
        jsonx::Field("body", &Route::body),
        jsonx::Field("delay_ms", &Route::delay_ms),
    });
    return *d;
  }
};

struct Logged {
  std::string method, path, query, body;
  std::map<std::string, std::string> headers;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("method", &Logged::method),
        jsonx::Field("path", &Logged::path),
        jsonx::Field("query", &Logged::query),
        jsonx::Field("headers", &Logged::headers),
        jsonx::Field("body", &Logged::body),
    });
    return *d;
  }
};

struct Runtime {
  int64_t pid = 0, port = 0;
  std::string host = "127.0.0.1", started_at = "2026-01-01T00:00:00Z", version = "test", token;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("pid", &Runtime::pid),
        jsonx::Field("port", &Runtime::port),
        jsonx::Field("host", &Runtime::host),
        jsonx::Field("startedAt", &Runtime::started_at),
        jsonx::Field("version", &Runtime::version),
        jsonx::Field("token", &Runtime::token),
    });
    return *d;
  }
};

httplib::Server* server = nullptr;

void stop(int) {
  if (server != nullptr) server->stop();
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args = {{"--token", "test-token"}};
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  const std::string home = args["--home"], script = args["--script"], log = args["--log"];
  if (home.empty() || script.empty() || log.empty()) {
    std::fprintf(stderr, "usage: %s --home DIR --script FILE --log FILE [--token T]\n", argv[0]);
    return 2;
  }
  httplib::Server srv;
  server = &srv;
  std::mutex log_mu;
  srv.set_logger([&](const httplib::Request& req, const httplib::Response&) { (void)req; });
  auto handle = [&](const httplib::Request& req, httplib::Response& res) {
    Logged entry;
    entry.method = req.method;
    entry.path = req.path;
    size_t q = req.target.find('?');
    entry.query = q == std::string::npos ? "" : req.target.substr(q + 1);
    for (const char* name : {"Authorization", "Content-Type"}) {
      if (req.has_header(name)) entry.headers[name] = req.get_header_value(name);
    }
    entry.body = req.body;
    {
      std::lock_guard<std::mutex> hold(log_mu);
      std::ofstream(log, std::ios::app) << *jsonx::Marshal(entry) << "\n";
    }
    std::map<std::string, Route> routes;
    base::Result<std::string> text = base::ReadFile(script);
    if (text.ok()) (void)jsonx::Unmarshal(*text, &routes);
    auto it = routes.find(req.method + " " + req.path);
    if (it == routes.end()) {
      res.status = 404;
      res.set_content(R"({"error":{"code":"NOT_FOUND","message":"no route"}})", "application/json");
      return;
    }
    if (it->second.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(it->second.delay_ms));
    res.status = static_cast<int>(it->second.status);
    res.set_content(it->second.body, "application/json");
  };
  for (const char* pattern : {R"(/.*)"}) {
    srv.Get(pattern, handle);
    srv.Post(pattern, handle);
    srv.Put(pattern, handle);
    srv.Delete(pattern, handle);
  }
  int port = srv.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  Runtime runtime;
  runtime.pid = ::getpid();
  runtime.port = port;
  runtime.token = args["--token"];
  if (base::MkdirAll(home + "/.zarnu", 0755)) return 1;
  std::string path = home + "/.zarnu/runtime.json";
  std::ofstream(path + ".tmp") << *jsonx::MarshalIndent(runtime, "  ");
  if (std::rename((path + ".tmp").c_str(), path.c_str()) != 0) return 1;
  ::signal(SIGTERM, stop);
  srv.listen_after_bind();
  return 0;
}
