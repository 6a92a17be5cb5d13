/*
 * Tests the executor with small runners written in place of real work. A test submits jobs and
 * checks three views of the same run: the events the sink recorded, the job record in the
 * registry, and the executor's active set. Jobs run on detached threads, so tests that start one
 * wait for an event or for the job to leave the active set before they read results or let their
 * objects go.
 */
#include "zarnud/internal/jobs/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/syserror.h"
#include "base/thread.h"
#include "base/timescale_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace zarnud::jobs {
namespace {

// The defaults make an analysis of project "/p", so two jobs built with them fall under the
// one-analysis rule unless type or path is changed.
Job queued(std::string id, std::string type = "analyze", std::string path = "/p") {
  Job j;
  j.ID = std::move(id);
  j.Type = std::move(type);
  j.Status = kQueued;
  j.ProjectPath = std::move(path);
  j.CreatedAt = base::Time{100, 0, 0};
  return j;
}

// Records the sink's events and lets a test wait for one.
class Events {
 public:
  void add(const events::Envelope& e) {
    std::lock_guard<std::mutex> lock(mu_);
    // An event is kept as its type, followed by a space and its JSON data when it has some, so a
    // test can match both as one string.
    seen_.push_back(e.Type + (e.Data.empty() ? "" : " " + e.Data.text));
    cv_.notify_all();
  }
  bool waitFor(const std::string& entry) {
    std::unique_lock<std::mutex> lock(mu_);
    // Searches everything recorded so far, so an event that arrived before the call is found at
    // once.
    return cv_.wait_for(lock, base::ScaledBound(std::chrono::seconds(10)),
                        [&] { return std::find(seen_.begin(), seen_.end(), entry) != seen_.end(); });
  }
  std::vector<std::string> all() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> seen_;
};

class ExecutorTest : public ::testing::Test {
 protected:
  ExecutorTest() : exec_(&reg_, &bus_) {
    exec_.SetJobEventSink([this](const events::Envelope& e) { events_.add(e); });
  }
  // Waits until the job's thread has left the active set.
  void waitGone(const std::string& id) {
    // Needed even after the final event was seen: a runner sends that event while its job is still
    // in the active set, and the entry goes after the runner returns.
    for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(10));
         exec_.IsActive(id) && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(exec_.IsActive(id));
  }
  Registry reg_;
  events::Broadcaster bus_;
  Executor exec_;
  // Destroyed before exec_, and the sink writes to it from job threads. A test that starts a job
  // must therefore see it gone before it ends.
  Events events_;
};

TEST_F(ExecutorTest, EventsInOrderAndProgressRecorded) {
  // Registered before the submission so that the listener also receives "queued".
  auto listener = bus_.AddClient();
  exec_.SetRunner([this](const base::Context&, const Job& job) {
    exec_.MarkRunning(job);
    exec_.PublishProgress(job, {{"completed", jsonx::RawValue{"5"}},
                                {"total", jsonx::RawValue{"10"}},
                                {"current", jsonx::RawValue{"\"scene_1\""}}});
    // Completed falls from 5 to 3 here, and the record follows it down. The outcome raises the
    // skip count to 1, which the executor adds to the event.
    exec_.PublishProgress(job, {{"completed", jsonx::RawValue{"3"}}, {"outcome", jsonx::RawValue{"\"skipped\""}}});
    // Another outcome leaves the skip count at 1 but still puts it in the event. The total is a
    // string, so it is passed on in the event while the record keeps 10.
    exec_.PublishProgress(job, {{"outcome", jsonx::RawValue{"\"analyzed\""}}, {"total", jsonx::RawValue{"\"x\""}}});
    exec_.LogLine(job, "info", "hello");
    exec_.CompleteJob(job, kCompleted, jsonx::RawValue{"{\"ok\":true}"}, 0, "");
  });
  ASSERT_FALSE(exec_.Submit(queued("j1")));
  ASSERT_TRUE(events_.waitFor("completed"));
  waitGone("j1");
  EXPECT_EQ(events_.all(), (std::vector<std::string>{
                               "queued", "started", "progress {\"completed\":5,\"current\":\"scene_1\",\"total\":10}",
                               "progress {\"completed\":3,\"outcome\":\"skipped\",\"skipped\":1}",
                               "progress {\"outcome\":\"analyzed\",\"skipped\":1,\"total\":\"x\"}",
                               "log {\"level\":\"info\",\"text\":\"hello\"}", "completed"}));
  std::optional<Job> j = reg_.Get("j1");
  ASSERT_TRUE(j);
  EXPECT_EQ(j->Status, kCompleted);
  EXPECT_EQ(j->Completed, 3);
  EXPECT_EQ(j->Total, 10);
  EXPECT_EQ(j->Skipped, 1);
  EXPECT_EQ(j->Current, "scene_1");
  EXPECT_EQ(j->ExitCode, 0);
  EXPECT_EQ(j->Result.text, "{\"ok\":true}");
  // The log line never reaches the broadcaster.
  std::vector<std::string> broadcast;
  while (auto e = listener->TryPop()) broadcast.push_back(e->Type);
  EXPECT_EQ(broadcast,
            (std::vector<std::string>{"queued", "started", "progress", "progress", "progress", "completed"}));
}

