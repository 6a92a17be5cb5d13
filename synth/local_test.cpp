/*
 * Checks the local exchange end to end against an in-process HTTP server, and the stream reader,
 * error mapping and address checks directly with tables. Outcomes are flattened to short strings,
 * so one comparison covers an error's category and detail or a whole run of progress calls. Server
 * handlers run on other threads than the test body, so state they share with it is atomic or held
 * under a mutex. What a handler or progress function captures by reference has to outlive the
 * server or the call that uses it.
 */
#include "synth/local.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/encoding.h"
#include "base/timescale_testing.h"
#include "synth/error.h"

namespace synth {
namespace {

// Joins category and detail with a slash, so model_missing with detail owner/name reads
// "model_missing/owner/name". An error that carries no Error record gets the "plain: " prefix,
// which no expected value in the tables has, so it fails the comparison instead of crashing.
std::string category(const base::Error& err) {
  const Error* e = Find(err);
  return e ? e->category + (e->detail.empty() ? "" : "/" + e->detail) : "plain: " + err.message();
}

// A scripted local engine on 127.0.0.1:<any port>.
class FakeEngine {
 public:
  FakeEngine() {
    // Binding happens before the thread starts, so port_ is set once and url() is valid as soon as
    // the constructor returns. Waiting for is_running() keeps a very short test from calling
    // stop() before the listen loop is up, which could leave join() waiting.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~FakeEngine() {
    // stop() makes listen_after_bind return, which lets join() finish; destroying a thread that is
    // still joinable would terminate the process.
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  httplib::Server& server() { return server_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

Body speechBody() { return Body{{"text", JSONText("hi")}}; }

struct Recorder {
  std::vector<std::string> seen;
  ProgressFunc fn() {
    // Captures this, so the Recorder must stay in place and outlive every copy of the function. A
    // call with ("load", 1, 2) is stored as "load 1/2".
    return [this](const std::string& stage, int64_t done, int64_t total) {
      seen.push_back(stage + " " + std::to_string(done) + "/" + std::to_string(total));
    };
  }
};

TEST(LocalTest, ExchangeTable) {
  FakeEngine fake;
  std::atomic<bool> saw_accept{false};
  fake.server().Post("/wav", [&](const httplib::Request& req, httplib::Response& res) {
    // A missing Accept header and an empty one both count as not sent.
    saw_accept = req.has_header("Accept") && !req.get_header_value("Accept").empty();
    // The explicit length of 6 keeps the NUL and the byte after it; built from the pointer alone,
    // the string would stop at the 4 bytes of RIFF.
    res.set_content(std::string("RIFF\0\1", 6), "audio/wav");
  });
  fake.server().Post("/ndjson", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"result\":{\"media_type\":\"audio/wav\",\"b64\":\"UklGRg==\"}}\n", "application/x-ndjson");
  });
  fake.server().Post("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content(R"({"error":{"category":"model_missing","model":"owner/name"}})", "application/json");
  });
  fake.server().Post("/created", [](const httplib::Request&, httplib::Response& res) {
    // A valid audio body under 201 shows that a plain reply succeeds on 200 alone, not on any 2xx
    // status.
    res.status = 201;
    res.set_content("RIFF", "audio/wav");
  });
  fake.server().Post("/stream500", [](const httplib::Request&, httplib::Response& res) {
    // The status is 500 and the media type carries a charset parameter, yet the lines must still
    // be read as a stream and their result returned.
    res.status = 500;
    res.set_content(
        "{\"progress\":{\"stage\":\"load\",\"done\":1,\"total\":2}}\n{\"result\":{\"media_type\":\"x/"
        "y\",\"b64\":\"AA==\"}}\n",
        "application/x-ndjson; charset=utf-8");
  });
  base::Context ctx;
  Recorder rec;
  base::Context with_progress = WithProgress(ctx, rec.fn());

