#include "zarnud/internal/server/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "base/context.h"
#include "base/fileio.h"
#include "base/tempdir_testing.h"
#include "zarnud/internal/server/chain.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/server/server_testing.h"

namespace zarnud::server {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const char kToken[] = "tok-0123456789abcdefghijklmnopqrstuvwxyzABC";

// Registers the stand-in handlers the tests call.
std::shared_ptr<Mux> standIns(std::atomic<int>* open_streams) {
  auto mux = std::make_shared<Mux>();
  (void)mux->Handle("/api/livez",
                    [](ResponseWriter& w, Request&) { WriteJSON(w, 200, R"({"ok":true,"service":"zarnud"})"); });
  (void)mux->Handle("/api/health", [](ResponseWriter& w, Request&) { WriteJSON(w, 200, R"({"ok":true,"x":1})"); });
  (void)mux->Handle("/api/status/", [](ResponseWriter& w, Request& r) {
    int status = std::stoi(r.path.substr(std::string("/api/status/").size()));
    if (status == 304) {
      w.WriteHeader(304);
      return;
    }
    WriteError(w, status, status == 404 ? "NOT_FOUND" : "BROKEN", "status " + std::to_string(status));
  });
  (void)mux->Handle("/api/feature", [](ResponseWriter& w, Request&) {
    WriteErrorWithFields(w, 422, "FEATURE_OFF", "history is off", {{"feature", "history"}});
  });
  (void)mux->Handle("/api/details", [](ResponseWriter& w, Request&) {
    WriteErrorWithDetails(w, 400, "BAD", "real message",
                          {{"message", jsonx::RawValue{"\"fake\""}}, {"n", jsonx::RawValue{"3"}}});
  });
  (void)mux->Handle("/api/null", [](ResponseWriter& w, Request&) { WriteJSON(w, 200, ""); });
  (void)mux->Handle("/api/raw", [](ResponseWriter& w, Request&) { WriteJSONRaw(w, 200, "{ \"b\" : 1 }"); });
  (void)mux->Handle("/api/always", [](ResponseWriter& w, Request&) { WriteEnveloped(w, 200, R"({"a":1})"); });
  (void)mux->Handle("/api/body", [](ResponseWriter& w, Request& r) {
    base::Result<std::string> body = r.ReadBody(1 << 20);
    if (!body.ok()) {
      WriteError(w, 400, "BODY_READ", body.error().message());
      return;
    }
    WriteJSON(w, 200, "{\"n\":" + std::to_string(body->size()) + "}");
  });
  (void)mux->Handle("/api/stream", [open_streams](ResponseWriter& w, Request& r) {
    w.Header().Set("Content-Type", "text/event-stream");
    w.WriteHeader(200);
    (void)w.Write(": open\n\n");
    w.Flush();
    (*open_streams)++;
    while (!r.ctx.Done()) {
      if (r.ctx.WaitFor(std::chrono::milliseconds(20))) break;
      if (w.Write(": ping\n\n")) break;
      w.Flush();
    }
    (*open_streams)--;
  });
  (void)mux->Handle("/api/git/", [](ResponseWriter& w, Request& r) { WriteJSON(w, 200, "\"" + r.path + "\""); });
  return mux;
}

class ServerTest : public ::testing::Test {
 protected:
  void start(Options options = {}, std::vector<std::string> origins = {"http://ok.example"}) {
    auto fw = logging::NewFileWriter(dir_.path() + "/zarnud.log", 1 << 20, 3);
    ASSERT_TRUE(fw.ok());
    log_ = std::make_shared<logging::DaemonLogger>(*fw, "zarnud");
    options.log = [this](const std::string& l) {
      std::lock_guard<std::mutex> g(mu_);
      std_log_.push_back(l);
    };
    srv_ = std::make_unique<Server>(standIns(&open_streams_), kToken, origins, log_, options);
    base::Result<int> port = srv_->Start("127.0.0.1", 0);
    ASSERT_TRUE(port.ok()) << port.error().message();
    port_ = *port;
    sock_ = dir_.path() + "/run/zarnud.sock";
    ASSERT_FALSE(srv_->StartUnix(sock_, true));
  }
  std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  Reply get(const std::string& path, std::vector<std::string> headers = {}, std::string method = "GET") {
    return Fetch(url(path), method, std::move(headers));
  }
  Reply authed(const std::string& path, std::string method = "GET") {
    return Fetch(url(path), method, {std::string("Authorization: Bearer ") + kToken});
  }
  std::string logText() { return *base::ReadFile(dir_.path() + "/zarnud.log"); }

