// What long streams rely on: a context that ends when the server begins to
// shut down, writers that flush piece by piece, and every query value.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/server/server.h"
#include "zarnud/internal/server/server_testing.h"

namespace zarnud::server {
namespace {

TEST(StreamTest, StreamsEndAtShutdownWhileRequestsFinish) {
  std::atomic<bool> stream_ended{false}, slow_done{false}, slow_ctx_ended{false};
  auto mux = std::make_shared<Mux>();
  ASSERT_FALSE(mux->Handle("/api/stream", [&](ResponseWriter& w, Request& r) {
    EXPECT_TRUE(w.CanFlush());
    (void)w.Write(": open\n\n");
    w.Flush();
    r.stream.Wait();
    stream_ended = true;
  }));
  ASSERT_FALSE(mux->Handle("/api/slow", [&](ResponseWriter& w, Request& r) {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    slow_ctx_ended = r.ctx.Done();
    WriteJSON(w, 200, R"({"done":true})");
    slow_done = true;
  }));
  Options options;
  options.shutdown_timeout = std::chrono::seconds(10);
  Server srv(mux, "t", {}, nullptr, options);
  base::Result<int> port = srv.Start("127.0.0.1", 0);
  ASSERT_TRUE(port.ok());
  std::string base = "http://127.0.0.1:" + std::to_string(*port);

  int fd = DialTCP(*port);
  ASSERT_TRUE(SendAll(fd, "GET /api/v1/stream HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer t\r\n\r\n"));
  EXPECT_NE(ReadUntil(fd, ": open", std::chrono::seconds(10)).find(": open"), std::string::npos);
  Reply slow;
  std::thread slow_client([&] { slow = Fetch(base + "/api/slow", "GET", {"Authorization: Bearer t"}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(srv.Shutdown());
  auto took = std::chrono::steady_clock::now() - start;
  slow_client.join();
  close(fd);
  EXPECT_TRUE(stream_ended);
  EXPECT_TRUE(slow_done);
  EXPECT_FALSE(slow_ctx_ended);
  EXPECT_EQ(slow.status, 200);
  EXPECT_LT(took, std::chrono::seconds(5));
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