  auto r = PostLocal(ctx, fake.url("/wav"), speechBody());
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->bytes, std::string("RIFF\0\1", 6));
  EXPECT_EQ(r->media_type, "audio/wav");
  EXPECT_FALSE(saw_accept);
  // Without a progress function the same NDJSON reply is passed through as plain bytes; with one,
  // below, its lines are parsed and "UklGRg==" decodes to RIFF.
  r = PostLocal(ctx, fake.url("/ndjson"), speechBody());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->media_type, "application/x-ndjson");
  EXPECT_NE(r->bytes.find("result"), std::string::npos);
  r = PostLocal(with_progress, fake.url("/ndjson"), speechBody());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->bytes, "RIFF");
  r = PostLocal(with_progress, fake.url("/stream500"), speechBody());
  ASSERT_TRUE(r.ok()) << r.error().message();
  // rec served both progress calls, but /ndjson sends no progress line, so the single entry comes
  // from /stream500.
  EXPECT_EQ(rec.seen, std::vector<std::string>{"load 1/2"});

  struct Case {
    std::string name;
    std::string url;
    Body body;
    std::string want;
  } cases[] = {
      {"model missing", fake.url("/missing"), speechBody(), "model_missing/owner/name"},
      {"201 is a failure", fake.url("/created"), speechBody(), "provider_unavailable"},
      {"404 without error body", fake.url("/nothing"), speechBody(), "provider_unavailable"},
      {"refused", "http://127.0.0.1:1/speech", speechBody(), "provider_unavailable"},
      {"bad url", "http://[::1/x", speechBody(), "internal/request"},
      {"NaN body", fake.url("/wav"), Body{{"t", JSONNumber(std::nan(""))}}, "internal/encode"},
  };
  // The rows cover failures at each stage: the NaN body fails while encoding, the unclosed bracket
  // while building the request, the refused port while connecting, and the rest on the reply's
  // status.
  for (const Case& c : cases) {
    auto res = PostLocal(ctx, c.url, c.body);
    ASSERT_FALSE(res.ok()) << c.name;
    EXPECT_EQ(category(res.error()), c.want) << c.name;
    EXPECT_TRUE(Find(res.error())->no_provider_work) << c.name;
  }
}

TEST(LocalTest, StreamTable) {
  // Blank lines are skipped, and a stage that is empty, has a space or starts with a digit is
  // dropped without ending the stream, as is a negative count. A fractional count instead ends it
  // with an error, even though a result line follows. Keys match in any letter case, and a result
  // beats an error on the same line.
  struct Case {
    std::string name;
    std::string body;
    std::string want;  // "ok:<bytes>" or a category
    std::vector<std::string> progress;
  } cases[] = {
      {"progress then end",
       "{\"progress\":{\"stage\":\"load.weights\",\"done\":1,\"total\":3}}\n\n  \n",
       "provider_unavailable",
       {"load.weights 1/3"}},
      {"dropped stages",
       "{\"progress\":{\"stage\":\"\",\"done\":1,\"total\":3}}\n{\"progress\":{\"stage\":\"a "
       "b\",\"done\":1,\"total\":3}}\n"
       "{\"progress\":{\"stage\":\"1a\",\"done\":1,\"total\":3}}\n{\"progress\":{\"stage\":\"a\",\"done\":-1,\"total\":"
       "3}}\n"
       "{\"Result\":{\"MEDIA_TYPE\":\"audio/wav\",\"b64\":\"UklGRg==\"}}",
       "ok:RIFF",
       {}},
      {"fractional done",
       "{\"progress\":{\"stage\":\"a\",\"done\":1.5,\"total\":3}}\n{\"result\":{\"b64\":\"\"}}\n",
       "provider_unavailable",
       {}},
      {"not json", "nope\n", "provider_unavailable", {}},
      {"error null", "{\"error\":null}\n", "provider_unavailable", {}},
      {"error line",
       "{\"error\":{\"category\":\"invalid_input\",\"type\":\"ValueError\"}}\n",
       "invalid_input/ValueError",
       {}},
      {"bad base64", "{\"result\":{\"b64\":\"***\"}}\n", "contract_drift/result", {}},
      {"result wins", "{\"error\":{\"category\":\"not_found\"},\"result\":{\"b64\":\"QQ==\"}}\n", "ok:A", {}},
      {"empty", "", "provider_unavailable", {}},
  };
  for (const Case& c : cases) {
    Recorder rec;
    ProgressFunc fn = rec.fn();
    auto r = ReadStream(c.body, &fn);
    std::string got = r.ok() ? "ok:" + r->bytes : category(r.error());
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(rec.seen, c.progress) << c.name;
    // The same stream split at every byte gives the same result.
    for (size_t cut = 0; cut <= c.body.size(); ++cut) {
      // A fresh recorder for each cut keeps progress from earlier cuts out of the comparison.
      Recorder rec2;
      ProgressFunc fn2 = rec2.fn();
      StreamReader reader(&fn2);
      reader.Feed(std::string_view(c.body).substr(0, cut));
      // This piece may arrive after the stream has ended. In the "fractional done" row, a cut
      // after the first newline feeds the result line to a finished reader, and the outcome must
      // stay the error.
      reader.Feed(std::string_view(c.body).substr(cut));
      auto r2 = reader.Finish();
      EXPECT_EQ(r2.ok() ? "ok:" + r2->bytes : category(r2.error()), c.want) << c.name << " cut " << cut;
      EXPECT_EQ(rec2.seen, c.progress) << c.name << " cut " << cut;
    }
  }
}