TEST_F(ExecutorTest, NoRunnerFailsTheJob) {
  base::Error err = exec_.Submit(queued("j1"));
  EXPECT_EQ(err.message(), "no job runner configured");
  // With no runner everything happens inside Submit, on this thread, so the events can be read
  // without waiting.
  EXPECT_EQ(events_.all(), (std::vector<std::string>{"queued", "failed {\"error\":\"no job runner configured\"}"}));
  EXPECT_EQ(reg_.Get("j1")->Status, kFailed);
  EXPECT_EQ(reg_.Get("j1")->ExitCode, 1);
  // The null runner is reported through the job record alone; SubmitFunc itself returns no error.
  EXPECT_FALSE(exec_.SubmitFunc(queued("j2", "import"), nullptr));
  EXPECT_EQ(reg_.Get("j2")->Error, "no runner provided");
  // An "import" job is not one of the analysis types, so its failure gets no feature.
  EXPECT_EQ(reg_.Get("j2")->Feature, "");
}

// A job whose thread cannot start is failed with the start's error, by
// either way in, and leaves nothing behind: not active, not blocking the
// next analysis, the terminal hook told.
TEST_F(ExecutorTest, AJobWhoseThreadCannotStartFails) {
  struct Case {
    const char* name;
    bool func;
  };
  for (const Case& c : {Case{"Submit", false}, Case{"SubmitFunc", true}}) {
    SCOPED_TRACE(c.name);
    // A fresh registry and executor for each case, so that "r1" and "r2" can be used again.
    Registry reg;
    Executor exec(&reg, &bus_);
    std::atomic<int> ran{0};
    std::vector<std::string> terminal;
    // Needs no lock: the hook runs on this thread when r1 fails to start, and r2's runner returns
    // without ending its job, so the hook is not called for it.
    exec.SetOnJobTerminal([&](const Job& j) { terminal.push_back(j.ID + " " + j.Status); });
    Runner runner = [&](const base::Context&, const Job&) { ran++; };
    exec.SetRunner(runner);
    base::Error err;
    {
      base::ScopedThreadStartRefusal refuse;
      err = c.func ? exec.SubmitFunc(queued("r1"), runner) : exec.Submit(queued("r1"));
      EXPECT_EQ(refuse.refused(), 1);
    }
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message().rfind("run job r1: start thread: ", 0), 0u) << err.message();
    // The start error is wrapped, not flattened to text, so the system error code can still be
    // read from it.
    EXPECT_EQ(base::SysErrorCode(err), EAGAIN);
    EXPECT_EQ(reg.Get("r1")->Status, kFailed);
    EXPECT_EQ(reg.Get("r1")->Error, err.message());
    EXPECT_EQ(terminal, (std::vector<std::string>{"r1 failed"}));
    EXPECT_FALSE(exec.IsActive("r1"));
    // A zero timeout does not wait; it passes only if the failed start already took r1 out of the
    // active set.
    EXPECT_TRUE(exec.WaitIdle(std::chrono::nanoseconds(0)));
    // r2 has the same type and project as r1, so it is accepted only because r1 is recorded as
    // failed.
    EXPECT_FALSE(exec.Submit(queued("r2")));
    EXPECT_TRUE(exec.WaitIdle(base::ScaledBound(std::chrono::seconds(10))));
    // One run in total, that of r2: the runner was not called for r1.
    EXPECT_EQ(ran.load(), 1);
  }
}

