#include "zarnud/internal/server/server.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

#include "base/context.h"
#include "base/fileio.h"
#include "base/tempdir_testing.h"
#include "base/thread.h"
#include "base/timescale_testing.h"
#include "base/waits.h"
#include "zarnud/internal/server/chain.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/server/server_testing.h"

namespace zarnud::server {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Begins with "tok" because the log check for "access_token=tok" relies on it to notice a token
// that was logged only in part.
const char kToken[] = "tok-0123456789abcdefghijklmnopqrstuvwxyzABC";

// Requests of "/api/wait" now waiting on their context, and those whose
// context ended.
std::atomic<int> g_waiting{0};
// Only grows, so a test sets it to 0 first. The handler lowers g_waiting before it raises this, so
// whoever sees this rise can count on g_waiting having dropped already.
std::atomic<int> g_ended{0};
// Requests that "/api/apply" served, as a write that changes state.
std::atomic<int> g_applied{0};
// Requests of "/api/pause" now in a wait for what others hold, and
// whether the context of the last one had ended when its wait did (-1
// before any did).
std::atomic<int> g_pausing{0};
std::atomic<int> g_pause_context_ended{-1};

// Registers the stand-in handlers the tests call.
std::shared_ptr<Mux> standIns(std::atomic<int>* open_streams) {
  auto mux = std::make_shared<Mux>();
  (void)mux->Handle("/api/livez",
                    [](ResponseWriter& w, Request&) { WriteJSON(w, 200, R"({"ok":true,"service":"zarnud"})"); });
  (void)mux->Handle("/api/health", [](ResponseWriter& w, Request&) { WriteJSON(w, 200, R"({"ok":true,"x":1})"); });
  (void)mux->Handle("/api/status/", [](ResponseWriter& w, Request& r) {
    // The rest of the path is the status to answer, so "/api/status/404" gives 404. Handlers see
    // the path without "/v1", which is why the same prefix length also fits "/api/v1/status/404".
    // A rest without digits makes stoi throw.
    int status = std::stoi(r.path.substr(std::string("/api/status/").size()));
    // A 304 must not carry a body, so it cannot go through WriteError.
    if (status == 304) {
      w.WriteHeader(304);
      return;
    }
    WriteError(w, status, status == 404 ? "NOT_FOUND" : "BROKEN", "status " + std::to_string(status));
  });
  (void)mux->Handle("/api/feature", [](ResponseWriter& w, Request&) {
    // The extra field is expected inside the "error" object, beside the code and the message.
    WriteErrorWithFields(w, 422, "FEATURE_OFF", "history is off", {{"feature", "history"}});
  });
  (void)mux->Handle("/api/details", [](ResponseWriter& w, Request&) {
    // One detail is named "message" on purpose: it must not replace the real message, while "n"
    // must come through.
    WriteErrorWithDetails(w, 400, "BAD", "real message",
                          {{"message", jsonx::RawValue{"\"fake\""}}, {"n", jsonx::RawValue{"3"}}});
  });
  (void)mux->Handle("/api/null", [](ResponseWriter& w, Request&) { WriteJSON(w, 200, ""); });
  (void)mux->Handle("/api/raw", [](ResponseWriter& w, Request&) { WriteJSONRaw(w, 200, "{ \"b\" : 1 }"); });
  (void)mux->Handle("/api/always", [](ResponseWriter& w, Request&) { WriteEnveloped(w, 200, R"({"a":1})"); });
  (void)mux->Handle("/api/body", [](ResponseWriter& w, Request& r) {
    // The read error's text goes back to the client, which is how a test can see that a slow body
    // ended in a timeout.
    base::Result<std::string> body = r.ReadBody(1 << 20);
    if (!body.ok()) {
      WriteError(w, 400, "BODY_READ", body.error().message());
      return;
    }
    WriteJSON(w, 200, "{\"n\":" + std::to_string(body->size()) + "}");
  });
  (void)mux->Handle("/api/apply", [](ResponseWriter& w, Request& r) {
    base::Result<std::string> body = r.ReadBody(1 << 20);
    // Counted even when the body could not be read (answered as -1), so the counter shows that the
    // handler ran at all, not that the write was good.
    g_applied++;
    WriteJSON(w, 200, "{\"n\":" + std::to_string(body.ok() ? static_cast<long>(body->size()) : -1L) + "}");
  });
  (void)mux->Handle("/api/stream", [open_streams](ResponseWriter& w, Request& r) {
    w.Header().Set("Content-Type", "text/event-stream");
    w.WriteHeader(200);
    (void)w.Write(": open\n\n");
    // Pushes the first line out before the loop starts, since tests read ": open" as the sign that
    // the stream is up. The counter rises just after, so a client may see the line a moment before
    // it is counted.
    w.Flush();
    (*open_streams)++;
    while (!r.ctx.Done()) {
      // The stream has two ways out: its context ends during the 20 ms wait, or a write reports an
      // error because the client is gone. Both reach the decrement below.
      if (r.ctx.WaitFor(std::chrono::milliseconds(20))) break;
      if (w.Write(": ping\n\n")) break;
      w.Flush();
    }
    (*open_streams)--;
  });
  (void)mux->Handle("/api/git/", [](ResponseWriter& w, Request& r) { WriteJSON(w, 200, "\"" + r.path + "\""); });
  (void)mux->Handle("/api/throw", [](ResponseWriter&, Request&) { throw std::out_of_range("vector::at"); });
  (void)mux->Handle("/api/pause", [](ResponseWriter& w, Request& r) {
    g_pausing++;
    // The bound only keeps a broken run from hanging. If it passes without an end, the answer is
    // "ended":false and the test fails on that.
    const bool ended = base::PauseOrWaitEnd(r.ctx, base::ScaledBound(std::chrono::seconds(60)));
    // Taken right after the wait, so it tells whether the wait ended by itself (0) or along with
    // the request's context (1).
    g_pause_context_ended = r.ctx.Done() ? 1 : 0;
    g_pausing--;
    WriteJSON(w, 200, ended ? R"({"ended":true})" : R"({"ended":false})");
  });
  (void)mux->Handle("/api/wait", [](ResponseWriter& w, Request& r) {
    g_waiting++;
    // The bound is far longer than the 300 ms shutdown deadline of the test that uses this, so the
    // wait can end in time only through the context.
    bool ended = r.ctx.WaitFor(base::ScaledBound(std::chrono::seconds(60)));
    g_waiting--;
    if (ended) g_ended++;
    WriteJSON(w, 200, "{}");
  });
  return mux;
}

// Holds one Server that listens on a free loopback port and on a Unix socket in a temporary
// folder. A test calls start() first, because srv_, port_ and sock_ mean nothing before that.
class ServerTest : public ::testing::Test {
 protected:
  // A failed ASSERT in here leaves start() only; the calling test goes on. Any log callback set in
  // options is replaced by the one that fills std_log_.
  void start(Options options = {}, std::vector<std::string> origins = {"http://ok.example"}) {
    auto fw = logging::NewFileWriter(dir_.path() + "/zarnud.log", 1 << 20, 3);
    ASSERT_TRUE(fw.ok());
    log_ = std::make_shared<logging::DaemonLogger>(*fw, "zarnud");
    // Collects the lines the server hands to its log callback, apart from the request log in the
    // file. The lock is needed because the server calls this from its own threads while the test
    // may be reading.
    options.log = [this](const std::string& l) {
      std::lock_guard<std::mutex> g(mu_);
      std_log_.push_back(l);
    };
    srv_ = std::make_unique<Server>(standIns(&open_streams_), kToken, origins, log_, options);
    // Port 0 lets the system pick a free port, so runs side by side do not clash; the returned
    // value is the port to dial.
    base::Result<int> port = srv_->Start("127.0.0.1", 0);
    ASSERT_TRUE(port.ok()) << port.error().message();
    port_ = *port;
    sock_ = dir_.path() + "/run/zarnud.sock";
    // An Error tests true when it holds a failure, so ASSERT_FALSE means success. With true as
    // second argument the socket's folder is made private to its owner.
    ASSERT_FALSE(srv_->StartUnix(sock_, true));
  }
  std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Sends no token unless the caller puts one in the headers, so by itself it gets a 200 only from
  // paths that are open to everyone.
  Reply get(const std::string& path, std::vector<std::string> headers = {}, std::string method = "GET") {
    return Fetch(url(path), method, std::move(headers));
  }
  Reply authed(const std::string& path, std::string method = "GET") {
    return Fetch(url(path), method, {std::string("Authorization: Bearer ") + kToken});
  }
  // Reads the file once, without polling, so tests count on a request's line being written by the
  // time its answer has arrived.
  std::string logText() { return *base::ReadFile(dir_.path() + "/zarnud.log"); }

