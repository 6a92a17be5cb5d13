/*
 * Runs a Recorder over a real Store in a temporary directory and checks two views of the outcome:
 * the records the store lists, and the number of lines in records.ndjson. The recorder looks jobs
 * up in the fixture's jobs_ map, so a test puts a job there before it sends an event naming that
 * job. Comparing the line count with the listed state shows which changes reached the disk and
 * which stayed in memory.
 */
#include "zarnud/internal/activity/recorder.h"

#include <gtest/gtest.h>

#include "base/fileio.h"
#include "base/tempdir_testing.h"

namespace zarnud::activity {
namespace {

// Counts newlines, and so whole records written: Store::Put ends each line with one, while
// Store::Update adds none.
int lines(const std::string& path) {
  std::string t = *base::ReadFile(path);
  return static_cast<int>(std::count(t.begin(), t.end(), '\n'));
}

class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = Store::Open(dir_.path() + "/a");
    ASSERT_TRUE(s.ok());
    store_ = std::move(*s);
    rec_ = std::make_unique<Recorder>(store_.get(), [this](const std::string& id) -> std::optional<jobs::Job> {
      auto it = jobs_.find(id);
      if (it == jobs_.end()) return std::nullopt;
      return it->second;
    });
  }
  std::string file() { return dir_.path() + "/a/records.ndjson"; }
  Page all() { return store_->List(Query{}); }
  events::Envelope jobEvent(const std::string& id, const std::string& type) {
    events::Envelope e;
    e.JobID = id;
    e.Type = type;
    e.Timestamp = base::Time{200, 0, 0};
    return e;
  }
  events::Envelope svc(const std::string& type, const std::string& data) {
    events::Envelope e;
    e.Kind = "service";
    e.ServiceID = "llm";
    e.Type = type;
    e.Data = jsonx::RawValue{data};
    e.Timestamp = base::Time{300, 0, 0};
    return e;
  }

  // Members are destroyed in reverse order, so the recorder goes before the store it points to,
  // and the store closes its files before the directory goes.
  base::ScopedTempDir dir_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<Recorder> rec_;
  std::map<std::string, jobs::Job> jobs_;
};

TEST_F(RecorderTest, JobGetsTwoLinesAndProgressInMemory) {
  jobs::Job j;
  j.ID = "j1";
  j.Type = "analyze";
  j.Status = jobs::kQueued;
  j.ProjectPath = "/p";
  j.Params = jsonx::RawValue{R"({"scope":"all"})"};
  j.CreatedAt = base::Time{100, 0, 0};
  jobs_["j1"] = j;
  ASSERT_FALSE(rec_->Handle(jobEvent("j1", "queued")));
  jobs_["j1"].Status = jobs::kRunning;
  jobs_["j1"].Completed = 3;
  jobs_["j1"].Total = 10;
  ASSERT_FALSE(rec_->Handle(jobEvent("j1", "progress")));
  // The count is still 1 after the progress event, yet the listed record below already shows
  // "running" and 3 done: that state lives in the map alone.
  EXPECT_EQ(lines(file()), 1);
  Record mid = all().Records.at(0);
  EXPECT_EQ(mid.Status, "running");
  EXPECT_EQ(mid.Summary, "analyze all");
  ASSERT_TRUE(mid.Progress);
  EXPECT_EQ(mid.Progress->Done, 3);
  jobs::Job done = jobs_["j1"];
  done.Status = jobs::kCompleted;
  done.CompletedAt = base::Time{250, 0, 0};
  jobs_["j1"] = done;
  ASSERT_FALSE(rec_->Terminal(done));
  ASSERT_FALSE(rec_->Handle(jobEvent("j1", "progress")));  // ended: ignored
  EXPECT_EQ(lines(file()), 2);
  EXPECT_EQ(all().Records.at(0).Status, "succeeded");

  // This job is never put in jobs_ and has had no event, so Terminal alone must produce its
  // record, with a single line (2 becomes 3).
  jobs::Job failed;
  failed.ID = "j2";
  failed.Type = "import";
  failed.Status = jobs::kFailed;
  failed.Error = "bad file";
  failed.CreatedAt = base::Time{90, 0, 0};
  ASSERT_FALSE(rec_->Terminal(failed));
  EXPECT_EQ(lines(file()), 3);
  // Index 1 because the list is newest first: j2 was created at 90, j1 at 100.
  Record f = all().Records.at(1);
  EXPECT_EQ(f.Summary, "import");
  EXPECT_EQ(f.Error->Message, "bad file");
}

TEST_F(RecorderTest, ConsoleEntries) {
  console::Entry warn;
  warn.ID = "e1";
  warn.Timestamp = base::Time{100, 0, 0};
  warn.Level = "warn";
  warn.Text = "careful";
  ASSERT_FALSE(rec_->Console(warn));
  // A job's own entry with a trace is expected as a stored console line only, so the list still
  // holds just the record of the first entry.
  console::Entry job = warn;
  job.ID = "e2";
  job.Source = "job";
  job.TraceID = "j1";
  ASSERT_FALSE(rec_->Console(job));
  ASSERT_EQ(all().Records.size(), 1u);
  EXPECT_EQ(all().Records[0].Kind, "engine");
  EXPECT_EQ(all().Records[0].Status, "warning");
  EXPECT_EQ(store_->ConsoleLines("j1")->size(), 1u);
}

TEST_F(RecorderTest, ServiceSteps) {
  ASSERT_FALSE(rec_->Service(svc("service.setup-step", R"({"name":"venv"})")));
  ASSERT_FALSE(rec_->Service(svc("service.download-progress", R"({"bytesDownloaded":5,"bytesTotal":10})")));
  ASSERT_FALSE(rec_->Service(svc("service.ready", "")));
  ASSERT_EQ(all().Records.size(), 1u);
  Record r = all().Records[0];
  EXPECT_EQ(r.Status, "succeeded");
  EXPECT_EQ(r.Summary, "llm downloading its model");
  // Three events, one record, two lines: the download takes over the setup step's record, and one
  // of the changes is kept in memory only.
  EXPECT_EQ(lines(file()), 2);
  ASSERT_FALSE(rec_->Service(svc("service.error", R"({"reason":"port busy"})")));
  Record e = all().Records[0];
  EXPECT_EQ(e.Summary, "llm error: port busy");
  EXPECT_EQ(e.Error->Reason, "port busy");
  ASSERT_FALSE(rec_->Service(svc("service.state", R"({"state":"up"})")));
  ASSERT_FALSE(rec_->Service(svc("service.state", R"({"state":"down"})")));
  EXPECT_EQ(all().Records.size(), 4u);
  // An event without a service id must add nothing, so the count stays at 4: the finished step,
  // the error and the two state changes.
  events::Envelope noid = svc("service.state", "");
  noid.ServiceID = "";
  ASSERT_FALSE(rec_->Service(noid));
  EXPECT_EQ(all().Records.size(), 4u);
}

}  // namespace
}  // namespace zarnud::activity
