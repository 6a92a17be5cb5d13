// What long streams rely on: a context that ends when the server begins to
// shut down, writers that flush piece by piece, and every query value.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/timescale_testing.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/server/server.h"
#include "zarnud/internal/server/server_testing.h"

namespace zarnud::server {
namespace {

TEST(StreamTest, StreamsEndAtShutdownWhileRequestsFinish) {
  const std::chrono::milliseconds wait = base::ScaledBound(std::chrono::seconds(10));
  // The slow request is held until the test lets it go, so it is surely
  // running when the shutdown begins and still running when the stream ends.
  std::mutex mu;
  std::condition_variable changed;
  bool stream_ended = false, slow_running = false, slow_released = false, slow_done = false, slow_ctx_ended = false;
  auto mark = [&](bool* flag) {
    std::lock_guard<std::mutex> hold(mu);
    *flag = true;
    changed.notify_all();
  };
  auto mux = std::make_shared<Mux>();
  ASSERT_FALSE(mux->Handle("/api/stream", [&](ResponseWriter& w, Request& r) {
    EXPECT_TRUE(w.CanFlush());
    (void)w.Write(": open\n\n");
    w.Flush();
    r.stream.Wait();
    mark(&stream_ended);
  }));
  ASSERT_FALSE(mux->Handle("/api/slow", [&](ResponseWriter& w, Request& r) {
    {
      std::unique_lock<std::mutex> hold(mu);
      slow_running = true;
      changed.notify_all();
      changed.wait_for(hold, wait, [&] { return slow_released; });
      slow_ctx_ended = r.ctx.Done();
    }
    WriteJSON(w, 200, R"({"done":true})");
    mark(&slow_done);
  }));
  Options options;
  options.shutdown_timeout = std::chrono::seconds(10);
  Server srv(mux, "t", {}, nullptr, options);
  base::Result<int> port = srv.Start("127.0.0.1", 0);
  ASSERT_TRUE(port.ok());
  std::string base = "http://127.0.0.1:" + std::to_string(*port);

  int fd = DialTCP(*port);
  ASSERT_TRUE(SendAll(fd, "GET /api/v1/stream HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer t\r\n\r\n"));
  EXPECT_NE(ReadUntil(fd, ": open", wait).find(": open"), std::string::npos);
  Reply slow;
  std::thread slow_client([&] { slow = Fetch(base + "/api/slow", "GET", {"Authorization: Bearer t"}); });
  {
    std::unique_lock<std::mutex> hold(mu);
    EXPECT_TRUE(changed.wait_for(hold, wait, [&] { return slow_running; })) << "the slow request never ran";
  }
  auto start = std::chrono::steady_clock::now();
  base::Error shut;
  std::thread stopper([&] { shut = srv.Shutdown(); });
  {
    // The stream ends at once, while the slow request still runs.
    std::unique_lock<std::mutex> hold(mu);
    EXPECT_TRUE(changed.wait_for(hold, wait, [&] { return stream_ended; })) << "the stream outlived the shutdown";
    EXPECT_FALSE(slow_done);
    slow_released = true;
    changed.notify_all();
  }
  stopper.join();
  auto took = std::chrono::steady_clock::now() - start;
  slow_client.join();
  close(fd);
  EXPECT_FALSE(shut) << shut.message();
  std::lock_guard<std::mutex> hold(mu);
  EXPECT_TRUE(slow_done);
  EXPECT_FALSE(slow_ctx_ended);
  EXPECT_EQ(slow.status, 200);
  EXPECT_LT(took, base::ScaledBound(std::chrono::seconds(5)));
}

TEST(StreamTest, QueryValuesAndFlushing) {
  Request r;
  r.raw_query = "kind=a&status=x&kind=b%20c&empty=&kind=";
  std::map<std::string, std::vector<std::string>> want = {
      {"kind", {"a", "b c", ""}}, {"status", {"x"}}, {"empty", {""}}};
  EXPECT_EQ(r.QueryValues(), want);
  EXPECT_TRUE(Request().QueryValues().empty());
  // A writer of the project's own, as tests make them, does not flush.
  struct Plain : ResponseWriter {
    Headers h;
    Headers& Header() override { return h; }
    void WriteHeader(int) override {}
    base::Error Write(std::string_view) override { return {}; }
    void Flush() override {}
  } plain;
  EXPECT_FALSE(plain.CanFlush());
  WrappingWriter wrapped(plain);
  EXPECT_FALSE(wrapped.CanFlush());
}

}  // namespace
}  // namespace zarnud::server
