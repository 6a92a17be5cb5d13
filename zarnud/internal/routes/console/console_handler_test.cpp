/*
 * Runs the console endpoints on a test server over a ring filled with 1000 generated entries, and
 * checks whole answers byte for byte where the format matters. Each entry's fields follow from its
 * index, so expected pages and counts can be worked out from numbers alone. The fixture also has a
 * log file, an activity store and a fixed clock, which the tests on clearing, traces and export
 * names use. The CSV rules and the stream's refusal are tested by calling the code directly with a
 * recording writer.
 */
#include "zarnud/internal/routes/console/console_handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/fileio.h"
#include "base/format.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/api/recording_writer_testing.h"

namespace zarnud::api {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// The entries count their times from here, at 10 ms each, so entry 500 lies 5 seconds later.
const base::Time kStart = base::ParseRFC3339("2026-12-28T09:00:00Z").value();
// The fixture's stream beats this often.
constexpr std::chrono::milliseconds kBeat = 200ms;

// Warnings fall on multiples of ten, which are even and so have the source "daemon"; that is why
// no warning comes from "job". The topic "job.progress" falls on 7, 107, 207 and so on, and the
// project changes at 500.
console::Entry entry(int i) {
  console::Entry e;
  e.ID = base::Sprintf("E%04d", i);
  e.Timestamp = base::Add(kStart, std::chrono::milliseconds(10 * i));
  e.Level = i % 10 == 0 ? "warn" : "info";
  e.Topic = i % 100 == 7 ? "job.progress" : "daemon";
  e.Text = base::Sprintf("line %d", i);
  e.Source = i % 2 ? "job" : "daemon";
  e.ProjectPath = i < 500 ? "/p" : "/q";
  return e;
}

struct listedID {
  std::string id;
  // The description is made once and never freed, so it cannot be destroyed at exit while
  // something still uses it.
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("id", &listedID::id)});
    return *d;
  }
};

struct listedPage {
  std::vector<listedID> data;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("data", &listedPage::data)});
    return *d;
  }
};

class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest() {
    // The file writer is set before the entries go in, so they reach the log file that the test on
    // clearing compares later.
    log_.SetFileWriter(logging::NewFileWriter(dir_.path() + "/zarnud-console.log", 1 << 20, 1).value());
    for (int i = 0; i < 1000; i++) {
      console::Entry e = entry(i);
      // The two entries of trace T1 lie at 30 ms and 6 s, leaving room between them for a line
      // that only the store has.
      if (i == 3 || i == 600) e.TraceID = "T1";
      log_.AppendEntry(e);
    }
  }

  // The ids of a listing.
  std::vector<std::string> ids(const std::string& query) {
    server::Reply r = srv_.Do("GET", "/api/console/entries" + query);
    EXPECT_EQ(r.status, 200) << query << ": " << r.body;
    // Decodes just the ids under "data", so cases on paging and filters need not spell out whole
    // entries.
    listedPage page;
    EXPECT_FALSE(jsonx::Unmarshal(r.body, &page)) << r.body;
    std::vector<std::string> out;
    for (const listedID& e : page.data) out.push_back(e.id);
    return out;
  }

  base::ScopedTempDir dir_;
  // Has room for exactly the entries the constructor adds, so none of them is pushed out.
  console::Log log_{1000};
  std::unique_ptr<activity::Store> store_ = activity::Store::Open(dir_.path() + "/activity").value();
  base::Time now_ = base::ParseRFC3339("2026-12-28T10:30:05+01:00").value();
  // Declared last and so destroyed first, before the log, the store and the clock value that its
  // handler uses.
  TestServer srv_{{{"/api/console/", ConsoleHandler(
                                         &log_, store_.get(), [this] { return now_; }, kBeat)}}};
};

// The end is left out: range(998, 1000) is E0998 and E0999.
std::vector<std::string> range(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; i++) out.push_back(base::Sprintf("E%04d", i));
  return out;
}