TEST(LocalTest, LocalErrorTable) {
  // The detail comes from model, module or type depending on the category, and is dropped when its
  // shape is wrong, as with "../name". Keys match in any case but category values do not:
  // "Invalid_input" falls back to provider_unavailable while keeping its type.
  struct Case {
    std::string body;
    std::string want;
    bool no_provider_work;
  } cases[] = {
      {R"({"error":{"category":"model_missing","model":"owner/name"}})", "model_missing/owner/name", true},
      {R"({"error":{"category":"model_missing","model":"../name"}})", "model_missing", true},
      {R"({"ERROR":{"Category":"dependency_missing","module":"torch.cuda"}})", "provider_unavailable/torch.cuda", true},
      {R"({"error":{"category":"dependency_missing","module":"rm -rf"}})", "provider_unavailable", true},
      {R"({"error":{"category":"not_found","type":"KeyError"}})", "not_found/KeyError", false},
      {R"({"error":{"category":"Invalid_input","type":"ValueError"}})", "provider_unavailable/ValueError", false},
      {R"({"error":{"category":"provider_rejected","type":"free text here"}})", "provider_rejected", false},
      {R"({"error":"boom"})", "provider_unavailable", true},
      {"not json", "provider_unavailable", true},
  };
  for (const Case& c : cases) {
    base::Error err = LocalError(c.body);
    EXPECT_EQ(category(err), c.want) << c.body;
    EXPECT_EQ(Find(err)->no_provider_work, c.no_provider_work) << c.body;
  }
}

TEST(LocalTest, RepliesOverTheCapAreRefused) {
  FakeEngine fake;
  auto serve = [&](const std::string& path, size_t size, const char* type) {
    fake.server().Post(path, [size, type](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(size, type, [](size_t offset, size_t length, httplib::DataSink& sink) {
        (void)offset;
        static const std::string chunk(1 << 20, 'A');
        // The provider is called until size bytes are written, with length being what is left. For
        // /over that means 256 full chunks and then a single byte.
        return sink.write(chunk.data(), std::min(length, chunk.size()));
      });
    });
  };
  serve("/cap", kMaxLocalReply, "audio/wav");
  serve("/over", kMaxLocalReply + 1, "audio/wav");
  base::Context ctx;
  auto ok = PostLocal(ctx, fake.url("/cap"), speechBody());
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->bytes.size(), kMaxLocalReply);
  auto over = PostLocal(ctx, fake.url("/over"), speechBody());
  EXPECT_EQ(category(over.error()), "provider_unavailable");
  // A stream line one byte over the cap.
  StreamReader reader(nullptr);
  std::string chunk(1 << 20, 'A');
  // 256 chunks of 1 MiB with no newline form one pending line exactly at the cap, which is still
  // accepted; the next byte ends the stream.
  for (size_t fed = 0; fed < kMaxLocalReply; fed += chunk.size()) ASSERT_FALSE(reader.Feed(chunk));
  EXPECT_TRUE(reader.Feed("A"));
  EXPECT_EQ(category(reader.Finish().error()), "provider_unavailable");
}

