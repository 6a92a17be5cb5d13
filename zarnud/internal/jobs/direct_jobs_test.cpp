/*
 * Tests the direct job runner against a fake tool whose output, exit code and timing are set
 * through environment variables. Each test sets those variables, submits a job to a real executor,
 * and compares the job record in the registry, and in some tests the events collected by the sink,
 * with what the fake printed. The runner works on the job's own thread, so a job's outcome is read
 * after the executor has gone idle.
 */
#include "zarnud/internal/jobs/direct_jobs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "base/fileio.h"
#include "base/process_testing.h"
#include "base/tempdir_testing.h"
#include "base/thread.h"
#include "zarnud/internal/childenv/childenv_testing.h"

namespace zarnud::cmd {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class DirectJobTest : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, and runner_ takes its path from tool(),
  // which places a link in dir_. dir_ therefore has to stay declared above runner_.
  DirectJobTest() : exec_(&registry_, &bus_), runner_(tool()) {}
  std::string tool() {
    std::string t = dir_.path() + "/zarnu-tools";
    symlink(FAKE_TOOLS_BINARY, t.c_str());
    return t;
  }
  void SetUp() override {
    // The sink is called from more than one thread: "queued" comes from the thread that submits,
    // "started" from the job's own. Hence the lock here and in events().
    exec_.SetJobEventSink([this](const events::Envelope& e) {
      std::lock_guard<std::mutex> lock(mu_);
      events_.push_back(e.Type + (e.Data.empty() ? "" : " " + e.Data.text));
    });
    exec_.SetRunner([this](const base::Context& ctx, const jobs::Job& job) {
      // window_ is read when the job runs, so a test can change it at any point before it submits.
      RunDirectToolJobWithin(ctx, exec_, runner_, job, window_);
    });
  }
  // Submits the job and waits until its runner is done.
  jobs::Job run(const std::string& type, const std::string& params, const std::string& scope = "") {
    jobs::Job j;
    j.ID = "job" + std::to_string(++n_);
    j.Type = type;
    j.Status = jobs::kQueued;
    j.ProjectPath = dir_.path();
    j.Params = jsonx::RawValue{params};
    j.Scope = scope;
    base::Error err = exec_.Submit(j);
    EXPECT_FALSE(err) << err.message();
    // The job is in the active set before Submit returns, so this wait cannot report idle before
    // the job has run.
    EXPECT_TRUE(exec_.WaitIdle(kPatience));
    return *registry_.Get(j.ID);
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  // How long a test waits for something that happens in moments: only a
  // fault takes it that long, however loaded the machine.
  static constexpr std::chrono::seconds kPatience{120};

  childenv::InstalledStore store_;
  childenv::ScopedEnv env_;
  base::ScopedTempDir dir_;
  jobs::Registry registry_;
  events::Broadcaster bus_;
  jobs::Executor exec_;
  query::Runner runner_;
  std::chrono::nanoseconds window_ = std::chrono::seconds(30);
  std::mutex mu_;
  std::vector<std::string> events_;
  int n_ = 0;
};

TEST_F(DirectJobTest, AnalysisLinesBecomeProgressAndFailuresFailTheJob) {
  env_.Set("FAKE_STDOUT", "{\"analyzed\":8}");
  env_.Set("FAKE_STDERR",
           "{\"level\":\"info\",\"msg\":\"<- openai call end (1s)\"}\n"
           "{\"type\":\"plan\",\"entity_type\":\"scene\",\"to_run\":10}\n"
           "{\"type\":\"progress\",\"status\":\"analyzing\",\"entity_type\":\"scene\",\"entity_id\":\"s1\"}\n"
           "{\"type\":\"progress\",\"status\":\"failed\",\"entity_type\":\"scene\",\"entity_id\":\"s1\",\"failure_"
           "class\":\"timeout\"}\n"
           "{\"type\":\"progress\",\"status\":\"failed\",\"entity_type\":\"scene\",\"entity_id\":\"s2\",\"error\":"
           "\"model said no\",\"failure_class\":\"auth\"}\n"
           "noise that is no JSON");
  jobs::Job j = run("analyze", R"({"scope":"all-scenes"})", "all-scenes");
  EXPECT_EQ(j.Status, jobs::kFailed);
  // The 10 is the plan line's to_run and the 2 counts the failed lines. The line for s1 has no
  // error text, so the message quotes the one for s2 even though s1 failed first.
  EXPECT_EQ(j.Error, "2 of 10 scenes were not analysed. First: model said no");
  EXPECT_EQ(j.Cause, "unavailable");  // the first failure's class decides
  EXPECT_EQ(j.Result.text, "{\"analyzed\":8}");
  EXPECT_EQ(j.Total, 10);
  EXPECT_EQ(j.Completed, 2);
  std::vector<std::string> ev = events();
  ASSERT_GE(ev.size(), 6u);
  EXPECT_EQ(ev[0], "queued");
  EXPECT_EQ(ev[1], "started");
  EXPECT_EQ(ev[2], "log {\"level\":\"info\",\"text\":\"<- openai call end (1s)\"}");
  // A progress record is a std::map, so its keys are written in alphabetical order; the substring
  // relies on reason coming directly before scope.
  EXPECT_THAT(ev[3], HasSubstr("\"reason\":\"analysing 10 scenes\",\"scope\":\"all-scenes\""));
}

TEST_F(DirectJobTest, RefusalGivesNotReady) {
  env_.Set("FAKE_STDERR",
           "{\"type\":\"refusal\",\"code\":\"not_ready\",\"message\":\"Analyse the scenes first\",\"scenes\":[],"
           "\"characters_missing\":3,\"locations_missing\":0}");
  env_.Set("FAKE_EXIT", "1");
  jobs::Job j = run("analyze", R"({"scope":"all-characters"})");
  EXPECT_EQ(j.Status, jobs::kFailed);
  EXPECT_EQ(j.Cause, "not_ready");
  EXPECT_EQ(j.Error, "Analyse the scenes first");
  // The executor keeps these details for a failed analyze job. The ASSERT ends the test here
  // rather than let the next line dereference an empty optional.
  ASSERT_TRUE(j.NotReady);
  EXPECT_EQ(j.NotReady->CharactersMissing, 3);
}

TEST_F(DirectJobTest, ExtractionSummaryIsTheResult) {
  env_.Set(
      "FAKE_STDERR",
      "{\"msg\":\"entity extraction plan\",\"total\":3,\"to_extract\":2}\n"
      "{\"msg\":\"entity extraction scene started\",\"index\":1,\"total\":3}\n"
      "{\"msg\":\"entity extraction progress\",\"scene_id\":\"s1\",\"index\":1,\"total\":3,\"outcome\":\"skipped\"}\n"
      "{\"msg\":\"entity extraction complete\",\"total\":3,\"characters_minted\":2,\"objects_proposed\":0}");
  jobs::Job j = run("extract", "{}");
  EXPECT_EQ(j.Status, jobs::kCompleted);
  // The summary line loses its msg key and gains package_changed, and the keys come out in
  // alphabetical order.
  EXPECT_EQ(j.Result.text, "{\"characters_minted\":2,\"objects_proposed\":0,\"package_changed\":true,\"total\":3}");
  EXPECT_EQ(j.ToDo, 2);
  EXPECT_EQ(j.Skipped, 1);

  env_.Set(
      "FAKE_STDERR",
      "{\"msg\":\"entity extraction "
      "complete\",\"total\":10,\"failed\":[{\"scene_id\":\"s4\",\"class\":\"provider_auth\",\"reason\":\"401\"}]}");
  env_.Set("FAKE_EXIT", "1");
  jobs::Job failed = run("extract", "{}");
  EXPECT_EQ(failed.Status, jobs::kFailed);
  // Built from the summary's total and its failed list: one entry out of 10, followed by that
  // entry's scene and reason.
  EXPECT_EQ(failed.Error, "1 of 10 scenes failed: s4: 401");
  EXPECT_EQ(failed.Cause, "failing");
  EXPECT_THAT(failed.Result.text, HasSubstr("\"failed\":[{\"scene_id\":\"s4\""));
}

TEST_F(DirectJobTest, IngestAndArgumentErrors) {
  std::string record = dir_.path() + "/record";
  env_.Set("FAKE_RECORD", record);
  env_.Set("FAKE_STDOUT", "not json");
  jobs::Job ok = run("ingest", "");
  EXPECT_EQ(ok.Status, jobs::kCompleted);
  // Output that does not parse as JSON is stored as a JSON string, so the quotes belong to the
  // expected text.
  EXPECT_EQ(ok.Result.text, "\"not json\"");
  // rfind from position 0 can match only at the very start, which makes this a prefix test: the
  // arguments are compared, and whatever follows the --env-- line is not.
  EXPECT_EQ(base::ReadFile(record)->rfind("graph\ningest\n" + dir_.path() + "\n--env--\n", 0), 0u);
  // With the record removed, the access checks below show that neither of the next two jobs
  // started a child.
  unlink(record.c_str());
  // ValidScope accepts "ingest", so the refusal has to come from the direct runner itself, before
  // it starts the tool.
  jobs::Job bad = run("analyze", R"({"scope":"ingest"})");
  EXPECT_EQ(bad.Status, jobs::kFailed);
  EXPECT_EQ(bad.Error, "analysis scope \"ingest\" is not supported by direct jobs");
  EXPECT_EQ(bad.Cause, "unexpected");
  EXPECT_NE(access(record.c_str(), F_OK), 0);  // no child started
  // The job's own thread starts, the no-progress watch cannot: no child
  // runs unwatched.
  jobs::Job unwatched;
  {
    base::ScopedThreadStartRefusal refuse(1);
    unwatched = run("ingest", "");
  }
  EXPECT_EQ(unwatched.Status, jobs::kFailed);
  EXPECT_THAT(unwatched.Error, StartsWith("watch the job's progress: start thread: "));
  EXPECT_NE(access(record.c_str(), F_OK), 0);
}

// Six lines half a second apart outlast a two-second window only because
// each error-stream line re-arms it; the margins (the child's start, each
// gap) are seconds, so a loaded machine does not decide the outcome.
TEST_F(DirectJobTest, OnlyErrorStreamLinesReArmTheWindow) {
  window_ = std::chrono::seconds(2);
  env_.Set("FAKE_STDERR", "a\nb\nc\nd\ne\nf");
  env_.Set("FAKE_GAP_MS", "500");
  EXPECT_EQ(run("ingest", "").Status, jobs::kCompleted);
  env_.Unset("FAKE_STDERR");
  // The same six lines now go to standard output, with the gap setting still in place. They do not
  // re-arm the window, so the job is stopped after two seconds.
  env_.Set("FAKE_STDOUT_LINES", "a\nb\nc\nd\ne\nf");
  jobs::Job j = run("ingest", "");
  EXPECT_EQ(j.Status, jobs::kFailed);
  EXPECT_EQ(j.Error, "query stopped: no progress for 2s");
  EXPECT_EQ(j.Cause, "");  // ingest jobs carry no analysis cause
}

TEST_F(DirectJobTest, CancelEndsCanceledWithTheTailAndKillsTheGroup) {
  std::string pid_file = dir_.path() + "/grandchild";
  env_.Set("FAKE_GRANDCHILD_PID", pid_file);
  env_.Set("FAKE_STDERR", "{\"type\":\"plan\",\"entity_type\":\"scene\",\"to_run\":1}");
  env_.Set("FAKE_STALL_MS", "60000");
  // run() would block until the job is over, and this test has to cancel it midway, so the job is
  // built and submitted by hand.
  jobs::Job j;
  j.ID = "c1";
  j.Type = "analyze";
  j.Status = jobs::kQueued;
  j.ProjectPath = dir_.path();
  j.Params = jsonx::RawValue{R"({"scope":"all-scenes"})"};
  ASSERT_FALSE(exec_.Submit(j));
  // The plan line has reached the job: the child runs and has written.
  for (auto until = std::chrono::steady_clock::now() + kPatience;
       !registry_.Get("c1")->Total && std::chrono::steady_clock::now() < until;) {
    usleep(10000);
  }
  ASSERT_TRUE(registry_.Get("c1")->Total);
  exec_.CancelAll();
  ASSERT_TRUE(exec_.WaitIdle(kPatience));
  jobs::Job done = *registry_.Get("c1");
  EXPECT_EQ(done.Status, jobs::kCanceled);
  EXPECT_EQ(done.Error, "query cancelled; last stderr:\n{\"type\":\"plan\",\"entity_type\":\"scene\",\"to_run\":1}");
  // Read once the executor is idle: by then the process started by the fake must be gone too, not
  // just the fake itself.
  pid_t grandchild = std::stoi(*base::ReadFile(pid_file));
  EXPECT_TRUE(base::ProcessGone(grandchild));
}

}  // namespace
}  // namespace zarnud::cmd
