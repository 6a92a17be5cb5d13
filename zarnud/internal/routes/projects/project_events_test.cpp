/*
 * Tests the event stream and the activity endpoint, mostly over a real test server. The fixture
 * puts two packages on disk and opens the first, so that opening the second, adding a job or
 * touching a file later is a change the stream must notice or rightly ignore. Polls are short
 * where changes are tested and a day apart where pings and shutdown are. The activity test has its
 * own package and runs a table of queries against it.
 */
#include "zarnud/internal/routes/projects/project_events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "custody/url.h"
#include "tolqprotocol/draft/draft_testing.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/api/recording_writer_testing.h"
#include "zarnud/internal/projects/projects_testing.h"
#include "zarnud/internal/routes/projects/projects_handler.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// The letter ends the id and is the title: 'A' gives an id ending in "FAA" with title "A", so a
// frame shows which package comes first.
std::string info(char c) {
  return std::string(R"({"id":"story_01ARZ3NDEKTSV4RRFFQ69G5FA)") + c + R"(","title":")" + c + R"("})";
}

class ProjectEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drafttest::BindTypes();
    projects::testing::MakeFolder(a_, info('A'));
    projects::testing::MakeFolder(b_, info('B'));
    // B exists on disk but is not opened here; the list test opens it later as its first change.
    ASSERT_TRUE(svc_.Open(base::Background(), a_).ok());
  }
  // The "data:" line of a "projects" frame.
  static std::string dataOf(const std::string& frame) {
    size_t at = frame.find("\ndata: ");
    // 7 is the length of "\ndata: ", line break included.
    return at == std::string::npos ? "" : frame.substr(at + 7);
  }
  // The next frame that is no keep-alive comment.
  std::optional<std::string> nextEvent(EventStream& s, std::chrono::milliseconds timeout) {
    // The deadline is set once, so skipped pings use up the wait instead of extending it.
    auto deadline = std::chrono::steady_clock::now() + base::ScaledBound(timeout);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      std::optional<std::string> f = s.Next(left);
      if (!f || *f != ": ping") return f;
    }
  }

  // The order of the members matters: the paths are built from dir_, and svc_ holds pointers to
  // cache_ and recents_, so it is built after them and destroyed before them.
  base::ScopedTempDir dir_;
  std::string a_ = dir_.path() + "/a.tolq", b_ = dir_.path() + "/b.tolq";
  std::string state_ = dir_.path() + "/state.json";
  projects::Cache cache_{std::chrono::seconds(3)};
  projects::Recents recents_{state_};
  projects::Service svc_{&cache_, &recents_};
  jobs::Registry registry_;
};

TEST_F(ProjectEventsTest, SendsTheListWhenItChanges) {
  TestServer srv(
      {{"/api/projects", ProjectsHandler(&svc_, &registry_)},
       {"/api/projects/events", newProjectsEventsHandler(50ms, projectsWatcherFor(&svc_, &registry_), 10s)}});
  EventStream stream;
  ASSERT_TRUE(stream.Open(srv.port(), "/api/projects/events"));
  EXPECT_THAT(stream.head(), HasSubstr("Content-Type: text/event-stream; charset=utf-8"));
  EXPECT_THAT(stream.head(), HasSubstr("Cache-Control: no-cache, no-transform"));
  EXPECT_THAT(stream.head(), HasSubstr("X-Accel-Buffering: no"));
  std::optional<std::string> first = stream.Next(base::ScaledBound(5s));
  ASSERT_TRUE(first);
  EXPECT_THAT(*first, StartsWith("event: projects\ndata: [{\"id\":\"story_01ARZ3NDEKTSV4RRFFQ69G5FAA\""));
  std::string listed = srv.Do("GET", "/api/projects").body;
  // The stream must send the very bytes the list endpoint answers; the body ends in a line break
  // that the frame's data lacks.
  EXPECT_EQ(dataOf(*first) + "\n", listed);

  // Another request opens B: B comes first within a poll or so.
  ASSERT_TRUE(svc_.Open(base::Background(), b_).ok());
  std::optional<std::string> opened = nextEvent(stream, 5s);
  ASSERT_TRUE(opened);
  EXPECT_THAT(dataOf(*opened), StartsWith("[{\"id\":\"story_01ARZ3NDEKTSV4RRFFQ69G5FAB\""));

  // An import admitted: its placeholder row.
  jobs::Job job;
  // The job's ID comes back as the row id "import:01JIMPORT", and its title is taken from Params.
  job.ID = "01JIMPORT";
  job.Type = "import";
  job.Status = jobs::kQueued;
  job.ProjectPath = dir_.path() + "/c.tolq";
  job.Params = jsonx::RawValue{R"({"title":"C"})"};
  registry_.Add(job);
  std::optional<std::string> importing = nextEvent(stream, 5s);
  ASSERT_TRUE(importing);
  EXPECT_THAT(*importing, HasSubstr(R"({"id":"import:01JIMPORT","title":"C")"));

  // A touch changes the signature, but the rows stay the same: nothing is
  // sent.
  std::string before = svc_.Signature();
  // Moves the file's time 5 s ahead without changing its content, so the poll does list again but
  // the fingerprint comes out equal.
  std::filesystem::last_write_time(a_ + "/info.json", std::filesystem::last_write_time(a_ + "/info.json") + 5s);
  EXPECT_NE(svc_.Signature(), before);
  // 400 ms spans about eight polls of 50 ms, enough for a wrong send to show up.
  EXPECT_FALSE(nextEvent(stream, 400ms));

  // A recent list that no longer reads.
  projects::testing::WriteFile(state_, "garbage");
  std::optional<std::string> broken = nextEvent(stream, 5s);
  ASSERT_TRUE(broken);
  EXPECT_THAT(*broken, StartsWith("event: projects-error\ndata: {\"error\":\"read recents: "));
}