TEST_F(ExecutorTest, AnalysisRunningRefusal) {
  Job first = queued("a1");
  first.Status = kRunning;
  first.Params = jsonx::RawValue{"{\"scope\":\"all-scenes\"}"};
  first.Total = 10;
  first.Completed = 2;
  // Put straight into the registry, with no thread behind it: the rule looks at stored records,
  // not at the active set.
  reg_.Add(first);
  base::Error err = exec_.Submit(queued("a2"));
  ASSERT_TRUE(AsAnalysisRunning(err));
  EXPECT_EQ(AsAnalysisRunning(err)->Running.ID, "a1");
  // The job's Scope is unset, so "all-scenes" comes from its Params, and "2 of 10 done" from
  // Completed and Total.
  EXPECT_EQ(err.message(),
            "analysis job a1 (all-scenes) is already running, 2 of 10 done for this project; wait for it to finish or "
            "cancel it");
  EXPECT_TRUE(events_.all().empty());
}

TEST_F(ExecutorTest, CancelledFailureEndsCanceled) {
  std::mutex mu;
  std::condition_variable cv;
  bool running = false;
  exec_.SetRunner([&](const base::Context& ctx, const Job& job) {
    exec_.MarkRunning(job);
    {
      std::lock_guard<std::mutex> lock(mu);
      running = true;
    }
    cv.notify_all();
    // Blocks until the job is cancelled, so the failure reported next is certain to find the
    // context done.
    ctx.Wait();
    exec_.FailJob(job, {}, "query cancelled", "", std::nullopt, "");
  });
  ASSERT_FALSE(exec_.Submit(queued("j1")));
  {
    std::unique_lock<std::mutex> lock(mu);
    // Waits until the runner has marked the job running, so the cancel arrives in the middle of
    // the job.
    ASSERT_TRUE(cv.wait_for(lock, base::ScaledBound(std::chrono::seconds(10)), [&] { return running; }));
  }
  exec_.CancelAll();
  ASSERT_TRUE(events_.waitFor("canceled {\"error\":\"query cancelled\"}"));
  // The runner uses mu, cv and running by reference, so its thread must be finished with them
  // before this test returns.
  waitGone("j1");
  Job j = *reg_.Get("j1");
  EXPECT_EQ(j.Status, kCanceled);
  EXPECT_EQ(j.Feature, "");
  // Feature and cause belong to failures, so a cancelled analysis has neither, not even the
  // default "unexpected".
  EXPECT_EQ(j.Cause, "");
  EXPECT_FALSE(j.NotReady);
  EXPECT_EQ(exec_.Cancel("never").message(), "job \"never\" is not running");
}

TEST_F(ExecutorTest, FailureFeatureCauseAndCode) {
  exec_.SetRunner([this](const base::Context&, const Job& job) {
    if (job.ID == "a") exec_.FailJob(job, {}, "boom", "", std::nullopt, "");
    if (job.ID == "b") exec_.FailJob(job, {}, "refused", "", std::nullopt, "IMPORT_REFUSED");
    if (job.ID == "c") exec_.FailJob(job, {}, "not ready", "not_ready", NotReady{"x", {}, 0, 0}, "");
  });
  // "/a" here and "/c" below keep the two analyses in different projects; in the same one, the
  // second could be refused while the first is active.
  ASSERT_FALSE(exec_.Submit(queued("a", "analyze", "/a")));
  ASSERT_FALSE(exec_.SubmitFunc(queued("b", "import"), [this](const base::Context&, const Job& job) {
    exec_.FailJob(job, {}, "refused", "", std::nullopt, "IMPORT_REFUSED");
  }));
  ASSERT_FALSE(exec_.Submit(queued("c", "extract", "/c")));
  for (const char* id : {"a", "b", "c"}) waitGone(id);
  EXPECT_EQ(reg_.Get("a")->Feature, "analyse");
  EXPECT_EQ(reg_.Get("a")->Cause, "unexpected");
  EXPECT_EQ(reg_.Get("b")->Feature, "");
  EXPECT_EQ(reg_.Get("b")->FailureCode, "IMPORT_REFUSED");
  // A failure code takes the given cause as it is, so it stays empty; job "a" has no code and gets
  // "unexpected".
  EXPECT_EQ(reg_.Get("b")->Cause, "");
  EXPECT_EQ(reg_.Get("c")->Cause, "not_ready");
  EXPECT_EQ(reg_.Get("c")->NotReady->Message, "x");
}

}  // namespace
}  // namespace zarnud::jobs