TEST_F(ConsoleTest, EntriesPageAndFilter) {
  struct Case {
    const char* query;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"?offset=5000", {}},
      {"?limit=0", range(0, 100)},
      {"?limit=abc&offset=x", range(0, 100)},
      {"?offset=-3&limit=2", range(0, 2)},
      {"?offset=998", range(998, 1000)},
      {"?limit=99999999999999999", range(0, 1000)},
      {"?search=JOB.PROGRESS&limit=3", {"E0007", "E0107", "E0207"}},
      {"?search=LINE%2099",
       {"E0099", "E0990", "E0991", "E0992", "E0993", "E0994", "E0995", "E0996", "E0997", "E0998", "E0999"}},
      {"?level=warn&source=daemon&limit=2", {"E0000", "E0010"}},
      {"?level=warn&source=job", {}},
      {"?projectPath=/q&limit=1", {"E0500"}},
  };
  for (const Case& c : cases) EXPECT_THAT(ids(c.query), ElementsAreArray(c.want)) << c.query;

  server::Reply plain = srv_.Do("GET", "/api/console/entries?limit=1");
  std::string one = R"([{"id":"E0000","ts":"2026-12-28T09:00:00Z","level":"warn","topic":"daemon",)"
                    R"("text":"line 0","projectPath":"/p","source":"daemon"}])";
  // The unversioned path carries the list twice, as "data" and as "entries"; the v1 path below
  // carries "data" only.
  EXPECT_EQ(plain.body, R"({"data":)" + one + R"(,"entries":)" + one + R"(,"ok":true})" + "\n");
  EXPECT_EQ(srv_.Do("GET", "/api/v1/console/entries?limit=1").body, R"({"data":)" + one + R"(,"ok":true})" + "\n");
}

TEST_F(ConsoleTest, ATraceMergesTheStoredLinesOnceInTimeOrder) {
  // Has the same id as the ring's entry 3, so the trace must list E0003 once.
  console::Entry stored_copy = entry(3);
  stored_copy.TraceID = "T1";
  console::Entry stored_only = entry(0);
  stored_only.ID = "S1";
  stored_only.TraceID = "T1";
  stored_only.Timestamp = base::Add(kStart, std::chrono::seconds(3));  // between E0003 and E0600
  // Stored ahead of the earlier E0003, so the expected order can come only from sorting by time.
  ASSERT_FALSE(store_->AppendConsoleLine(stored_only));
  ASSERT_FALSE(store_->AppendConsoleLine(stored_copy));
  EXPECT_THAT(ids("?traceId=T1"), ElementsAre("E0003", "S1", "E0600"));
  // S1 was made from entry 0 and so is a warning, which shows that the filters apply to stored
  // lines too. E0003 is "info" and drops out.
  EXPECT_THAT(ids("?traceId=T1&level=warn"), ElementsAre("S1", "E0600"));
  EXPECT_THAT(ids("?traceId=T2"), ElementsAre());

  // Without a store only the ring's entries of the trace are listed.
  TestServer bare({{"/api/console/", ConsoleHandler(&log_, nullptr)}});
  server::Reply r = bare.Do("GET", "/api/console/entries?traceId=T1");
  EXPECT_THAT(r.body, HasSubstr(R"("id":"E0600")"));
  EXPECT_THAT(r.body, ::testing::Not(HasSubstr(R"("id":"S1")")));
}

