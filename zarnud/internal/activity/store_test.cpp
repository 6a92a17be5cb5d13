/*
 * Exercises the store through its public functions on real files: recovery after a killed writer,
 * paging and query parsing, and console lines, pace and ids. Each test opens a store in its own
 * temporary directory. The first one uses a child process, because only a process that dies
 * without closing its store leaves the state that Open has to repair.
 */
#include "zarnud/internal/activity/store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "base/fileio.h"
#include "base/tempdir_testing.h"

namespace zarnud::activity {
namespace {

// Builds a record whose UpdatedAt equals its At and whose source is an empty JSON object. The
// defaults describe a finished job, which Open leaves alone.
Record rec(std::string id, int64_t at, std::string kind = "job", std::string status = "succeeded",
           std::string project = "/p") {
  Record r;
  r.ID = std::move(id);
  r.At = base::Time{at, 0, 0};
  r.UpdatedAt = r.At;
  r.Kind = std::move(kind);
  r.Status = std::move(status);
  r.Summary = "s";
  r.ProjectPath = std::move(project);
  r.Source = jsonx::RawValue{"{}"};
  return r;
}

TEST(ActivityStoreTest, RunningJobOfAKilledWriterEndsDaemonStopped) {
  base::ScopedTempDir dir;
  std::string folder = dir.path() + "/activity";
  pid_t pid = fork();
  // The child leaves through _exit or the signal, so the copied temporary directory object is
  // never destroyed there and the files remain for the parent. The exit codes 2 to 4 mark failed
  // steps, and each would fail the WIFSIGNALED check.
  if (pid == 0) {
    auto s = Store::Open(folder);
    if (!s.ok()) _exit(2);
    Record r = rec("01JOB", 100, "job", "running");
    r.Refs.JobID = "j1";
    if ((*s)->Put(r)) _exit(3);
    if ((*s)->Put(rec("01SVC", 101, "engine", "running"))) _exit(3);
    // SIGKILL cannot be caught, so neither Close nor a destructor runs, and both records stay
    // "running" on disk.
    raise(SIGKILL);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  struct stat st;
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A torn line at the end, as a crash mid-write leaves it.
  std::ofstream(folder + "/records.ndjson", std::ios::app) << "{\"id\":\"01TORN\",\"at\":";
  // The fixed clock makes the time of the cancellation checkable: UpdatedAt must become 200.
  auto s = Store::Open(folder, [] { return base::Time{200, 0, 0}; });
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ((*s)->Skipped(), 1);
  std::optional<Record> job = (*s)->Get("01JOB");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->Status, "canceled");
  ASSERT_TRUE(job->Error);
  EXPECT_EQ(job->Error->Code, "DAEMON_STOPPED");
  EXPECT_EQ(job->Error->Message, "zarnud stopped before this job ended");
  EXPECT_EQ(job->UpdatedAt.unix_seconds, 200);
  EXPECT_EQ((*s)->Get("01SVC")->Status, "running");  // engine records stay
  std::string text = *base::ReadFile(folder + "/records.ndjson");
  EXPECT_EQ(text.back(), '\n');
  // The fragment must be gone from the file as well as from memory. Open has already appended the
  // canceled version of 01JOB, which needs a line of its own.
  EXPECT_EQ(text.find("01TORN"), std::string::npos);
  ASSERT_FALSE((*s)->Close());
  ASSERT_EQ(stat((folder + "/records.ndjson").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ActivityStoreTest, ListPagesWithCursorsAndFilters) {
  base::ScopedTempDir dir;
  auto s = Store::Open(dir.path() + "/a");
  ASSERT_TRUE(s.ok());
  // All five share time 100, so their order rests on the ids alone: id4 down to id0. The older
  // "other" comes last.
  for (int i = 0; i < 5; i++) ASSERT_FALSE((*s)->Put(rec("id" + std::to_string(i), 100)));
  ASSERT_FALSE((*s)->Put(rec("other", 50, "service", "failed", "/q")));
  Query q;
  q.Limit = 2;
  Page p1 = (*s)->List(q);
  ASSERT_EQ(p1.Records.size(), 2u);
  EXPECT_EQ(p1.Records[0].ID, "id4");
  base::Result<Cursor> c = ParseCursor(p1.NextCursor);
  ASSERT_TRUE(c.ok());
  // The first page held id4 and id3, so the cursor names id3 and the next page has to start at
  // id2.
  q.Before = *c;
  Page p2 = (*s)->List(q);
  EXPECT_EQ(p2.Records[0].ID, "id2");
  // Same cursor with room to spare: id2, id1, id0 and "other" make four, and with nothing cut off
  // there is no next cursor.
  q.Limit = 10;
  Page rest = (*s)->List(q);
  ASSERT_EQ(rest.Records.size(), 4u);
  EXPECT_EQ(rest.Records.back().ID, "other");
  EXPECT_TRUE(rest.NextCursor.empty());
  Query failed;
  failed.Statuses = {"failed"};
  EXPECT_EQ((*s)->List(failed).Records.size(), 1u);

  base::Result<Query> bad = ParseQuery("", {{"status", {"done"}}});
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(base::Is(bad.error(), ErrInvalidQuery()));
  EXPECT_EQ(bad.error().message(), "invalid activity query: unknown status \"done\"");
  EXPECT_EQ(ParseQuery("", {{"before", {""}}}).error().message(), "invalid activity query: malformed cursor");
  // Too large a limit is lowered to 500, while one that is not all digits falls back to 100
  // without an error.
  EXPECT_EQ(ParseQuery("/p", {{"limit", {"9999"}}})->Limit, 500);
  EXPECT_EQ(ParseQuery("/p", {{"limit", {"-1"}}})->Limit, 100);
}

TEST(ActivityStoreTest, ConsoleLinesUnitPaceAndIds) {
  base::ScopedTempDir dir;
  auto s = Store::Open(dir.path() + "/a");
  ASSERT_TRUE(s.ok());
  console::Entry e;
  e.ID = "e1";
  e.Timestamp = base::Time{100, 0, 0};
  e.Level = "info";
  e.Text = "job j1: started";
  e.TraceID = "j1";
  ASSERT_FALSE((*s)->AppendConsoleLine(e));
  e.ID = "e2";
  e.TraceID = "j2";
  ASSERT_FALSE((*s)->AppendConsoleLine(e));
  auto lines = (*s)->ConsoleLines("j1");
  ASSERT_TRUE(lines.ok());
  ASSERT_EQ(lines->size(), 1u);
  EXPECT_EQ((*lines)[0].ID, "e1");

  // Ten seconds for 12 - 2 = 10 units gives 10000 / 10 = 1000 ms per unit over one run.
  Record r = rec("job1", 100);
  r.Source =
      jsonx::RawValue{R"({"type":"extract","params":{"provider":"P","model":"M"},"startedAt":"2026-01-01T00:00:00Z",)"
                      R"("completedAt":"2026-01-01T00:00:10Z","completed":12,"skipped":2})"};
  ASSERT_FALSE((*s)->Put(r));
  Record nomodel = rec("job2", 100);
  nomodel.Source = jsonx::RawValue{R"({"type":"extract","params":{"provider":"P"},"startedAt":"2026-01-01T00:00:00Z",)"
                                   R"("completedAt":"2026-01-01T00:00:10Z","completed":12,"skipped":2})"};
  ASSERT_FALSE((*s)->Put(nomodel));
  auto pace = (*s)->UnitPace("extract", "P", "M");
  ASSERT_TRUE(pace);
  EXPECT_EQ(pace->first, 1000);
  EXPECT_EQ(pace->second, 1);
  // job2 has no model parameter at all, and that must not match a request for the empty model.
  EXPECT_FALSE((*s)->UnitPace("extract", "P", ""));

  // Three ids for one time must rise strictly and share their first 10 characters, the timestamp
  // part; only the rest counts up.
  base::Time t{1798304400, 0, 0};
  std::string a = NewID(t), b = NewID(t), c = NewID(t);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_EQ(a.substr(0, 10), c.substr(0, 10));
  EXPECT_FALSE(Store::Open("").ok());
}

}  // namespace
}  // namespace zarnud::activity