  base::ScopedTempDir dir_;
  std::shared_ptr<logging::DaemonLogger> log_;
  std::unique_ptr<Server> srv_;
  std::atomic<int> open_streams_{0};
  std::mutex mu_;
  std::vector<std::string> std_log_;
  int port_ = 0;
  std::string sock_;
};

TEST(MuxTest, MatchingRules) {
  Mux mux;
  for (const char* p : {"/api/import/start", "/api/import/", "/api/projects", "/api/projects/", "/api/projects/import",
                        "/api/git/", "/api/voices/", "/api/voices/builtin", "/api/voices/providers/", "/"}) {
    ASSERT_FALSE(mux.Handle(p, [](ResponseWriter&, Request&) {}));
  }
  EXPECT_EQ(mux.Handle("/api/git/", [](ResponseWriter&, Request&) {}).message(),
            "http: multiple registrations for /api/git/");
  EXPECT_FALSE(mux.Handle("api", [](ResponseWriter&, Request&) {}).ok());
  struct Case {
    std::string path, pattern, redirect;
  };
  const Case cases[] = {
      {"/api/import/start", "/api/import/start", ""},
      {"/api/import/upload", "/api/import/", ""},
      {"/api/projects/import", "/api/projects/import", ""},
      {"/api/projects/open", "/api/projects/", ""},
      {"/api/projects", "/api/projects", ""},
      {"/api/voices/builtin", "/api/voices/builtin", ""},
      {"/api/voices/providers/x", "/api/voices/providers/", ""},
      {"/api/voices/abc", "/api/voices/", ""},
      {"/api/git", "", "/api/git/"},
      {"/api/voices/providers", "", "/api/voices/providers/"},
      {"/api/../api/git/x", "", "/api/git/x"},
      {"/api//git/", "", "/api/git/"},
      {"/nothing", "/", ""},
  };
  for (const Case& c : cases) {
    std::string redirect;
    EXPECT_EQ(mux.Match(c.path, &redirect), c.pattern) << c.path;
    EXPECT_EQ(redirect, c.redirect) << c.path;
  }
}

TEST(ChainTest, CorsOrigins) {
  EXPECT_TRUE(ParseCorsOrigins("").empty());
  EXPECT_TRUE(ParseCorsOrigins(" , ,").empty());
  EXPECT_EQ(ParseCorsOrigins(" http://a , ,http://b "), (std::vector<std::string>{"http://a", "http://b"}));
  EXPECT_TRUE(TokenMatches("abc", "abc"));
  EXPECT_FALSE(TokenMatches("abc", "abd"));
  EXPECT_FALSE(TokenMatches("abc", "ab"));
  EXPECT_FALSE(TokenMatches("", "x"));
}

TEST_F(ServerTest, OptionsAnswers204AndLogsNothing) {
  start();
  Reply plain = get("/api/anything", {}, "OPTIONS");
  EXPECT_EQ(plain.status, 204);
  EXPECT_EQ(plain.body, "");
  EXPECT_EQ(plain.headers.count("access-control-allow-origin"), 0u);
  Reply allowed = get("/api/anything", {"Origin: http://ok.example"}, "OPTIONS");
  EXPECT_EQ(allowed.status, 204);
  EXPECT_EQ(allowed.headers["access-control-allow-origin"], "http://ok.example");
  EXPECT_EQ(allowed.headers["vary"], "Origin");
  EXPECT_EQ(allowed.headers["access-control-allow-methods"], "GET, POST, PUT, DELETE, OPTIONS");
  EXPECT_EQ(allowed.headers["access-control-allow-headers"], "Content-Type, Authorization");
  Reply other = get("/api/anything", {"Origin: http://OK.example"}, "OPTIONS");
  EXPECT_EQ(other.headers.count("access-control-allow-origin"), 0u);
  EXPECT_EQ(logText(), "");
  // The headers stay on ordinary answers too.
  Reply cors = get("/api/livez", {"Origin: http://ok.example"});
  EXPECT_EQ(cors.headers["access-control-allow-origin"], "http://ok.example");
}

TEST_F(ServerTest, NoCorsHeadersWithoutOrigins) {
  start({}, ParseCorsOrigins(", ,"));
  Reply r = get("/api/livez", {"Origin: http://ok.example"});
  EXPECT_EQ(r.status, 200);
  for (const auto& [k, v] : r.headers) EXPECT_EQ(k.rfind("access-control-", 0), std::string::npos) << k;
}

TEST_F(ServerTest, Authentication) {
  start();
  struct Case {
    std::string method, path;
    std::vector<std::string> headers;
    long status;
  };
  std::string t = kToken;
  const Case cases[] = {
      {"GET", "/api/livez", {}, 200},
      {"HEAD", "/api/livez", {}, 200},
      {"POST", "/api/livez", {}, 401},
      {"GET", "/api/v1/livez", {}, 401},
      {"GET", "/api/health", {}, 401},
      {"GET", "/api/health", {"Authorization: bearer    " + t + "  "}, 200},
      {"GET", "/api/health", {"Authorization: BEARER " + t}, 200},
      {"GET", "/api/health?access_token=" + t, {}, 200},
      {"GET", "/api/health?access_token=" + t, {"Authorization: Bearer wrong"}, 401},
      {"GET", "/api/health", {"Authorization: Bearer " + t.substr(1)}, 401},
      {"GET", "/api/health", {"Authorization: Basic " + t}, 401},
  };
  for (const Case& c : cases) {
    Reply r = Fetch(url(c.path), c.method, c.headers);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
  }
  Reply v1 = Fetch(url("/api/v1/health?access_token=" + t), "GET", {"Authorization: Bearer nope"});
  EXPECT_EQ(v1.status, 401);
  EXPECT_EQ(v1.body,
            std::string("{\"error\":{\"code\":\"UNAUTHORIZED\",\"message\":\"") + kUnauthorizedMessage + "\"}}\n");
  EXPECT_EQ(v1.headers.count("deprecation"), 0u);
  EXPECT_THAT(logText(), HasSubstr("\"code\":\"UNAUTHORIZED\""));
  // The token in the query never reaches a log.
  EXPECT_THAT(logText(), Not(HasSubstr(t)));
  EXPECT_THAT(logText(), Not(HasSubstr("access_token=tok")));
  // The control socket serves without a token.
  Reply sock = Fetch("http://localhost/api/v1/health", "GET", {}, sock_);
  EXPECT_EQ(sock.status, 200);
  EXPECT_EQ(sock.body, "{\"data\":{\"ok\":true,\"x\":1},\"ok\":true}\n");
}

TEST_F(ServerTest, RequestLogLevels) {
  start();
  for (int status : {404, 503, 304}) authed("/api/status/" + std::to_string(status));
  std::string text = logText();
  EXPECT_THAT(text, HasSubstr("\"level\":\"warn\",\"component\":\"zarnud\",\"msg\":\"GET /api/status/404 404 "));
  EXPECT_THAT(text, HasSubstr("\"code\":\"NOT_FOUND\",\"message\":\"status 404\""));
  EXPECT_THAT(text, HasSubstr("\"level\":\"error\",\"component\":\"zarnud\",\"msg\":\"GET /api/status/503 503 "));
  EXPECT_THAT(text, HasSubstr("\"level\":\"info\",\"component\":\"zarnud\",\"msg\":\"GET /api/status/304 304 "));
  // The versioned path is logged as sent.
  authed("/api/v1/status/404");
  EXPECT_THAT(logText(), HasSubstr("\"msg\":\"GET /api/v1/status/404 404 "));
}

TEST_F(ServerTest, EnvelopeAndDeprecationHeaders) {
  start();
  Reply bare = authed("/api/health");
  EXPECT_EQ(bare.body, "{\"ok\":true,\"x\":1}\n");
  EXPECT_EQ(bare.headers["deprecation"], "true");
  EXPECT_EQ(bare.headers["link"], "</api/v1>; rel=\"successor-version\"");
  EXPECT_EQ(bare.headers["warning"], "299 - \"unversioned /api is deprecated; use /api/v1\"");
  EXPECT_EQ(bare.headers["content-type"], "application/json");
  Reply v1 = authed("/api/v1/health");
  EXPECT_EQ(v1.body, "{\"data\":{\"ok\":true,\"x\":1},\"ok\":true}\n");
  EXPECT_EQ(v1.headers.count("deprecation"), 0u);
  EXPECT_EQ(
      authed("/api/v1/feature").body,
      "{\"error\":{\"code\":\"FEATURE_OFF\",\"feature\":\"history\",\"message\":\"history is off\"},\"ok\":false}\n");
  EXPECT_EQ(authed("/api/feature").body,
            "{\"error\":{\"code\":\"FEATURE_OFF\",\"feature\":\"history\",\"message\":\"history is off\"}}\n");
  EXPECT_EQ(authed("/api/details").body, "{\"error\":{\"code\":\"BAD\",\"message\":\"real message\",\"n\":3}}\n");
  EXPECT_EQ(authed("/api/null").body, "null\n");
  EXPECT_EQ(authed("/api/v1/null").body, "{\"data\":null,\"ok\":true}\n");
  EXPECT_EQ(authed("/api/raw").body, "{ \"b\" : 1 }");
  EXPECT_EQ(authed("/api/v1/raw").body, "{\"data\":{\"b\":1},\"ok\":true}\n");
  Reply always = authed("/api/always");
  EXPECT_EQ(always.body, "{\"data\":{\"a\":1},\"ok\":true}\n");
  EXPECT_EQ(always.headers["deprecation"], "true");
  Reply unknown = authed("/api/nope");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "404 page not found");
  EXPECT_EQ(unknown.headers["deprecation"], "true");
  EXPECT_EQ(authed("/api/v1").body, "404 page not found");
  Reply redirect = authed("/api/git");
  EXPECT_EQ(redirect.status, 301);
  EXPECT_EQ(redirect.headers["location"], "/api/git/");
  EXPECT_EQ(authed("/api/v1/git/status").body, "{\"data\":\"/api/git/status\",\"ok\":true}\n");
}