  base::ScopedTempDir dir_;
  std::shared_ptr<logging::DaemonLogger> log_;
  std::unique_ptr<Server> srv_;
  std::atomic<int> open_streams_{0};
  // Guards std_log_.
  std::mutex mu_;
  std::vector<std::string> std_log_;
  int port_ = 0;
  std::string sock_;
};

// The exact pattern wins, otherwise the longest registered prefix that ends in a slash.
// "/api/voices/providers/x" fits both "/api/voices/" and "/api/voices/providers/", and the longer
// one is taken.
TEST(MuxTest, MatchingRules) {
  Mux mux;
  for (const char* p : {"/api/import/start", "/api/import/", "/api/projects", "/api/projects/", "/api/projects/import",
                        "/api/git/", "/api/voices/", "/api/voices/builtin", "/api/voices/providers/", "/"}) {
    ASSERT_FALSE(mux.Handle(p, [](ResponseWriter&, Request&) {}));
  }
  // A second registration of a pattern is reported as an error and does not throw.
  EXPECT_EQ(mux.Handle("/api/git/", [](ResponseWriter&, Request&) {}).message(),
            "http: multiple registrations for /api/git/");
  // A pattern must start with a slash.
  EXPECT_FALSE(mux.Handle("api", [](ResponseWriter&, Request&) {}).ok());
  struct Case {
    std::string path, pattern, redirect;
  };
  // An empty pattern with a redirect means that the client is sent elsewhere. This comes before
  // the catch-all: "/api/git" has only the form with the slash registered, so it redirects to
  // "/api/git/" and does not fall to "/", as "/nothing" does. Paths with ".." or doubled slashes
  // redirect to their cleaned form.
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
    // Fresh in each round, so a redirect left from the case before cannot satisfy this one.
    std::string redirect;
    EXPECT_EQ(mux.Match(c.path, &redirect), c.pattern) << c.path;
    EXPECT_EQ(redirect, c.redirect) << c.path;
  }
}

TEST(ChainTest, CorsOrigins) {
  EXPECT_TRUE(ParseCorsOrigins("").empty());
  EXPECT_TRUE(ParseCorsOrigins(" , ,").empty());
  // Entries are split at commas and trimmed, and blank ones are dropped: four pieces give two
  // origins.
  EXPECT_EQ(ParseCorsOrigins(" http://a , ,http://b "), (std::vector<std::string>{"http://a", "http://b"}));
  EXPECT_TRUE(TokenMatches("abc", "abc"));
  EXPECT_FALSE(TokenMatches("abc", "abd"));
  // Lengths must agree too; a token that is only the beginning of the right one does not match.
  EXPECT_FALSE(TokenMatches("abc", "ab"));
  EXPECT_FALSE(TokenMatches("", "x"));
}

// The path has no handler and no token is sent, yet the answer is 204, so OPTIONS is answered
// ahead of both authentication and the Mux.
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
  // Origins are compared byte by byte: "OK" in capitals is not the allowed "ok", so no header is
  // sent back.
  Reply other = get("/api/anything", {"Origin: http://OK.example"}, "OPTIONS");
  EXPECT_EQ(other.headers.count("access-control-allow-origin"), 0u);
  // Read before the GET below, so only the three OPTIONS requests could have written to the log.
  EXPECT_EQ(logText(), "");
  // The headers stay on ordinary answers too.
  Reply cors = get("/api/livez", {"Origin: http://ok.example"});
  EXPECT_EQ(cors.headers["access-control-allow-origin"], "http://ok.example");
}

