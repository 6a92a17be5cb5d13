/*
 * Carries a job from submission to its final record and event. Submission stores the job,
 * announces it as queued and starts a detached thread; on that thread the runner calls back into
 * the executor, which updates the registry before it announces a change. Every ending passes
 * through end, which settles status, failure fields and hooks. mu_ guards the map of active jobs,
 * whose entry must exist from before the thread starts until the runner has returned, because
 * cancelling, idle waiting and the choice between failed and canceled depend on it.
 */
#include "zarnud/internal/jobs/executor.h"

#include <thread>

#include "base/format.h"
#include "base/thread.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace zarnud::jobs {

namespace {

// Unmarshal returns an error that tests true on failure, so empty text and anything that does not
// decode as an integer, such as "x" in quotes, give nullopt.
std::optional<int64_t> wholeNumber(const jsonx::RawValue& v) {
  int64_t n = 0;
  if (v.text.empty() || jsonx::Unmarshal(v.text, &n)) return std::nullopt;
  return n;
}

std::optional<std::string> text(const jsonx::RawValue& v) {
  std::string s;
  // The first-character test admits JSON strings alone, so a null or a number gives nullopt
  // whatever the decoder would make of it.
  if (v.text.empty() || v.text[0] != '"' || jsonx::Unmarshal(v.text, &s)) return std::nullopt;
  return s;
}

jsonx::RawValue object(const std::map<std::string, std::string>& m) {
  base::Result<std::string> s = jsonx::Marshal(m);
  return jsonx::RawValue{s.ok() ? *s : ""};
}

// Falls back to the scope inside Params when the job has none of its own; if that cannot be read
// either, the parentheses stay empty. With a total of 10 and 2 completed the state reads "running,
// 2 of 10 done"; without a total it is the bare status.
std::string analysisRunningText(const Job& j) {
  std::string scope = j.Scope;
  if (scope.empty() && !j.Params.empty()) {
    std::map<std::string, jsonx::RawValue> params;
    if (!jsonx::Unmarshal(j.Params.text, &params)) {
      if (auto it = params.find("scope"); it != params.end()) scope = text(it->second).value_or("");
    }
  }
  std::string state = j.Status;
  if (j.Total) state = base::Sprintf("%s, %d of %d done", j.Status, j.Completed.value_or(0), *j.Total);
  return base::Sprintf("analysis job %s (%s) is already %s for this project; wait for it to finish or cancel it", j.ID,
                       scope, state);
}

}  // namespace

const AnalysisRunning* AsAnalysisRunning(const base::Error& err) { return base::As<AnalysisRunning>(err); }

// Both pointers are borrowed and must outlive the executor and its job threads. The registry is
// required; the broadcaster may be null, which send checks for.
Executor::Executor(Registry* registry, events::Broadcaster* broadcaster, base::Clock clock)
    : registry_(registry), broadcaster_(broadcaster), clock_(std::move(clock)) {}

events::Envelope Executor::event(const Job& job, const std::string& type, const base::Time& at) const {
  events::Envelope e;
  e.JobID = job.ID;
  e.ProjectPath = job.ProjectPath;
  e.Type = type;
  e.Timestamp = at;
  return e;
}

void Executor::send(const events::Envelope& e) {
  if (sink_) sink_(e);
  if (broadcaster_ != nullptr) broadcaster_->Broadcast(e);
}

base::Error Executor::Submit(Job job) {
  // Check and insertion are one registry call, so the decision is not split over two steps here. A
  // refusal returns before any event is sent.
  if (std::optional<Job> running = registry_->AddUnlessAnalysing(job)) {
    std::string message = analysisRunningText(*running);
    return base::Error::WithPayload(message, AnalysisRunning{*running});
  }
  send(event(job, "queued", base::Now(clock_)));
  if (runner_) return start(job, runner_);
  end(job, kFailed, {}, 1, "no job runner configured", "", std::nullopt, "");
  return base::Error::New("no job runner configured");
}

base::Error Executor::SubmitFunc(Job job, Runner runner) {
  // Plain Add: jobs submitted this way are not held to the one-analysis rule. A missing runner
  // shows in the job's record, not in the returned error.
  registry_->Add(job);
  send(event(job, "queued", base::Now(clock_)));
  if (runner) {
    return start(job, std::move(runner));
  } else {
    end(job, kFailed, {}, 1, "no runner provided", "", std::nullopt, "");
  }
  return {};
}

base::Error Executor::start(const Job& job, Runner runner) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Entered before the thread exists. Otherwise a fast runner could finish and erase nothing,
    // leaving an entry that would keep WaitIdle waiting.
    active_[job.ID] = Active{ctx, cancel};
  }
  base::Result<std::thread> t = base::StartThread([this, job, runner = std::move(runner), ctx = ctx, cancel = cancel] {
    // The runner must end its job before it returns: once the entry is erased below, end can no
    // longer see that the job was cancelled.
    runner(ctx, job);
    {
      std::lock_guard<std::mutex> lock(mu_);
      active_.erase(job.ID);
      // Notified under the lock, so a waiter cannot leave WaitIdle until this thread lets go of
      // mu_. After that the thread uses just its own copy of cancel.
      idle_.notify_all();
    }
    cancel();
  });
  if (t.ok()) {
    t->detach();
    return {};
  }
  // The job never ran: it leaves the active set before it is failed, so it
  // reads as failed rather than cancelled.
  {
    std::lock_guard<std::mutex> lock(mu_);
    active_.erase(job.ID);
    idle_.notify_all();
  }
  base::Error err = base::Errorf("run job %s: %w", job.ID, t.error());
  end(job, kFailed, {}, 1, err.message(), "", std::nullopt, "");
  cancel();
  return err;
}