TEST_F(ConsoleTest, RoutesStatsAndClear) {
  ExpectExchanges(srv_, {
                            {"DELETE", "/api/console/stats", 404,
                             R"({"error":{"code":"NOT_FOUND","message":"unknown console endpoint"}})"},
                            {"GET", "/api/console/entries/", 404,
                             R"({"error":{"code":"NOT_FOUND","message":"unknown console endpoint"}})"},
                            {"PUT", "/api/console/entries", 405,
                             R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use GET or DELETE"}})"},
                        });
  log_.Clear();
  console::Entry e = entry(1);
  e.ProjectTitle = "Film";
  log_.AppendEntry(e);
  log_.AppendEntry(entry(10));
  // The same project now comes without a title, and the counts must keep the "Film" seen before.
  // Entry 10 is also in "/p", which makes three.
  e.ProjectTitle = "";
  log_.AppendEntry(e);
  EXPECT_EQ(srv_.Do("GET", "/api/console/stats").body,
            R"({"total":3,"info":2,"warn":1,"error":0,"byLevel":{"info":2,"warn":1},"byTopic":{"daemon":3},)"
            R"("byProject":{"/p":{"title":"Film","count":3}}})"
            "\n");
  // Read before the DELETE and compared after it, since clearing must empty the ring and leave the
  // file as it was.
  const std::string file_before = *base::ReadFile(dir_.path() + "/zarnud-console.log");
  server::Reply cleared = srv_.Do("DELETE", "/api/console/entries");
  EXPECT_EQ(cleared.status, 204);
  EXPECT_EQ(cleared.body, "");
  EXPECT_EQ(srv_.Do("GET", "/api/console/stats").body,
            R"({"total":0,"info":0,"warn":0,"error":0,"byLevel":{},"byTopic":{},"byProject":{}})"
            "\n");
  EXPECT_EQ(*base::ReadFile(dir_.path() + "/zarnud-console.log"), file_before);
}

TEST_F(ConsoleTest, ExportAsAnAttachment) {
  server::Reply csv = srv_.Do("GET", "/api/v1/console/export?format=csv&projectPath=/q&level=warn");
  EXPECT_EQ(csv.status, 200);
  EXPECT_EQ(csv.headers["content-type"], "text/csv");
  // The fixture's clock reads 10:30:05 at +01:00, which is 09:30:05 in UTC.
  EXPECT_EQ(csv.headers["content-disposition"], "attachment; filename=console-export-20261228-093005.csv");
  EXPECT_THAT(csv.body, StartsWith("ts,level,topic,text,traceId,runId,targetId,projectPath,source\n"
                                   "2026-12-28T09:00:05Z,warn,daemon,line 500,,,,/q,daemon\n"));
  // Entries 500 to 999 hold 50 multiples of ten, and the header row makes 51 lines.
  EXPECT_EQ(std::count(csv.body.begin(), csv.body.end(), '\n'), 51);

  // The whole ring is well past the buffer; every row arrives.
  server::Reply all = srv_.Do("GET", "/api/console/export?format=csv");
  EXPECT_EQ(std::count(all.body.begin(), all.body.end(), '\n'), 1001);
  EXPECT_GT(all.body.size(), 4096u * 10);

  // The upper-case format is not taken as CSV, so this request gets NDJSON.
  server::Reply ndjson = srv_.Do("GET", "/api/console/export?format=CSV&search=line%20999");
  EXPECT_EQ(ndjson.headers["content-type"], "application/x-ndjson");
  EXPECT_EQ(ndjson.headers["content-disposition"], "attachment; filename=console-export-20261228-093005.ndjson");
  EXPECT_EQ(ndjson.body, R"({"id":"E0999","ts":"2026-12-28T09:00:09.99Z","level":"info","topic":"daemon",)"
                         R"("text":"line 999","projectPath":"/q","source":"job"})"
                         "\n");

  log_.Clear();
  // An export with no entries still has its header row.
  EXPECT_EQ(srv_.Do("GET", "/api/console/export?format=csv").body,
            "ts,level,topic,text,traceId,runId,targetId,projectPath,source\n");
}