TEST_F(ServerTest, NoCorsHeadersWithoutOrigins) {
  // The list parses to no origins at all, so even the origin that start() allows by default gets
  // no headers.
  start({}, ParseCorsOrigins(", ,"));
  Reply r = get("/api/livez", {"Origin: http://ok.example"});
  EXPECT_EQ(r.status, 200);
  // rfind with position 0 asks whether the name starts with the prefix.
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
  // Only GET and HEAD on the unversioned "/api/livez" are open. The scheme may be in any case with
  // extra blanks around the token, and the query token counts only when there is no Authorization
  // header: a wrong header with a right query token still gives 401.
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
  // A refusal keeps the bare error form even on a versioned path, without the "ok":false that a
  // handler's error gets there.
  EXPECT_EQ(v1.body,
            std::string("{\"error\":{\"code\":\"UNAUTHORIZED\",\"message\":\"") + kUnauthorizedMessage + "\"}}\n");
  EXPECT_EQ(v1.headers.count("deprecation"), 0u);
  EXPECT_THAT(logText(), HasSubstr("\"code\":\"UNAUTHORIZED\""));
  // The token in the query never reaches a log.
  EXPECT_THAT(logText(), Not(HasSubstr(t)));
  // Catches a token that was cut short in the log, which the search for the whole token would
  // miss.
  EXPECT_THAT(logText(), Not(HasSubstr("access_token=tok")));
  // The control socket serves without a token.
  Reply sock = Fetch("http://localhost/api/v1/health", "GET", {}, sock_);
  EXPECT_EQ(sock.status, 200);
  EXPECT_EQ(sock.body, "{\"data\":{\"ok\":true,\"x\":1},\"ok\":true}\n");
}

TEST_F(ServerTest, RequestLogLevels) {
  start();
  // One status for each level: 404 is logged as a warning, 503 as an error and 304 as info.
  for (int status : {404, 503, 304}) authed("/api/status/" + std::to_string(status));
  std::string text = logText();
  // The expected text stops after the status and a space, because the time that follows differs
  // from run to run.
  EXPECT_THAT(text, HasSubstr("\"level\":\"warn\",\"component\":\"zarnud\",\"msg\":\"GET /api/status/404 404 "));
  EXPECT_THAT(text, HasSubstr("\"code\":\"NOT_FOUND\",\"message\":\"status 404\""));
  EXPECT_THAT(text, HasSubstr("\"level\":\"error\",\"component\":\"zarnud\",\"msg\":\"GET /api/status/503 503 "));
  EXPECT_THAT(text, HasSubstr("\"level\":\"info\",\"component\":\"zarnud\",\"msg\":\"GET /api/status/304 304 "));
  // The versioned path is logged as sent.
  authed("/api/v1/status/404");
  EXPECT_THAT(logText(), HasSubstr("\"msg\":\"GET /api/v1/status/404 404 "));
  // A long path is cut, the status and the time still shown.
  authed("/api/" + std::string(5000, 'a'));
  // The path is over 5000 bytes, so the log holds a shorter run of "a" and then the mark. Asking
  // for just 100 of them keeps the check independent of the exact limit.
  EXPECT_THAT(logText(), HasSubstr(std::string(100, 'a') + logging::kLogCutMark + " 404 "));
  // The mark counts towards the limit: the kept part of the path and the mark together are exactly
  // kMaxLoggedPathBytes long.
  EXPECT_EQ(RequestLogMessage("GET", std::string(3000, 'b'), 200, std::chrono::milliseconds(2)),
            "GET " + std::string(kMaxLoggedPathBytes - std::string(logging::kLogCutMark).size(), 'b') +
                logging::kLogCutMark + " 200 2ms");
}

// Whether ok holds, asked again until it does or a bound passes.
bool waitFor(const std::function<bool()>& ok) {
  // Polls every 10 ms for at most 10 scaled seconds; ok runs on the calling thread.
  for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(10));
       !ok() && std::chrono::steady_clock::now() < end;) {
    usleep(10000);
  }
  // Asked once more after the loop, so a condition that came true during the last sleep still
  // counts.
  return ok();
}

TEST_F(ServerTest, ARequestsContextEndsWhenItsClientGoesOrAtTheShutdownDeadline) {
  Options o;
  o.shutdown_timeout = std::chrono::milliseconds(300);
  start(o);
  const std::string request =
      std::string("GET /api/wait HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ") + kToken + "\r\n\r\n";
  // Other requests may have raised it before, and the checks below compare it with exact values.
  g_ended = 0;
  int gone = DialTCP(port_);
  ASSERT_TRUE(SendAll(gone, request));
  // The handler must be inside its wait before the client leaves; closing earlier could end the
  // connection before the request is read.
  ASSERT_TRUE(waitFor([] { return g_waiting == 1; }));
  close(gone);
  EXPECT_TRUE(waitFor([] { return g_ended == 1; })) << "the context did not end with its client";

  // A request that never ends by itself is ended at the deadline, and
  // Shutdown returns once it has.
  int held = DialTCP(port_);
  ASSERT_TRUE(SendAll(held, request));
  // The first request had already lowered g_waiting when g_ended became 1, so a 1 here can only be
  // the second request.
  ASSERT_TRUE(waitFor([] { return g_waiting == 1; }));
  base::Error err = srv_->Shutdown();
  EXPECT_TRUE(base::Is(err, base::ErrDeadlineExceeded())) << err.message();
  // One for the client that left and one for the request held until the deadline. It is read
  // without polling, because Shutdown must not return before the handler's context has ended.
  EXPECT_EQ(g_ended, 2);
  EXPECT_EQ(g_waiting, 0);
  close(held);
}

// A request waiting for what others hold (a lock held elsewhere) holds
// the shutdown up no longer than its start: the wait ends then, while the
// request's context, which what it has begun runs on, is still live.
TEST_F(ServerTest, TheShutdownEndsARequestsWaitsAtOnceButNotItsContext) {
  Options o;
  // Long on purpose: only a wait that ends at the start of the shutdown lets Shutdown return
  // without the deadline error.
  o.shutdown_timeout = base::ScaledBound(std::chrono::seconds(20));
  start(o);
  // Reset so that the 0 expected below can come only from this test's request.
  g_pause_context_ended = -1;
  int fd = DialTCP(port_);
  ASSERT_TRUE(
      SendAll(fd, std::string("GET /api/pause HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ") + kToken + "\r\n\r\n"));
  ASSERT_TRUE(waitFor([] { return g_pausing == 1; }));
  base::Error err = srv_->Shutdown();
  EXPECT_FALSE(err) << "the wait held the shutdown up to its deadline: " << err.message();
  EXPECT_EQ(g_pause_context_ended, 0) << "the wait ended only with the request's context";
  // The handler's answer still reaches the client, since the request finishes in the normal way
  // during the shutdown.
  EXPECT_THAT(ReadUntil(fd, "}\n", std::chrono::seconds(5)), HasSubstr(R"({"ended":true})"));
  close(fd);
}