TEST(LocalTest, CancelMidStreamEndsPromptly) {
  // The engine sends one progress line and then holds the stream open until
  // the test lets it go, far longer than the bound: only the cancel can end
  // the call within it.
  const std::chrono::milliseconds bound = base::ScaledBound(std::chrono::seconds(1));
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  FakeEngine fake;  // stopped before what its handler waits on goes
  fake.server().Post("/slow", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/x-ndjson", [&](size_t, httplib::DataSink& sink) {
      static const std::string line = "{\"progress\":{\"stage\":\"render\",\"done\":1,\"total\":9}}\n";
      sink.write(line.data(), line.size());
      std::unique_lock<std::mutex> lock(mu);
      // The timeout lets the handler finish even if it is never released, and the predicate covers
      // a release that came before the wait began.
      cv.wait_for(lock, 20 * bound, [&] { return release; });
      sink.done();
      return true;
    });
  });
  auto [ctx, cancel] = base::WithCancel(base::Context());
  std::atomic<bool> got_progress{false};
  std::chrono::steady_clock::time_point cancelled_at;
  // cancel is a structured binding, so it is copied into c by an init-capture. The clock is read
  // before c() runs, so the measured time includes the cancel itself but not connecting.
  base::Context pctx = WithProgress(ctx, [&, c = cancel](const std::string&, int64_t, int64_t) {
    got_progress = true;
    cancelled_at = std::chrono::steady_clock::now();
    c();
  });
  auto r = PostLocal(pctx, fake.url("/slow"), speechBody());
  auto took = std::chrono::steady_clock::now() - cancelled_at;
  {
    // Releasing comes before the assertions, since a failed ASSERT returns at once and the
    // server's destructor would then wait for the handler's timeout.
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(got_progress);
  EXPECT_EQ(category(r.error()), "provider_unavailable");
  EXPECT_LT(took, bound);
}

TEST(LocalTest, SecureDialerTable) {
  struct Case {
    std::string address;
    bool refused;
  } cases[] = {
      {"", true},
      {"127.0.0.1", true},
      {"127.9.9.9", true},
      {"::1", true},
      {"10.0.0.1", true},
      {"172.16.0.1", true},
      {"172.31.255.255", true},
      {"172.32.0.1", false},
      {"192.168.1.1", true},
      {"169.254.1.1", true},
      {"224.0.0.5", true},
      {"239.1.1.1", true},
      {"0.0.0.0", true},
      {"::", true},
      {"fc00::1", true},
      {"fd12::1", true},
      {"fe80::1", true},
      {"ff02::1", true},
      {"ff05::1", true},
      {"::ffff:10.0.0.1", true},
      {"::ffff:8.8.8.8", false},
      {"8.8.8.8", false},
      {"2001:4860::8888", false},
      {"not an ip", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPrivateIP(c.address), c.refused) << c.address;
  base::Context ctx;
  auto resolver = [](std::vector<std::string> addrs) {
    return
        [addrs](const base::Context&, const std::string&) -> base::Result<std::vector<std::string>> { return addrs; };
  };
  // One private address among public ones refuses the whole host.
  auto mixed = SecurePin(ctx, "api.example", 443, resolver({"8.8.8.8", "10.0.0.1"}));
  ASSERT_FALSE(mixed.ok());
  EXPECT_EQ(mixed.error().message(), "host resolves to a private address");
  auto pin = SecurePin(ctx, "api.example", 443, resolver({"8.8.8.8", "2001:4860::8888"}));
  ASSERT_TRUE(pin.ok());
  // The IPv6 address is bracketed because its colons would otherwise blend with the pin's
  // separators.
  EXPECT_EQ(*pin, "api.example:443:8.8.8.8,[2001:4860::8888]");
  EXPECT_FALSE(SecurePin(ctx, "::1", 80, resolver({"::1"})).ok());
  EXPECT_FALSE(SecurePin(ctx, "0.0.0.0", 8080, resolver({"0.0.0.0"})).ok());
}

}  // namespace
}  // namespace synth