TEST(ConsoleCSVTest, QuotesWhatItMust) {
  console::Entry e;
  // 23:30 at -02:00 is 01:30 on the next day in UTC, and the fraction of a second is dropped from
  // the row.
  e.Timestamp = base::ParseRFC3339("2026-12-28T23:30:00.75-02:00").value();
  e.Level = "info";
  e.Topic = "a,b";
  e.Text = "say \"hi\"";
  e.TraceID = "cr\rhere";
  e.RunID = "lf\nhere";
  e.TargetID = " lead";
  // Only a field that is exactly these two characters is quoted; the source below begins with them
  // and stays bare.
  e.ProjectPath = "\\.";
  e.Source = "\\.x";
  console::Entry f;
  f.Timestamp = e.Timestamp;
  f.Level = "\tx";
  // The no-break space is two bytes in UTF-8, so this fails if only the first byte is tested for
  // white space.
  f.Topic = "\u00a0nbsp";
  f.Text = "plain";
  f.Source = "";
  RecordingWriter w;
  writeConsoleCSV(w, {e, f});
  EXPECT_EQ(w.body,
            "ts,level,topic,text,traceId,runId,targetId,projectPath,source\n"
            "2026-12-29T01:30:00Z,info,\"a,b\",\"say \"\"hi\"\"\",\"cr\rhere\",\"lf\nhere\",\" lead\",\"\\.\",\\.x\n"
            "2026-12-29T01:30:00Z,\"\tx\",\"\u00a0nbsp\",plain,,,,,\n");
  // 03:04:05 at +05:00 is 22:04:05 on the day before, so the date in the stamp changes as well.
  EXPECT_EQ(exportStamp(base::ParseRFC3339("2026-01-02T03:04:05+05:00").value()), "20260101-220405");
}

TEST_F(ConsoleTest, TheStreamSendsNewEntriesUntilTheClientLeaves) {
  const std::chrono::milliseconds wait = base::ScaledBound(5s);
  // Subscribing and unsubscribing happen on the server's thread, so the count is polled until it
  // fits or time runs out. The last count is returned, so a failure shows the actual number.
  auto waitSubscribers = [&](size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (log_.Subscribers() != n && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    return log_.Subscribers();
  };
  EventStream s;
  // The beats are due from the moment the stream opened, which is after this.
  const auto opened = std::chrono::steady_clock::now();
  ASSERT_TRUE(s.Open(srv_.port(), "/api/console/events"));
  EXPECT_THAT(s.head(), HasSubstr("Content-Type: text/event-stream\r\n"));
  EXPECT_EQ(s.Next(wait), "event: ready\ndata: {}");
  ASSERT_EQ(waitSubscribers(1), 1u);
  // Appended only once the subscriber is there, since the stream sends new entries and none from
  // the past.
  log_.AppendEntry(entry(42));
  int beats = 0;
  std::optional<std::string> frame = s.Next(wait);
  // On a slow machine beats may come before the entry; they are counted here for the check on time
  // below.
  for (; frame == ": heartbeat"; frame = s.Next(wait)) beats++;
  EXPECT_EQ(frame, R"(event: console)"
                   "\n"
                   R"(data: {"id":"E0042","ts":"2026-12-28T09:00:00.42Z","level":"info","topic":"daemon",)"
                   R"("text":"line 42","projectPath":"/p","source":"daemon"})");
  // The n-th beat comes no sooner than n beats after the stream opened,
  // counting those that came before the entry.
  EXPECT_EQ(s.Next(wait), ": heartbeat");
  // One more beat was read after the entry, hence the plus one: with no early beats at least 200
  // ms have passed, with two at least 600 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - opened, (beats + 1) * kBeat);
  s.Close();
  // The count falls to zero only when the stream's loop has ended and given back its subscription.
  EXPECT_EQ(waitSubscribers(0), 0u);

  // This writer cannot flush, so the handler must answer with an error and not begin a stream.
  RecordingWriter w;
  server::Request r;
  r.method = "GET";
  r.path = "/api/console/events";
  ConsoleHandler(&log_, nullptr)(w, r);
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.body, R"({"error":{"code":"STREAMING_ERROR","message":"streaming not supported"}})"
                    "\n");
}

}  // namespace
}  // namespace zarnud::api