TEST_F(ProjectEventsTest, KeepAliveAndShutdown) {
  constexpr auto kPing = 150ms;
  const std::chrono::milliseconds wait = base::ScaledBound(5s);
  // No poll comes within the test, so only the shutdown can end the stream.
  TestServer srv(
      {{"/api/projects/events", newProjectsEventsHandler(24h, projectsWatcherFor(&svc_, &registry_), kPing)}});
  EventStream stream;
  // The pings are due from the moment the stream opened, which is after this.
  const auto opened = std::chrono::steady_clock::now();
  ASSERT_TRUE(stream.Open(srv.port(), "/api/projects/events"));
  // Takes the first list, so that the frames read next are pings.
  ASSERT_TRUE(stream.Next(wait));
  for (int ping = 1; ping <= 2; ping++) {
    EXPECT_EQ(stream.Next(wait), ": ping") << ping;
    // Only a lower bound: the first ping may not come before 150 ms, the second not before 300 ms.
    // A slow machine makes them later and still passes.
    EXPECT_GE(std::chrono::steady_clock::now() - opened, ping * kPing) << ping;
  }
  // The stream ends as the server shuts down: no request is still running
  // at the shutdown's deadline, and the client sees the end.
  base::Error shut = srv.Shutdown();
  EXPECT_FALSE(shut) << shut.message();
  // Pings written before the shutdown may still be unread. The loop stops at the first result that
  // is no ping, and ended() then tells a closed stream from a wait that ran out.
  while (stream.Next(wait) == ": ping") {
  }
  EXPECT_TRUE(stream.ended());
}

TEST_F(ProjectEventsTest, WritersThatCannotFlush) {
  RecordingWriter w;
  server::Request r;
  // Called directly, without a server. The handler has to return after the error; if it entered
  // its loop, the test would hang.
  newProjectsEventsHandler(50ms, projectsWatcherFor(&svc_, &registry_))(w, r);
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.body, R"({"error":{"code":"STREAMING_UNSUPPORTED","message":"streaming not supported"}})"
                    "\n");
}

TEST(StoryActivityTest, Pages) {
  drafttest::TwoScenePackage pkg;
  ASSERT_TRUE(pkg.import().ok());
  base::ScopedTempDir empty;
  TestServer srv({{"/api/projects/tolq-events", StoryActivityHandler()}});
  // The change id is computed by the draft helper, so the expected text follows the package the
  // helper imports.
  std::string first = R"({"ok":true,"activity":[{"seq":1,"changeId":")" + drafttest::Change(1, "import").id +
                      R"(","at":"2026-01-02T03:04:05Z","kind":"import","actor":"ana",)";
  // The folder path goes into a query string, so its slashes and other special characters are
  // escaped.
  const std::string q = custody::QueryEscape(pkg.root());
  // start and end are matched separately, which leaves the middle of the activity row unchecked.
  // Where end is empty, start holds the whole body and just the final line break is added.
  struct Case {
    std::string query;
    long status;
    std::string start;
    std::string end;
  } cases[] = {
      {"?path=" + q, 200, first, R"(,"total":1,"limit":200,"offset":0,"has_more":false})"},
      {"?projectPath=" + q + "&offset=-3&limit=x", 200, first,
       R"(,"total":1,"limit":200,"offset":0,"has_more":false})"},
      {"?path=&project_path=" + q + "&offset=1&limit=5", 200,
       R"({"ok":true,"activity":[],"total":1,"limit":5,"offset":1,"has_more":false})", ""},
      {"?path=" + custody::QueryEscape(empty.path()), 404,
       R"({"error":{"code":"ACTIVITY_SOURCE_MISSING","message":"this path holds no committed v3 story, so it has no activity"}})",
       ""},
      {"", 400,
       R"({"error":{"code":"MISSING_PARAM","message":"path (or projectPath / project_path) query parameter is required"}})",
       ""},
  };
  for (const Case& c : cases) {
    server::Reply r = srv.Do("GET", "/api/projects/tolq-events" + c.query);
    EXPECT_EQ(r.status, c.status) << c.query;
    EXPECT_THAT(r.body, StartsWith(c.start)) << c.query;
    EXPECT_THAT(r.body, ::testing::EndsWith(c.end + "\n")) << c.query;
  }
  // The path is valid, so the 405 comes from the method alone.
  EXPECT_EQ(srv.Do("POST", "/api/projects/tolq-events?path=" + q).status, 405);
  // The same route asked for under /api/v1 answers with the page wrapped in "data".
  EXPECT_THAT(srv.Do("GET", "/api/v1/projects/tolq-events?path=" + q).body,
              StartsWith(R"({"data":{"ok":true,"activity":[)"));
}

}  // namespace
}  // namespace zarnud::api