TEST_F(ServerTest, ManyStreamsDoNotStarveRequests) {
  start();
  std::vector<int> streams;
  const std::string req =
      std::string("GET /api/stream HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ") + kToken + "\r\n\r\n";
  for (int i = 0; i < 200; i++) {
    int fd = DialTCP(port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, req));
    streams.push_back(fd);
  }
  for (int fd : streams) ASSERT_THAT(ReadUntil(fd, ": open", std::chrono::seconds(10)), HasSubstr(": open"));
  std::atomic<int> ok{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 10; t++) {
    clients.emplace_back([&] {
      for (int i = 0; i < 50; i++) ok += authed("/api/health").status == 200;
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(ok, 500);
  // A client that hangs up ends its own stream only.
  close(streams.back());
  streams.pop_back();
  for (int i = 0; i < 1000 && open_streams_ != 199; i++) usleep(5000);
  EXPECT_EQ(open_streams_, 199);
  EXPECT_EQ(authed("/api/health").status, 200);
  for (int fd : streams) close(fd);
  for (int i = 0; i < 1000 && open_streams_ != 0; i++) usleep(5000);
  EXPECT_EQ(open_streams_, 0);
}

TEST_F(ServerTest, TrickledBodyFailsInItsHandlerAndStreamsOutliveTheIdleTime) {
  Options o;
  o.read_timeout = std::chrono::milliseconds(300);
  o.idle_timeout = std::chrono::milliseconds(100);
  start(o);
  int fd = DialTCP(port_);
  ASSERT_TRUE(
      SendAll(fd, std::string("POST /api/body HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\nAuthorization: Bearer ") +
                      kToken + "\r\n\r\nabc"));
  std::string answer = ReadUntil(fd, "}\n", std::chrono::seconds(5));
  EXPECT_THAT(answer, HasSubstr("400 Bad Request")) << answer;
  EXPECT_THAT(answer, HasSubstr("\"code\":\"BODY_READ\",\"message\":\"read request body: i/o timeout\""));
  close(fd);

  int stream = DialTCP(port_);
  ASSERT_TRUE(SendAll(
      stream, std::string("GET /api/stream HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ") + kToken + "\r\n\r\n"));
  std::string seen = ReadUntil(stream, "never", std::chrono::milliseconds(700));  // past both durations
  EXPECT_GE(static_cast<int>(std::count(seen.begin(), seen.end(), 'p')), 10) << seen;
  EXPECT_EQ(open_streams_, 1);
  close(stream);

  // An idle kept-alive connection is closed after the idle time.
  int idle = DialTCP(port_);
  ASSERT_TRUE(SendAll(idle, "GET /api/livez HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::string first = ReadUntil(idle, "}\n", std::chrono::seconds(5));
  EXPECT_THAT(first, HasSubstr("200 OK"));
  char c;
  struct timeval tv = {5, 0};
  setsockopt(idle, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  EXPECT_EQ(recv(idle, &c, 1, 0), 0);  // closed by the server
  close(idle);
}

TEST_F(ServerTest, ShutdownWithAnOpenStreamReturnsTheDeadlineError) {
  Options o;
  o.shutdown_timeout = std::chrono::milliseconds(400);
  start(o);
  int idle = DialTCP(port_);  // an idle connection is closed at once
  int stream = DialUnix(sock_);
  ASSERT_TRUE(SendAll(stream, "GET /api/stream HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_THAT(ReadUntil(stream, ": open", std::chrono::seconds(5)), HasSubstr(": open"));
  auto before = std::chrono::steady_clock::now();
  base::Error err = srv_->Shutdown();
  auto took = std::chrono::steady_clock::now() - before;
  EXPECT_TRUE(base::Is(err, base::ErrDeadlineExceeded())) << err.message();
  EXPECT_GE(took, std::chrono::milliseconds(380));
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_NE(access(sock_.c_str(), F_OK), 0);
  EXPECT_LT(DialTCP(port_), 0);
  char c;
  EXPECT_EQ(recv(idle, &c, 1, 0), 0);
  close(idle);
  close(stream);  // the abandoned stream ends when its client goes
  for (int i = 0; i < 1000 && open_streams_ != 0; i++) usleep(5000);
  EXPECT_EQ(open_streams_, 0);
}

TEST_F(ServerTest, ShutdownWithoutStreamsIsClean) {
  start();
  EXPECT_EQ(authed("/api/health").status, 200);
  EXPECT_FALSE(srv_->Shutdown());
  EXPECT_NE(access(sock_.c_str(), F_OK), 0);
}

class SocketTest : public ::testing::Test {
 protected:
  std::unique_ptr<Server> make(Options o = {}) {
    return std::make_unique<Server>(std::make_shared<Mux>(), kToken, std::vector<std::string>{}, nullptr, o);
  }
  base::ScopedTempDir dir_;
};

TEST_F(SocketTest, PathLengthLimit) {
  std::string base = dir_.path() + "/";
  std::string long_path = base + std::string(104 - base.size(), 's');
  ASSERT_EQ(long_path.size(), 104u);
  auto srv = make();
  EXPECT_EQ(srv->StartUnix(long_path, false).message(),
            "socket path \"" + long_path +
                "\" is 104 bytes, over the 103-byte platform limit; set ZARNUD_SOCKET_PATH to something shorter");
  std::string ok_path = long_path.substr(0, 103);
  EXPECT_FALSE(srv->StartUnix(ok_path, false));
  struct stat st;
  ASSERT_EQ(lstat(ok_path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SocketTest, LiveStaleAndForeignFiles) {
  std::string path = dir_.path() + "/new/run/zarnud.sock";
  auto live = make();
  ASSERT_FALSE(live->StartUnix(path, true));
  struct stat st;
  ASSERT_EQ(stat((dir_.path() + "/new/run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto second = make();
  EXPECT_EQ(second->StartUnix(path, true).message(),
            "socket " + path + " is already served by a live process; stop it before starting another zarnud");

  // A stale socket (bound, nobody listening) is replaced.
  std::string stale = dir_.path() + "/stale.sock";
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, stale.data(), stale.size());
  ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0);
  close(fd);
  auto replacing = make();
  EXPECT_FALSE(replacing->StartUnix(stale, false));
  EXPECT_GE(DialUnix(stale), 0);

  // Any other file stays where it is.
  std::string regular = dir_.path() + "/custody.json";
  std::ofstream(regular) << "{}";
  auto refusing = make();
  EXPECT_EQ(refusing->StartUnix(regular, false).message(),
            "socket path " + regular + " holds a file that is not a socket; remove it or set ZARNUD_SOCKET_PATH");
  EXPECT_EQ(*base::ReadFile(regular), "{}");

  // A folder the user named is not tightened; the default one is.
  std::string shared = dir_.path() + "/shared";
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  auto named = make();
  EXPECT_FALSE(named->StartUnix(shared + "/a.sock", false));
  ASSERT_EQ(stat(shared.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  auto tightened = make();
  EXPECT_FALSE(tightened->StartUnix(shared + "/b.sock", true));
  ASSERT_EQ(stat(shared.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SocketTest, PeerOfAnotherUserIsRefused) {
  auto mux = std::make_shared<Mux>();
  (void)mux->Handle("/api/livez", [](ResponseWriter& w, Request&) { WriteJSON(w, 200, "{}"); });
  Options o;
  o.socket_uid = geteuid() + 1;
  Server srv(mux, kToken, {}, nullptr, o);
  std::string path = dir_.path() + "/z.sock";
  ASSERT_FALSE(srv.StartUnix(path, false));
  Reply r = Fetch("http://localhost/api/livez", "GET", {}, path, 3000);
  EXPECT_EQ(r.status, 0);
  Server own(mux, kToken, {}, nullptr);
  std::string own_path = dir_.path() + "/own.sock";
  ASSERT_FALSE(own.StartUnix(own_path, false));
  EXPECT_EQ(Fetch("http://localhost/api/livez", "GET", {}, own_path).status, 200);
}

}  // namespace
}  // namespace zarnud::server