void Executor::MarkRunning(const Job& job) {
  base::Time now = base::Now(clock_);
  registry_->Update(job.ID, [&](Job& j) {
    j.Status = kRunning;
    j.StartedAt = now;
  });
  send(event(job, "started", now));
}

// Takes the record by value because the running skip count is added to it before it is sent.
// Values of the wrong type leave the job record alone but still travel in the event: a total of
// "x" is announced while the stored total stays 10.
void Executor::PublishProgress(const Job& job, Progress progress) {
  base::Time now = base::Now(clock_);
  registry_->Update(job.ID, [&](Job& j) {
    if (auto it = progress.find("completed"); it != progress.end()) {
      if (std::optional<int64_t> n = wholeNumber(it->second)) {
        // Only a rise counts as progress. Going from 5 to 3 stores 3 but leaves ProgressedAt where
        // it was.
        if (*n > j.Completed.value_or(0)) j.ProgressedAt = now;
        j.Completed = *n;
      }
    }
    if (auto it = progress.find("total"); it != progress.end()) {
      if (std::optional<int64_t> n = wholeNumber(it->second)) j.Total = *n;
    }
    if (auto it = progress.find("current"); it != progress.end()) {
      if (std::optional<std::string> s = text(it->second)) j.Current = *s;
    }
    if (auto it = progress.find("toDo"); it != progress.end()) {
      if (std::optional<int64_t> n = wholeNumber(it->second)) j.ToDo = *n;
    }
    if (auto it = progress.find("outcome"); it != progress.end()) {
      if (std::optional<std::string> s = text(it->second)) {
        // Any outcome sets the count, so a first "analyzed" makes it 0 rather than leaving it
        // unset.
        j.Skipped = j.Skipped.value_or(0) + (*s == "skipped" ? 1 : 0);
        progress["skipped"] = jsonx::RawValue{std::to_string(*j.Skipped)};
      }
    }
  });
  events::Envelope e = event(job, "progress", now);
  base::Result<std::string> data = jsonx::Marshal(progress);
  if (data.ok()) e.Data = jsonx::RawValue{*data};
  send(e);
}

// Log lines go to the sink alone and bypass send, so broadcaster clients do not receive them.
void Executor::LogLine(const Job& job, const std::string& level, const std::string& text) {
  if (!sink_) return;
  events::Envelope e = event(job, "log", base::Now(clock_));
  e.Data = object({{"level", level}, {"text", text}});
  sink_(e);
}

void Executor::CompleteJob(const Job& job, const std::string& status, const jsonx::RawValue& result, int64_t exit_code,
                           const std::string& error) {
  end(job, status, result, exit_code, error, "", std::nullopt, "");
}

void Executor::FailJob(const Job& job, const jsonx::RawValue& result, const std::string& error,
                       const std::string& cause, const std::optional<NotReady>& not_ready,
                       const std::string& failure_code) {
  end(job, kFailed, result, 1, error, cause, not_ready, failure_code);
}

void Executor::end(const Job& job, std::string status, const jsonx::RawValue& result, int64_t exit_code,
                   const std::string& error, const std::string& cause, const std::optional<NotReady>& not_ready,
                   const std::string& failure_code) {
  // Only a failure is turned into canceled; a job that completes despite a cancel stays completed.
  // The lock is released before the hooks run, so a hook may call back into the executor.
  if (status == kFailed) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = active_.find(job.ID);
    if (it != active_.end() && it->second.ctx.Done()) status = kCanceled;
  }
  // Runs while the registry still shows the job as unfinished, unlike on_terminal_, which gets the
  // finished record.
  if (on_complete_) on_complete_();
  base::Time now = base::Now(clock_);
  std::optional<Job> finished;
  registry_->Update(job.ID, [&](Job& j) {
    j.Status = status;
    j.CompletedAt = now;
    j.ExitCode = exit_code;
    if (!error.empty()) j.Error = error;
    if (status == kFailed && (j.Type == "analyze" || j.Type == "extract" || j.Type == "coverage-report")) {
      j.Feature = "analyse";
      j.NotReady = not_ready;
      j.Cause = cause.empty() ? "unexpected" : cause;
    }
    // Comes after the block above on purpose of order: with a failure code the cause is taken as
    // given, so an empty one replaces "unexpected".
    if (status == kFailed && !failure_code.empty()) {
      j.FailureCode = failure_code;
      j.Cause = cause;
    }
    if (!result.empty()) j.Result = result;
    // Copied inside the update, so the terminal hook receives exactly the record just written.
    finished = j;
  });
  if (finished && on_terminal_) on_terminal_(*finished);
  events::Envelope e = event(job, status, now);
  if (!error.empty()) e.Data = object({{"error", error}});
  send(e);
}

base::Error Executor::Cancel(const std::string& id) {
  base::CancelFunc cancel;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = active_.find(id);
    if (it != active_.end()) cancel = it->second.cancel;
  }
  if (!cancel) return base::Errorf("job %q is not running", id);
  // Called outside the lock on a copy. This only asks: the job stays active until its runner
  // notices and returns.
  cancel();
  return {};
}

bool Executor::WaitIdle(std::chrono::nanoseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  // The condition is tested before waiting, so a zero timeout simply reports whether the set is
  // empty now. A job submitted during the wait prolongs it.
  return idle_.wait_for(lock, timeout, [&] { return active_.empty(); });
}

bool Executor::IsActive(const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  return active_.count(id) > 0;
}

void Executor::CancelAll() {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& [id, a] : active_) a.cancel();
}

}  // namespace zarnud::jobs
