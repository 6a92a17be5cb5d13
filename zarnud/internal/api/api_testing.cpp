/*
 * Runs a live HTTP server and the built command-line tool for endpoint tests. TestServer mounts
 * the handlers a test passes and Do sends them whole requests, while EventStream speaks HTTP by
 * hand over a socket so that a test can take an unfinished answer frame by frame. Both clients
 * send the token "t" that the server is constructed with. In the stream, bytes go from the socket
 * to raw_, then without their chunk framing to body_, from which Next cuts frames.
 */
#include "zarnud/internal/api/api_testing.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "base/format.h"
#include "base/timescale_testing.h"
#include "tolqprotocol/draft/draft_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/jsonx/reader.h"
#include "zarnud/internal/daemontest/daemon_testing.h"
#include "zarnud/internal/server/mux.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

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
    // Only an empty err is filled in, so what the tool itself printed is not overwritten.
    run.err = err.message();
  }
  return run;
}

base::Result<std::string> ImportMockAnalysedSample(const std::string& dir, const std::vector<std::string>& runs) {
  base::Result<std::string> root = tolqdatatest::ImportSample(dir);
  if (!root.ok()) return root.error();
  for (const std::string& run : runs) {
    // The package path goes last on the command line. A nonzero exit ends the loop, so no later
    // run starts on a package whose earlier run failed.
    base::ChildRun r = RunBuiltTool(dir, {"bot", run, "--provider", "mock", "--log-level", "warn", *root});
    if (r.code != 0) return base::Errorf("%s: exit %d: %s", run, r.code, r.err);
  }
  return root;
}

tolq::JsonValue ParseJSON(const std::string& text) {
  tolq::JsonValue v;
  // ADD_FAILURE marks the test as failed without leaving the function, so the caller still gets a
  // value and goes on.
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
    // gtest's ASSERT macros cannot be used in a constructor, so a refused route or a failed start
    // aborts the test program.
    if (mux->Handle(pattern, handler)) std::abort();
  }
  srv_ = std::make_unique<server::Server>(mux, "t", std::vector<std::string>{}, nullptr);
  if (guard) srv_->SetGuard(std::move(guard));
  // Port 0 lets the system pick a free port, so port_ and base_ can be set only once Start has
  // answered the bound one.
  base::Result<int> port = srv_->Start("127.0.0.1", 0);
  if (!port.ok()) std::abort();
  port_ = *port;
  base_ = "http://127.0.0.1:" + std::to_string(*port);
}

TestServer::~TestServer() { (void)srv_->Shutdown(); }

base::Error TestServer::Shutdown() { return srv_->Shutdown(); }

server::Reply TestServer::Do(const std::string& method, const std::string& path, const std::string& body,
                             const std::vector<std::string>& headers) {
  server::FetchArgs args;
  args.url = base_ + path;
  args.method = method;
  args.headers = {"Authorization: Bearer t"};
  args.headers.insert(args.headers.end(), headers.begin(), headers.end());
  args.body = body;
  args.timeout_ms = base::ScaledBound(std::chrono::seconds(30)).count();
  return server::Fetch(args);
}

void ExpectExchanges(TestServer& srv, const std::vector<Exchange>& exchanges) {
  for (const Exchange& e : exchanges) {
    server::Reply r = srv.Do(e.method, e.path);
    EXPECT_EQ(r.status, e.status) << e.method << " " << e.path;
    EXPECT_EQ(r.body, std::string(e.body) + "\n") << e.method << " " << e.path;
  }
}

EventStream::~EventStream() { Close(); }

void EventStream::Close() {
  if (fd_ >= 0) close(fd_);
  // With fd_ back at -1 a second Close, such as the destructor's, does nothing, and fill refuses
  // to read.
  fd_ = -1;
}

