/*
 * Runs both endpoints behind a test server and checks what a client reads. The stream tests wait
 * until the broadcaster counts their clients before they send the events under test, as an event
 * reaches only clients already registered. The activity test fills a store in a temporary folder,
 * then walks its pages and asks for single records over HTTP.
 */
#include "zarnud/internal/routes/jobs/events_handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/api_testing.h"

namespace zarnud::api {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// An empty kind gets a job id and "service" a service id; another kind, such as "job", gets
// neither. The time is fixed so that whole frames can be compared as text. The data is encoded as
// a JSON text and left unset when empty.
events::Envelope event(const std::string& kind, const std::string& type, const std::string& project,
                       const std::string& data = "") {
  events::Envelope e;
  e.Kind = kind;
  e.JobID = kind.empty() ? "J1" : "";
  e.ServiceID = kind == "service" ? "synth-kitten" : "";
  e.Type = type;
  e.ProjectPath = project;
  e.Timestamp = base::ParseRFC3339("2026-12-28T10:00:00.5Z").value();
  if (!data.empty()) e.Data = jsonx::RawValue{jsonx::Marshal(data).value()};
  return e;
}

// Waits, in a short bounded loop, until the broadcaster has n clients.
void waitClients(const events::Broadcaster& b, size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + base::ScaledBound(5s);
  while (b.clients() != n && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(b.clients(), n);
}

TEST(EventStreamTest, FilterAndHeartbeat) {
  constexpr auto kBeat = 200ms;
  const std::chrono::milliseconds wait = base::ScaledBound(5s);
  events::Broadcaster b;
  TestServer srv({{"/api/events", EventsHandler(&b, kBeat)}});
  EventStream s;
  // The beats are due from the moment the stream opened, which is after this.
  const auto opened = std::chrono::steady_clock::now();
  // The route is registered without "v1", so this request also covers the versioned path.
  ASSERT_TRUE(s.Open(srv.port(), "/api/v1/events?projectPath=/p"));
  EXPECT_THAT(s.head(), StartsWith("HTTP/1.1 200 OK"));
  EXPECT_THAT(s.head(), HasSubstr("Content-Type: text/event-stream\r\n"));
  EXPECT_EQ(s.Next(wait), ": connected");
  waitClients(b, 1);
  // Two of the four get through the "/p" filter. The first has no kind and the second is of kind
  // "job", both from "/q", so they are held back; the third is a job event of "/p"; the fourth is
  // from "/q" but of another kind.
  b.Broadcast(event("", "started", "/q"));
  b.Broadcast(event("job", "progress", "/q"));
  b.Broadcast(event("", "started", "/p"));
  b.Broadcast(event("service", "service.state", "/q"));
  EXPECT_EQ(s.Next(wait),
            R"(data: {"jobId":"J1","type":"started","projectPath":"/p","timestamp":"2026-12-28T10:00:00.5Z"})");
  EXPECT_EQ(
      s.Next(wait),
      R"(data: {"kind":"service","id":"synth-kitten","type":"service.state","projectPath":"/q","timestamp":"2026-12-28T10:00:00.5Z"})");
  // However late the events came, the n-th beat comes no sooner than n
  // beats after the stream opened.
  for (int beat = 1; beat <= 2; beat++) {
    EXPECT_EQ(s.Next(wait), ": heartbeat") << beat;
    EXPECT_GE(std::chrono::steady_clock::now() - opened, beat * kBeat) << beat;
  }
}

TEST(EventStreamTest, ASlowClientLosesOnlyItsOwnEvents) {
  events::Broadcaster b;
  // The beat must be longer than the 200 ms and 2 s silences that end the reading loops below, or
  // heartbeats would keep those loops going.
  TestServer srv({{"/api/events", EventsHandler(&b, 10s)}});
  EventStream slow, quick, leaving;
  for (EventStream* s : {&slow, &quick, &leaving}) {
    ASSERT_TRUE(s->Open(srv.port(), "/api/events"));
    ASSERT_EQ(s->Next(base::ScaledBound(5s)), ": connected");
  }
  waitClients(b, 3);
  // A client that hangs up ends its own stream alone, at the first writes
  // that meet the closed connection.
  leaving.Close();
  for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(5s);
       b.clients() != 2 && std::chrono::steady_clock::now() < end;) {
    // An idle stream writes nothing and so does not notice the hang-up. One ping may not be
    // enough, as a first write to a closed connection can still succeed.
    b.Broadcast(event("", "ping", "/p"));
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(b.clients(), 2u);
  // The pings reached this client too; reading until 200 ms of silence leaves the large events as
  // its next frames.
  while (quick.Next(200ms)) {
  }
  // Large events fill the slow client's socket, then its queue.
  const std::string big(256 << 10, 'x');
  // 120 events of 256 KiB make about 30 MiB. The slow client's queue holds 64, so unless the
  // socket buffers take the other 56, about 14 MiB, some are lost.
  constexpr int kEvents = 120;
  for (int i = 0; i < kEvents; i++) {
    b.Broadcast(event("", "e" + std::to_string(i), "/p", big));
    // Reading each event before the next is broadcast keeps the quick client's queue nearly empty,
    // so it must get all of them, in order.
    std::optional<std::string> got = quick.Next(base::ScaledBound(20s));
    ASSERT_TRUE(got) << i;
    ASSERT_THAT(*got, HasSubstr("\"type\":\"e" + std::to_string(i) + "\"")) << i;
  }
  // Only types that begin with "e" count, which leaves out the unread pings.
  int received = 0;
  while (std::optional<std::string> f = slow.Next(2s)) received += f->find("\"type\":\"e") != std::string::npos;
  EXPECT_GT(received, 0);
  EXPECT_LT(received, kEvents);
}

// The seconds are added to a fixed base, so records given the same second share one time and
// differ by id.
activity::Record record(const std::string& id, int64_t second, const std::string& status) {
  activity::Record r;
  r.ID = id;
  r.At = base::FromUnixMillis(1766916000000 + second * 1000);
  r.UpdatedAt = r.At;
  r.Kind = "job";
  r.Status = status;
  r.Summary = "s " + id;
  r.ProjectPath = "/p";
  return r;
}

TEST(ActivityEndpointTest, PagesAndRecords) {
  base::ScopedTempDir dir;
  std::unique_ptr<activity::Store> store = activity::Store::Open(dir.path()).value();
  // 250 records, many sharing one time.
  for (int i = 0; i < 250; i++) {
    char id[32];
    // Six letters and digits plus 20 padded digits make 26 characters, and the zeros make text
    // order the same as number order.
    snprintf(id, sizeof id, "01JREC%020d", i);
    // Seven records share each second: 0 to 6 have second 0, and the last five, 245 to 249, have
    // second 35.
    ASSERT_FALSE(store->Put(record(id, i / 7, i % 3 == 0 ? "failed" : "succeeded")));
  }
  TestServer srv({{"/api/activity", ActivityHandler(store.get())}, {"/api/activity/", ActivityHandler(store.get())}});
  // Gives the ids of one page and its next cursor, empty on the last page. The ids stay raw JSON,
  // so they keep their quotes in the comparisons below.
  auto page = [&](const std::string& query) {
    server::Reply r = srv.Do("GET", "/api/activity" + query);
    EXPECT_EQ(r.status, 200) << query << r.body;
    std::map<std::string, jsonx::RawValue> m;
    EXPECT_FALSE(jsonx::Unmarshal(r.body, &m)) << r.body;
    std::vector<std::map<std::string, jsonx::RawValue>> records;
    EXPECT_FALSE(jsonx::Unmarshal(m["records"].text, &records));
    EXPECT_EQ(m["sources"].text, "[]");
    std::string next;
    if (m["nextCursor"].text != "null") {
      EXPECT_FALSE(jsonx::Unmarshal(m["nextCursor"].text, &next));
    }
    std::vector<std::string> ids;
    for (auto& rec : records) ids.push_back(rec["id"].text);
    return std::make_pair(ids, next);
  };
  // A zero, unreadable or absent limit falls back to 100 records and is not refused.
  for (const char* q : {"?limit=0", "?limit=abc", ""}) EXPECT_EQ(page(q).first.size(), 100u) << q;
  EXPECT_EQ(page("?limit=900").first.size(), 250u);
  // Following the cursor visits every record once, newest first.
  std::vector<std::string> seen;
  std::string cursor;
  int pages = 0;
  // 250 records at 40 a page take seven pages, the last of 10. The second page ends at record 170,
  // inside the group 168 to 174 of one time, so the cursor has to tell equal times apart. The
  // bound of 20 stops a cursor that never runs out.
  do {
    auto [ids, next] = page("?limit=40" + (cursor.empty() ? "" : "&before=" + cursor));
    seen.insert(seen.end(), ids.begin(), ids.end());
    cursor = next;
    pages++;
  } while (!cursor.empty() && pages < 20);
  ASSERT_EQ(seen.size(), 250u);
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 250u);
  EXPECT_EQ(seen.front(), "\"01JREC00000000000000000249\"");
  EXPECT_EQ(seen.back(), "\"01JREC00000000000000000000\"");
  // Every record matches these filters, as the two statuses add up, so the default limit sets the
  // count.
  EXPECT_EQ(page("?status=failed&status=succeeded&projectPath=/p&kind=job").first.size(), 100u);
  EXPECT_TRUE(page("?project_path=/other").first.empty());

  server::Reply bad = srv.Do("GET", "/api/activity?status=done");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body,
            R"({"error":{"code":"INVALID_REQUEST","message":"invalid activity query: unknown status \"done\""}})"
            "\n");
  EXPECT_THAT(srv.Do("GET", "/api/activity?before=zz").body, HasSubstr("invalid activity query: malformed cursor"));
  // A path with repeated slashes is cleaned by the router first.
  server::Reply slashes = srv.Do("GET", "/api/activity///");
  EXPECT_EQ(slashes.status, 301);
  EXPECT_EQ(slashes.headers["location"], "/api/activity/");
  // The path "/api/activity/" leaves an empty id once its slashes are stripped, so it lists like
  // the bare path.
  EXPECT_EQ(page("/").first.size(), 100u);
  EXPECT_EQ(srv.Do("POST", "/api/activity").status, 405);
  server::Reply one = srv.Do("GET", "/api/activity/01JREC00000000000000000007/");
  EXPECT_EQ(one.status, 200);
  EXPECT_THAT(one.body, StartsWith(R"({"id":"01JREC00000000000000000007")"));
  EXPECT_EQ(srv.Do("GET", "/api/activity/nope").body,
            R"({"error":{"code":"NOT_FOUND","message":"activity record not found: nope"}})"
            "\n");
}

}  // namespace
}  // namespace zarnud::api