// Unversioned paths answer with the handler's body as it is plus three deprecation headers. Paths
// under "/api/v1" get the same body wrapped as {"data":...,"ok":true} and no such headers.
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
  // Handler errors are not put under "data"; a versioned path only adds "ok":false beside the
  // "error" object.
  EXPECT_EQ(
      authed("/api/v1/feature").body,
      "{\"error\":{\"code\":\"FEATURE_OFF\",\"feature\":\"history\",\"message\":\"history is off\"},\"ok\":false}\n");
  EXPECT_EQ(authed("/api/feature").body,
            "{\"error\":{\"code\":\"FEATURE_OFF\",\"feature\":\"history\",\"message\":\"history is off\"}}\n");
  EXPECT_EQ(authed("/api/details").body, "{\"error\":{\"code\":\"BAD\",\"message\":\"real message\",\"n\":3}}\n");
  // An empty body text stands for JSON null.
  EXPECT_EQ(authed("/api/null").body, "null\n");
  EXPECT_EQ(authed("/api/v1/null").body, "{\"data\":null,\"ok\":true}\n");
  // Raw bytes pass through untouched, inner blanks included and with no newline added. Once they
  // are wrapped for a versioned path, they are written compactly.
  EXPECT_EQ(authed("/api/raw").body, "{ \"b\" : 1 }");
  EXPECT_EQ(authed("/api/v1/raw").body, "{\"data\":{\"b\":1},\"ok\":true}\n");
  // WriteEnveloped wraps on the old path as well, but the path still counts as deprecated.
  Reply always = authed("/api/always");
  EXPECT_EQ(always.body, "{\"data\":{\"a\":1},\"ok\":true}\n");
  EXPECT_EQ(always.headers["deprecation"], "true");
  Reply unknown = authed("/api/nope");
  EXPECT_EQ(unknown.status, 404);
  // An unknown path under "/api" gets plain text, not the JSON error form, yet still carries the
  // deprecation header.
  EXPECT_EQ(unknown.body, "404 page not found");
  EXPECT_EQ(unknown.headers["deprecation"], "true");
  EXPECT_EQ(authed("/api/v1").body, "404 page not found");
  Reply redirect = authed("/api/git");
  EXPECT_EQ(redirect.status, 301);
  EXPECT_EQ(redirect.headers["location"], "/api/git/");
  // The handler echoes the path it was given, which shows that "/v1" is taken out before it runs.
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
  // Waiting for the first line of each stream makes sure that all 200 handlers are running before
  // the ordinary clients start.
  for (int fd : streams) ASSERT_THAT(ReadUntil(fd, ": open", std::chrono::seconds(10)), HasSubstr(": open"));
  std::atomic<int> ok{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 10; t++) {
    clients.emplace_back([&] {
      // The comparison adds 1 for each 200 answer, so 10 threads with 50 requests each must reach
      // 500. The sum is atomic because the threads share it.
      for (int i = 0; i < 50; i++) ok += authed("/api/health").status == 200;
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(ok, 500);
  // A client that hangs up ends its own stream only.
  close(streams.back());
  streams.pop_back();
  // Polled, because the server learns of the hang-up only a little later. 200 streams less the one
  // closed leaves 199.
  for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(5));
       open_streams_ != 199 && std::chrono::steady_clock::now() < end;) {
    usleep(5000);
  }
  EXPECT_EQ(open_streams_, 199);
  EXPECT_EQ(authed("/api/health").status, 200);
  for (int fd : streams) close(fd);
  // With every client gone, each handler must leave its loop by itself, without a shutdown.
  for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(5));
       open_streams_ != 0 && std::chrono::steady_clock::now() < end;) {
    usleep(5000);
  }
  EXPECT_EQ(open_streams_, 0);
}