bool EventStream::Open(int port, const std::string& path) {
  fd_ = server::DialTCP(port);
  if (fd_ < 0) return false;
  if (!server::SendAll(fd_, "GET " + path + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer t\r\n\r\n")) return false;
  auto deadline = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(10));
  // head_ is still empty here, so fill only gathers bytes; decoding now would take the status line
  // for a chunk size.
  while (raw_.find("\r\n\r\n") == std::string::npos) {
    if (!fill(deadline)) return false;
  }
  size_t end = raw_.find("\r\n\r\n");
  head_ = raw_.substr(0, end);
  raw_.erase(0, end + 4);
  // The first chunks may arrive in the same read as the head, and no later read need come to
  // trigger their decoding.
  decode();
  return true;
}

// Reads what is there (waiting until the deadline) into raw_, then moves
// every complete chunk into body_.
bool EventStream::fill(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0 || fd_ < 0) return false;
  struct pollfd p = {fd_, POLLIN, 0};
  // A timeout leaves ended_ unset, so a later Next can try again; a recv of 0 or an error sets it
  // for good.
  if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char buf[8192];
  ssize_t n = recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) {
    ended_ = true;
    return false;
  }
  raw_.append(buf, static_cast<size_t>(n));
  if (!head_.empty()) decode();
  return true;
}

// A chunk is its size in hex, CRLF, the data, CRLF. For "5\r\nhello\r\n" line is 1 and size 5, so
// 1+2+5+2 = 10 bytes must be there; then "hello" joins body_ and the 10 bytes leave raw_. With
// fewer, raw_ waits unchanged for the next fill. Size 0 marks the end of the answer.
void EventStream::decode() {
  for (;;) {
    size_t line = raw_.find("\r\n");
    if (line == std::string::npos) break;
    size_t size = std::strtoul(raw_.substr(0, line).c_str(), nullptr, 16);
    if (raw_.size() < line + 2 + size + 2) break;
    if (size == 0) ended_ = true;
    body_.append(raw_, line + 2, size);
    raw_.erase(0, line + 2 + size + 2);
  }
}

// The deadline is fixed once, so several small reads share one timeout. Frames already in body_
// are handed out before ended_ is looked at, so the last ones before the end are not lost. A
// partial frame stays in body_ for the next call.
std::optional<std::string> EventStream::Next(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    size_t end = body_.find("\n\n");
    if (end != std::string::npos) {
      std::string frame = body_.substr(0, end);
      body_.erase(0, end + 2);
      return frame;
    }
    if (ended_ || !fill(deadline)) return std::nullopt;
  }
}

std::string JSONText(const std::string& s) { return jsonx::Marshal(s).value(); }

base::ScopedTempDir* AnalysedSampleTest::packages_ = nullptr;
std::string AnalysedSampleTest::sample_;

void AnalysedSampleTest::SetUpTestSuite() {
  tolqdatatest::BindTypes();
  packages_ = new base::ScopedTempDir();
  base::Result<std::string> root =
      ImportMockAnalysedSample(packages_->path(), {"extract-entities", "analyze-all-scenes", "analyze-all-characters"});
  ASSERT_TRUE(root.ok()) << root.error().message();
  sample_ = *root;
}

void AnalysedSampleTest::TearDownTestSuite() {
  delete packages_;
  packages_ = nullptr;
  sample_.clear();
}

void ProjectsFixture::SetUp() {
  drafttest::BindTypes();
  env_.Set("HOME", dir_.path());
  env_.Set("ZARNU_PROJECTS_ROOT", root_);
  for (const char* v :
       {"FAKE_RECORD", "FAKE_STDOUT", "FAKE_STDERR", "FAKE_EXIT", "FAKE_STALL_MS", "FAKE_GRANDCHILD_PID"}) {
    env_.Unset(v);
  }
}

// executor_ holds pointers to registry_ and broadcaster_, so its jobs must have ended before the
// fixture's members are destroyed, which follows TearDown.
void ProjectsFixture::TearDown() { EXPECT_TRUE(executor_.WaitIdle(base::ScaledBound(std::chrono::seconds(30)))); }

}  // namespace zarnud::api