TEST_F(ServerTest, TrickledBodyFailsInItsHandlerAndStreamsOutliveTheIdleTime) {
  Options o;
  // Set well below the time the stream is watched further down, so either limit would end the
  // stream there if it applied to answers being written.
  o.read_timeout = std::chrono::milliseconds(300);
  o.idle_timeout = std::chrono::milliseconds(100);
  start(o);
  const std::chrono::milliseconds wait = base::ScaledBound(std::chrono::seconds(5));
  int fd = DialTCP(port_);
  // Announces 10 body bytes and sends 3, so the handler's ReadBody waits for the other 7 until the
  // read time runs out.
  ASSERT_TRUE(
      SendAll(fd, std::string("POST /api/body HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\nAuthorization: Bearer ") +
                      kToken + "\r\n\r\nabc"));
  std::string answer = ReadUntil(fd, "}\n", wait);
  EXPECT_THAT(answer, HasSubstr("400 Bad Request")) << answer;
  EXPECT_THAT(answer, HasSubstr("\"code\":\"BODY_READ\",\"message\":\"read request body: i/o timeout\""));
  close(fd);

  // The stream still sends once both durations have passed since the
  // server read its request (which was before its first line came).
  int stream = DialTCP(port_);
  ASSERT_TRUE(SendAll(
      stream, std::string("GET /api/stream HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ") + kToken + "\r\n\r\n"));
  std::string seen = ReadUntil(stream, ": open\n\n", wait);
  ASSERT_THAT(seen, HasSubstr(": open\n\n"));
  // The server never sends this mark, so the read lasts the whole 700 ms, longer than 300 ms and
  // 100 ms together.
  seen += ReadUntil(stream, "never", std::chrono::milliseconds(700));  // past both durations, or its end
  // Only a ping that arrives after that span counts, so this reads anew and does not search what
  // was already seen.
  std::string later = ReadUntil(stream, ": ping\n\n", wait);
  EXPECT_THAT(later, HasSubstr(": ping\n\n")) << "the stream ended after: " << seen;
  EXPECT_EQ(open_streams_, 1);
  close(stream);

  // An idle kept-alive connection is closed after the idle time.
  int idle = DialTCP(port_);
  ASSERT_TRUE(SendAll(idle, "GET /api/livez HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::string first = ReadUntil(idle, "}\n", wait);
  EXPECT_THAT(first, HasSubstr("200 OK"));
  char c;
  // Bounds the recv below: a connection that is wrongly kept gives -1 after the timeout, while 0
  // means that the server closed it.
  struct timeval tv = {static_cast<time_t>(wait.count() / 1000), 0};
  setsockopt(idle, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  EXPECT_EQ(recv(idle, &c, 1, 0), 0);  // closed by the server
  close(idle);
}

TEST_F(ServerTest, ShutdownWithAnOpenStreamReturnsTheDeadlineError) {
  Options o;
  o.shutdown_timeout = std::chrono::milliseconds(400);
  start(o);
  // An idle kept-alive connection is closed at once. It has been served
  // once, so it is surely accepted (a connection still in the backlog would
  // be reset instead).
  int idle = DialTCP(port_);
  ASSERT_TRUE(SendAll(idle, "GET /api/livez HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_THAT(ReadUntil(idle, "}\n", std::chrono::seconds(10)), HasSubstr("200 OK"));
  // The control socket asks for no token, so the request needs no Authorization header.
  int stream = DialUnix(sock_);
  ASSERT_TRUE(SendAll(stream, "GET /api/stream HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_THAT(ReadUntil(stream, ": open", std::chrono::seconds(5)), HasSubstr(": open"));
  auto before = std::chrono::steady_clock::now();
  base::Error err = srv_->Shutdown();
  auto took = std::chrono::steady_clock::now() - before;
  EXPECT_TRUE(base::Is(err, base::ErrDeadlineExceeded())) << err.message();
  // Slightly under the 400 ms deadline to allow for timer rounding; a Shutdown that did not wait
  // for the stream would still fail this.
  EXPECT_GE(took, std::chrono::milliseconds(380));
  EXPECT_LT(took, std::chrono::seconds(30));  // the stream is abandoned, not waited for
  // Shutdown removes the socket file and closes the TCP listener, so a new dial fails.
  EXPECT_NE(access(sock_.c_str(), F_OK), 0);
  EXPECT_LT(DialTCP(port_), 0);
  char c;
  // 0 is an orderly close; a reset connection would give -1.
  EXPECT_EQ(recv(idle, &c, 1, 0), 0);
  close(idle);
  close(stream);  // the abandoned stream ends when its client goes
  for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(5));
       open_streams_ != 0 && std::chrono::steady_clock::now() < end;) {
    usleep(5000);
  }
  EXPECT_EQ(open_streams_, 0);
}

// The counterpart of the test above: with no request running, Shutdown reports no error and still
// removes the socket file.
TEST_F(ServerTest, ShutdownWithoutStreamsIsClean) {
  start();
  EXPECT_EQ(authed("/api/health").status, 200);
  EXPECT_FALSE(srv_->Shutdown());
  EXPECT_NE(access(sock_.c_str(), F_OK), 0);
}

// Sends bytes on a fresh connection and reads until the server closes it.
std::string roundTrip(int port, const std::string& bytes) {
  int fd = DialTCP(port);
  if (fd < 0) return "";
  (void)SendAll(fd, bytes);
  // No answer contains this mark, so the read goes on until the server closes or 10 seconds pass.
  // The escape ends at "01", since "n" is not a hex digit.
  std::string answer = ReadUntil(fd, "\x01never", std::chrono::seconds(10));
  close(fd);
  return answer;
}

// For "/proc/self/fd" the count includes the descriptor that the walk itself holds open. Two
// counts taken this way can still be compared, as both include it.
int countEntries(const char* dir) {
  int n = 0;
  for (auto it = std::filesystem::directory_iterator(dir); it != std::filesystem::directory_iterator(); ++it) n++;
  return n;
}

TEST_F(ServerTest, RequestsTheParserRefusesEndTheirOwnConnection) {
  start();
  struct Case {
    std::string name, request, status;
  };
  // Has no blank line at its end, so each case can add its own field before closing the head. The
  // query value is there for the log check at the end.
  const std::string head = "GET /api/health?access_token=secret-in-query HTTP/1.1\r\nHost: x\r\n";
  // One large field is enough for a 431: 65 << 10 is 66560 bytes. Text that cannot be read as a
  // request head gets 400.
  const Case cases[] = {
      {"65 KiB value", head + "X-Big: " + std::string(65 << 10, 'a') + "\r\n\r\n", "431"},
      {"900 KiB value", head + "X-Big: " + std::string(900 << 10, 'a') + "\r\n\r\n", "431"},
      {"64 KiB name", head + std::string(64 << 10, 'n') + ": v\r\n\r\n", "431"},
      {"block over 1 MiB",
       head +
           [] {
             std::string many;
             // Each field is small, but 300 values of 4000 bytes make 1200000 bytes, over the
             // 1048576 of 1 MiB, so it is the sum that is refused.
             for (int i = 0; i < 300; i++) many += "X-F" + std::to_string(i) + ": " + std::string(4000, 'v') + "\r\n";
             return many;
           }() +
           "\r\n",
       "431"},
      {"not HTTP", "HELLO THERE\r\n\r\n", "400"},
      {"field without a colon", head + "NoColonHere\r\n\r\n", "400"},
      {"bad version", "GET / HTTP/9\r\n\r\n", "400"},
  };
  for (const Case& c : cases) {
    std::string answer = roundTrip(port_, c.request);
    // "HTTP/1.1 " and three digits are 12 characters.
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 " + c.status) << c.name << ": " << answer.substr(0, 200);
    EXPECT_THAT(answer, HasSubstr("Connection: close\r\n")) << c.name;
  }
  // The whole answer, byte by byte. It has no Content-Length, so the close is what marks the end
  // of its body.
  EXPECT_EQ(roundTrip(port_, head + "X-Big: " + std::string(65 << 10, 'a') + "\r\n\r\n"),
            "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Connection: close\r\n\r\n431 Request Header Fields Too Large");
  // The daemon still serves, and each refusal is in the request log.
  EXPECT_EQ(get("/api/livez").status, 200);
  EXPECT_EQ(authed("/api/v1/health").status, 200);
  std::string text = logText();
  EXPECT_THAT(text, HasSubstr("\"level\":\"warn\",\"component\":\"zarnud\",\"msg\":\"GET /api/health 431 "));
  // "HELLO THERE" still yields a first word for the log, with "-" where the path would be.
  EXPECT_THAT(text, HasSubstr("\"msg\":\"HELLO - 400 "));
  EXPECT_THAT(text, HasSubstr("\"msg\":\"GET /api/health 400 "));
  EXPECT_THAT(text, HasSubstr("\"message\":\"header limit exceeded\"}"));
  // A refused request is logged by its path alone, without the query.
  EXPECT_THAT(text, Not(HasSubstr("secret-in-query")));
}

TEST_F(ServerTest, TransferCodingsNotEndingInChunkedAreRefusedBeforeTheBodyAndServeNothing) {
  start();
  const std::string auth = std::string("Authorization: Bearer ") + kToken + "\r\n";
  // Can be read under either framing: as chunks it is the body "abc", 3 bytes; by length it is 13
  // plain bytes. The counts checked further down depend on this.
  const std::string chunks = "3\r\nabc\r\n0\r\n\r\n";
  const std::string length = "Content-Length: " + std::to_string(chunks.size()) + "\r\n";
  // Sent on the same connection after each request: served only when the
  // connection outlives the first.
  const std::string next = "PUT /api/apply HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: 0\r\n\r\n";
  auto refusal = [](const std::string& text) {
    // The body repeats the status text, so one string builds the whole expected answer.
    return "HTTP/1.1 " + text + "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" + text;
  };
  struct Case {
    std::string name, fields, want;
  };
  std::vector<Case> cases;
  // In none of these is the last coding plain "chunked": "chunked, gzip" ends in another one and
  // "xchunked" only contains the word. Each must give 400, with a Content-Length before it, after
  // it or not there.
  for (const char* coding : {"gzip", "identity", "chunked, gzip", "xchunked"}) {
    const std::string te = std::string("Transfer-Encoding: ") + coding + "\r\n";
    cases.push_back({std::string(coding) + ", no Content-Length", te, refusal("400 Bad Request")});
    cases.push_back({std::string(coding) + ", Content-Length after it", te + length, refusal("400 Bad Request")});
    cases.push_back({std::string(coding) + ", Content-Length before it", length + te, refusal("400 Bad Request")});
  }
  // A list that ends in chunked but names something before it has a known framing and an
  // unsupported coding, hence 501. Several lines count as one list, so their order decides. A
  // Content-Length beside any of them gives 400, even where the coding alone would give 501.
  const Case more[] = {
      {"gzip, chunked", "Transfer-Encoding: gzip, chunked\r\n", refusal("501 Not Implemented")},
      {"gzip, then chunked on a line of its own", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
       refusal("501 Not Implemented")},
      {"chunked twice", "Transfer-Encoding: chunked, chunked\r\n", refusal("501 Not Implemented")},
      {"cases and blanks around the commas", "Transfer-Encoding: GZIP ,\t Chunked \r\n",
       refusal("501 Not Implemented")},
      {"chunked, then gzip on a line of its own", "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n",
       refusal("400 Bad Request")},
      {"chunked with a parameter", "Transfer-Encoding: chunked;x=1\r\n", refusal("400 Bad Request")},
      {"no coding at all", "Transfer-Encoding: , \r\n", refusal("400 Bad Request")},
      // Both framings at once stay refused as a conflict.
      {"gzip, chunked after a Content-Length", length + "Transfer-Encoding: gzip, chunked\r\n",
       refusal("400 Bad Request")},
      {"chunked and a Content-Length", "Transfer-Encoding: chunked\r\n" + length, refusal("400 Bad Request")},
  };
  cases.insert(cases.end(), std::begin(more), std::end(more));
  for (const Case& c : cases) {
    // Reset for each case, so that a handler run in one case is not blamed on the next.
    g_applied = 0;
    int fd = DialTCP(port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, "PUT /api/apply HTTP/1.1\r\nHost: x\r\n" + auth + c.fields + "\r\n" + chunks + next));
    std::string answer = ReadUntil(fd, "\x01never", std::chrono::seconds(10));
    // The refusal alone, then the end of the connection.
    EXPECT_EQ(answer, c.want) << c.name;
    char byte;
    // ReadUntil also returns when its time is up, so this tells the two apart: 0 means closed,
    // while an open connection with nothing to read gives -1.
    EXPECT_EQ(recv(fd, &byte, 1, MSG_DONTWAIT), 0) << c.name << ": the connection is still open";
    close(fd);
    EXPECT_EQ(g_applied, 0) << c.name << ": a handler ran";
  }

  // A GET whose body, left unread by its framing, is a whole authorised
  // write: the sender framed one request, and none is served.
  const std::string smuggled = "PUT /api/apply HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: 3\r\n\r\nabc";
  g_applied = 0;
  EXPECT_EQ(roundTrip(port_, "GET /api/health HTTP/1.1\r\nHost: x\r\n" + auth + "Transfer-Encoding: gzip\r\n\r\n" +
                                 smuggled + next),
            refusal("400 Bad Request"));
  // Two writes follow the refused head on the same connection; either one being served would show
  // here.
  EXPECT_EQ(g_applied, 0);

  // Chunked alone, in any case and with blanks, and a body framed by its
  // length alone are served, and the connection serves the next request.
  for (const std::string& fields :
       {std::string("Transfer-Encoding: chunked\r\n"), std::string("Transfer-Encoding:  CHUNKED\t\r\n"), length}) {
    g_applied = 0;
    // Three requests in one send. "Connection: close" on the last one ends the read at once
    // instead of after the 10 seconds.
    std::string answer = roundTrip(port_, "PUT /api/apply HTTP/1.1\r\nHost: x\r\n" + auth + fields + "\r\n" + chunks +
                                              next + "GET /api/livez HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_THAT(answer, testing::StartsWith("HTTP/1.1 200 OK\r\n")) << fields;
    // 13 when the body is framed by its length, 3 when it is chunked.
    EXPECT_THAT(answer, HasSubstr("{\"n\":" + std::to_string(fields == length ? chunks.size() : 3) + "}")) << fields;
    EXPECT_THAT(answer, HasSubstr("{\"n\":0}")) << fields;
    EXPECT_THAT(answer, HasSubstr("\"service\":\"zarnud\"")) << fields;
    // The write under test and the one sent right after it.
    EXPECT_EQ(g_applied, 2) << fields;
  }

  // Each refusal is in the request log, the unsupported coding as an error.
  std::string text = logText();
  EXPECT_THAT(text, HasSubstr("\"level\":\"warn\",\"component\":\"zarnud\",\"msg\":\"PUT /api/apply 400 "));
  EXPECT_THAT(text, HasSubstr("\"level\":\"error\",\"component\":\"zarnud\",\"msg\":\"PUT /api/apply 501 "));
  EXPECT_THAT(text, HasSubstr("\"msg\":\"GET /api/health 400 "));
  EXPECT_THAT(text, HasSubstr("\"message\":\"bad Transfer-Encoding\"}"));
  EXPECT_THAT(text, HasSubstr("\"message\":\"unsupported Transfer-Encoding\"}"));
  // The GET with the unsupported coding must not appear as served either.
  EXPECT_THAT(text, Not(HasSubstr("\"msg\":\"GET /api/health 200 ")));
}

TEST_F(ServerTest, ManyRefusalsAtOnceLeaveNoDescriptorOrThread) {
  start();
  EXPECT_EQ(get("/api/livez").status, 200);  // every lazily made resource exists
  // The level to return to, taken once the server has answered a first request.
  const int fds = countEntries("/proc/self/fd"), threads = countEntries("/proc/self/task");
  const std::string request = "GET /api/livez HTTP/1.1\r\nX-Big: " + std::string(65 << 10, 'a') + "\r\n\r\n";
  std::vector<int> conns;
  // All connections are opened before anything is sent, so the refusals overlap and do not run one
  // by one.
  for (int i = 0; i < 200; i++) {
    int fd = DialTCP(port_);
    ASSERT_GE(fd, 0);
    conns.push_back(fd);
  }
  for (int fd : conns) ASSERT_TRUE(SendAll(fd, request));
  for (int fd : conns) {
    EXPECT_THAT(ReadUntil(fd, "Too Large\r\n\r\n431", std::chrono::seconds(20)), HasSubstr("431"));
    close(fd);
  }
  // The server gives up its sockets and threads shortly after the clients close, so both counts
  // are polled until they are back at the starting level.
  for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(10));
       (countEntries("/proc/self/fd") > fds || countEntries("/proc/self/task") > threads) &&
       std::chrono::steady_clock::now() < end;) {
    usleep(5000);
  }
  // (The first request's own connection thread may have ended since.)
  EXPECT_LE(countEntries("/proc/self/fd"), fds);
  EXPECT_LE(countEntries("/proc/self/task"), threads);
  EXPECT_EQ(get("/api/livez").status, 200);
}

TEST_F(ServerTest, ThrowingHandlerEndsItsConnectionOnly) {
  start();
  std::string answer = roundTrip(
      port_, std::string("GET /api/throw HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ") + kToken + "\r\n\r\n");
  // The client gets no bytes at all, not even an error status; the connection just closes.
  EXPECT_EQ(answer, "");
  EXPECT_EQ(authed("/api/health").status, 200);
  std::lock_guard<std::mutex> g(mu_);
  // The text of the exception reaches the server's log callback.
  EXPECT_THAT(std_log_, testing::Contains(HasSubstr("vector::at")));
}

TEST_F(ServerTest, RedirectEncodesWhatTheClientEscaped) {
  start();
  struct Case {
    std::string target, location;
  };
  // The path is decoded, cleaned and then encoded again. "%0d%0a" comes back as "%0D%0A", never as
  // a real line break, and the quote and brackets of alert('1') become %27, %28 and %29. The query
  // is passed on as it was sent. In the last case ".." climbs out of both "v1" and "api", so the
  // prefix goes too.
  const Case cases[] = {
      {"/api/./%0d%0aSet-Cookie:%20x=1", "/api/%0D%0ASet-Cookie:%20x=1"},
      {"/x/../%3Cscript%3Ealert('1')%3C/script%3E?q=%3C", "/%3Cscript%3Ealert%28%271%27%29%3C/script%3E?q=%3C"},
      {"/api/git", "/api/git/"},
      // A versioned path keeps its prefix.
      {"/api/v1/../v1/health", "/api/v1/health"},
      {"/api/v1//health", "/api/v1/health"},
      {"/api/v1/git", "/api/v1/git/"},
      {"/api/v1/../../health", "/health"},
  };
  for (const Case& c : cases) {
    std::string answer =
        roundTrip(port_, "GET " + c.target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Bearer " +
                             kToken + "\r\n\r\n");
    // Keeps the line break of the last header, so a search that ends in "\r\n" also finds the
    // Location when it comes last. The body starts two bytes later, after the blank line.
    std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
    std::string body = answer.substr(head.size() + 2);
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 301") << c.target;
    EXPECT_THAT(head, HasSubstr("\r\nLocation: " + c.location + "\r\n")) << c.target;
    // At the start of a line the text would be a header of its own; inside the Location it is
    // harmless data.
    EXPECT_THAT(head, Not(HasSubstr("\nSet-Cookie"))) << c.target;
    EXPECT_EQ(body, "<a href=\"" + c.location + "\">Moved Permanently</a>.\n\n") << c.target;
  }
}

TEST_F(ServerTest, Http10KeepAliveIsKeptOnlyWhenTheAnswerSaysSo) {
  start();
  int fd = DialTCP(port_);
  ASSERT_GE(fd, 0);
  // The second round on the same descriptor proves that the connection was really kept.
  for (int i = 0; i < 2; i++) {
    ASSERT_TRUE(SendAll(fd, "GET /api/livez HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    std::string answer = ReadUntil(fd, "\"zarnud\"}\n", std::chrono::seconds(5));
    EXPECT_THAT(answer, HasSubstr("\r\nConnection: keep-alive\r\n")) << answer;
    // On a connection that stays open, the length is what tells the client where the body ends.
    EXPECT_THAT(answer, HasSubstr("\r\nContent-Length: "));
  }
  close(fd);
  // Without the request header, HTTP/1.0 closes after one answer.
  std::string plain = roundTrip(port_, "GET /api/livez HTTP/1.0\r\n\r\n");
  EXPECT_THAT(plain, HasSubstr("\r\nConnection: close\r\n"));
  EXPECT_THAT(plain, HasSubstr("\"service\":\"zarnud\""));  // and then the server closed
}

TEST_F(ServerTest, AcceptBacksOffWhileDescriptorsOrThreadsRunOut) {
  std::mutex pauses_mu;
  std::vector<int> pauses;
  std::vector<int> hog;
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Gives back the hoarded descriptors and the old limit. It runs on the server's side at the
  // ninth pause, or in the test if that never came; both callers hold pauses_mu.
  auto release = [&] {
    for (int fd : hog) close(fd);
    hog.clear();
    setrlimit(RLIMIT_NOFILE, &saved);
  };
  Options o;
  // Notes the length of each pause and returns without sleeping, so the test does not take as long
  // as the pauses add up to.
  o.accept_pause = [&](std::chrono::milliseconds d) {
    std::lock_guard<std::mutex> g(pauses_mu);
    pauses.push_back(static_cast<int>(d.count()));
    if (pauses.size() == 9) release();  // descriptors come back
    return true;
  };
  start(o);
  // Made before the descriptors run out, because connect needs no new one but socket does.
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  // Every descriptor is taken before the client connects.
  struct rlimit low = saved;
  // A limit just above what is in use now, so that the loop below needs to open only a few files.
  low.rlim_cur = static_cast<rlim_t>(countEntries("/proc/self/fd") + 8);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  // Stops at the first failure, when no descriptor is left for the server's accept.
  for (;;) {
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    hog.push_back(fd);
  }
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Succeeds although the server cannot accept: the kernel completes the connection and keeps it
  // in the backlog.
  ASSERT_EQ(connect(client, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_TRUE(SendAll(client, "GET /api/livez HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  std::string answer = ReadUntil(client, "\x01never", std::chrono::seconds(20));
  close(client);
  {
    std::lock_guard<std::mutex> g(pauses_mu);
    if (!hog.empty()) release();
    // The pause doubles from 5 ms up to 640 ms, and the ninth is held at 1000 ms instead of 1280.
    EXPECT_EQ(pauses, (std::vector<int>{5, 10, 20, 40, 80, 160, 320, 640, 1000}));
  }
  EXPECT_THAT(answer, HasSubstr("200 OK"));
  {
    std::lock_guard<std::mutex> g(mu_);
    // Nine failed accepts in a row leave one line in the log, not nine.
    EXPECT_EQ(std::count_if(std_log_.begin(), std_log_.end(),
                            [](const std::string& l) { return l.find("retrying with back-off") != std::string::npos; }),
              1);
    EXPECT_THAT(std_log_, testing::Contains(HasSubstr("too many open files")));
  }

  // With no thread to serve it, a connection is closed unanswered and the
  // listener backs off again; it serves once threads come back.
  {
    // Thread starts fail until the end of this block, so the request after it is served again.
    base::ScopedThreadStartRefusal refuse;
    EXPECT_EQ(roundTrip(port_, "GET /api/livez HTTP/1.1\r\nHost: x\r\n\r\n"), "");
    EXPECT_GE(refuse.refused(), 1);
  }
  EXPECT_EQ(get("/api/livez").status, 200);
  std::lock_guard<std::mutex> g(mu_);
  EXPECT_THAT(std_log_, testing::Contains(HasSubstr("start thread: resource temporarily unavailable; retrying")));
}

class SocketTest : public ::testing::Test {
 protected:
  // Uses an empty Mux, no origins and no request log, as these tests are about the socket file and
  // not about answers.
  std::unique_ptr<Server> make(Options o = {}) {
    return std::make_unique<Server>(std::make_shared<Mux>(), kToken, std::vector<std::string>{}, nullptr, o);
  }
  base::ScopedTempDir dir_;
};

TEST_F(SocketTest, PathLengthLimit) {
  std::string base = dir_.path() + "/";
  // Pads the name so that the whole path is exactly 104 bytes, one over the limit. The folder's
  // own path must be shorter than that.
  std::string long_path = base + std::string(104 - base.size(), 's');
  ASSERT_EQ(long_path.size(), 104u);
  auto srv = make();
  EXPECT_EQ(srv->StartUnix(long_path, false).message(),
            "socket path \"" + long_path +
                "\" is 104 bytes, over the 103-byte platform limit; set ZARNUD_SOCKET_PATH to something shorter");
  // One byte less is the longest path that is accepted.
  std::string ok_path = long_path.substr(0, 103);
  EXPECT_FALSE(srv->StartUnix(ok_path, false));
  struct stat st;
  ASSERT_EQ(lstat(ok_path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Only the owner may open the socket, even when its folder is left as it was.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SocketTest, LiveStaleAndForeignFiles) {
  // Neither "new" nor "run" exists yet; StartUnix makes them.
  std::string path = dir_.path() + "/new/run/zarnud.sock";
  auto live = make();
  ASSERT_FALSE(live->StartUnix(path, true));
  struct stat st;
  ASSERT_EQ(stat((dir_.path() + "/new/run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The first server is still listening, so the second must refuse and leave its socket in place.
  auto second = make();
  EXPECT_EQ(second->StartUnix(path, true).message(),
            "socket " + path + " is already served by a live process; stop it before starting another zarnud");

  // A stale socket (bound, nobody listening) is replaced.
  std::string stale = dir_.path() + "/stale.sock";
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  // Zeroed first, because the memcpy below copies the path without its closing zero byte.
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, stale.data(), stale.size());
  ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0);
  // Closing does not remove the file that bind made, which is how a crashed server leaves its
  // socket behind.
  close(fd);
  auto replacing = make();
  EXPECT_FALSE(replacing->StartUnix(stale, false));
  // A successful dial shows that a listener now stands behind the path, not only a file.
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
  // The same folder as just before; only the second argument differs, and now the mode goes from
  // 0755 to 0700.
  EXPECT_FALSE(tightened->StartUnix(shared + "/b.sock", true));
  ASSERT_EQ(stat(shared.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SocketTest, PeerOfAnotherUserIsRefused) {
  auto mux = std::make_shared<Mux>();
  (void)mux->Handle("/api/livez", [](ResponseWriter& w, Request&) { WriteJSON(w, 200, "{}"); });
  Options o;
  // A user id that this process does not have, so its own connection counts as one from a
  // stranger.
  o.socket_uid = geteuid() + 1;
  Server srv(mux, kToken, {}, nullptr, o);
  std::string path = dir_.path() + "/z.sock";
  ASSERT_FALSE(srv.StartUnix(path, false));
  Reply r = Fetch("http://localhost/api/livez", "GET", {}, path, 3000);
  // No HTTP answer came at all, not a 401 or 403.
  EXPECT_EQ(r.status, 0);
  // The same handler with the default options answers the same user, which shows that the id alone
  // caused the refusal above.
  Server own(mux, kToken, {}, nullptr);
  std::string own_path = dir_.path() + "/own.sock";
  ASSERT_FALSE(own.StartUnix(own_path, false));
  EXPECT_EQ(Fetch("http://localhost/api/livez", "GET", {}, own_path).status, 200);
}

}  // namespace
}  // namespace zarnud::server
