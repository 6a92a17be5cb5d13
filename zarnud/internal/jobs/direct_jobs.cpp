/*
 * Runs a job's tool as a child and turns the lines it reports into live progress and one final
 * outcome. Each line first rearms a timer whose expiry cancels the child, then passes through a
 * chain of parsers that publish at once or store what they found in Stream. After the run the
 * timer is stopped, and Stream is weighed together with the run's result to complete or fail the
 * job.
 */
#include "zarnud/internal/jobs/direct_jobs.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "base/format.h"
#include "base/thread.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/bound/bound.h"
#include "zarnud/internal/jobs/direct_args.h"
#include "zarnud/internal/jobs/readers.h"

namespace zarnud::cmd {

namespace {

// A one-shot timer that every Rearm puts back to the full window; when it
// runs out it calls fire once. Start runs it, or answers why it cannot.
class WindowTimer {
 public:
  explicit WindowTimer(std::chrono::nanoseconds window)
      : window_(window), deadline_(std::chrono::steady_clock::now() + window) {}
  base::Error Start(std::function<void()> fire) {
    base::Result<std::thread> t = base::StartThread([this, fire = std::move(fire)] {
      std::unique_lock<std::mutex> lock(mu_);
      while (!stopped_) {
        // True means a rearm or a stop. A rearm clears its flag and waits again on the new
        // deadline; a stop ends the loop.
        if (cv_.wait_until(lock, deadline_, [&] { return stopped_ || rearmed_; })) {
          rearmed_ = false;
          continue;
        }
        if (std::chrono::steady_clock::now() >= deadline_) {
          // Unlocked first so that Rearm and Stop can take the mutex while fire runs. fire must
          // not call Stop, which would join its own thread.
          lock.unlock();
          fire();
          return;
        }
      }
    });
    if (!t.ok()) return t.error();
    thread_ = std::move(*t);
    return {};
  }
  ~WindowTimer() { Stop(); }
  void Rearm() {
    std::lock_guard<std::mutex> lock(mu_);
    deadline_ = std::chrono::steady_clock::now() + window_;
    rearmed_ = true;
    cv_.notify_all();
  }
  // Once this returns, fire is neither running nor able to start. A second call, such as the
  // destructor's after an explicit Stop, finds nothing to join.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopped_ = true;
      cv_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::chrono::nanoseconds window_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::chrono::steady_clock::time_point deadline_;
  bool stopped_ = false;
  bool rearmed_ = false;
  std::thread thread_;
};

// What one child run said on its error stream.
struct Stream {
  jobs::AnalysisProgress analysis;
  std::optional<jobs::NotReady> refusal;
  std::optional<jobs::ExtractionSummary> summary;
};

// The first parser that accepts the line takes it, and a line that none accepts is dropped.
// Refusals and summaries are kept for the end of the run, a later one replacing an earlier one.
void read(jobs::Executor& exec, const jobs::Job& job, Stream& s, const std::string& line) {
  if (auto usage = jobs::ParseCallUsage(line)) {
    exec.LogLine(job, usage->first, usage->second);
    return;
  }
  if (auto nr = jobs::ParseRefusal(line)) {
    s.refusal = *nr;
    return;
  }
  if (auto p = s.analysis.Read(line)) {
    // The scope comes from the job and overwrites any the parsed line supplied.
    base::Result<std::string> scope = jsonx::Marshal(job.Scope);
    (*p)["scope"] = jsonx::RawValue{scope.ok() ? *scope : "\"\""};
    exec.PublishProgress(job, *p);
    return;
  }
  for (auto parse : {jobs::ParseExtractionPlan, jobs::ParseExtractionProgress, jobs::ParseExtractionStart}) {
    if (auto p = parse(line)) {
      exec.PublishProgress(job, *p);
      return;
    }
  }
  if (auto summary = jobs::ParseExtractionSummary(line)) s.summary = *summary;
}

}  // namespace

void RunDirectToolJobWithin(const base::Context& ctx, jobs::Executor& exec, query::Runner& runner, const jobs::Job& job,
                            std::chrono::nanoseconds window) {
  exec.MarkRunning(job);
  base::Result<std::vector<std::string>> args = jobs::DirectToolArgs(job);
  if (!args.ok()) {
    exec.CompleteJob(job, jobs::kFailed, {}, 1, args.error().message());
    return;
  }
  auto [child, cancel] = base::WithCancelCause(query::CallerBounded(ctx));
  WindowTimer timer(window);
  // A run the no-progress bound cannot watch is not started.
  if (base::Error err = timer.Start([cancel = cancel, window] { cancel(bound::NoProgress(window)); })) {
    exec.FailJob(job, {}, base::Errorf("watch the job's progress: %w", err).message(), "unavailable", std::nullopt, "");
    cancel(base::Error());
    return;
  }
  Stream s;
  base::Result<std::string> out = runner.RunStreaming(
      child,
      [&](std::string_view line) {
        // Rearmed before parsing, so even a line no parser knows counts as a sign of life.
        timer.Rearm();
        read(exec, job, s, std::string(line));
      },
      *args);
  timer.Stop();
  std::optional<std::pair<std::string, std::string>> failure = s.analysis.Failure();
  if (!out.ok()) {
    const base::Error& err = out.error();
    // The most specific explanation wins: a refusal, then a failure seen in the analysis lines,
    // then the extraction summary or the run's own error.
    if (s.refusal) {
      exec.FailJob(job, {}, s.refusal->Message, "not_ready", s.refusal, "");
    } else if (failure) {
      exec.FailJob(job, {}, failure->first, jobs::CauseFor(failure->second), std::nullopt, "");
    } else {
      jsonx::RawValue result = s.summary ? jsonx::RawValue{s.summary->Payload()} : jsonx::RawValue{};
      std::optional<std::string> reason = s.summary ? s.summary->FailureReason() : std::nullopt;
      std::string message = reason ? *reason : err.message();
      std::string cause;
      // The first failed item decides the cause for the whole job. Without one, a run ended by a
      // bound is "unavailable" and other errors are "unexpected".
      if (s.summary && s.summary->Failed && !s.summary->Failed->empty()) {
        cause = jobs::CauseForExtraction(s.summary->Failed->front().Class);
      } else {
        cause = bound::AsLimit(err) ? "unavailable" : "unexpected";
      }
      exec.FailJob(job, result, message, cause, std::nullopt, "");
    }
  } else if (s.summary) {
    exec.CompleteJob(job, jobs::kCompleted, jsonx::RawValue{s.summary->Payload()}, 0, "");
  } else if (failure) {
    // A run that returned without error still fails the job when its analysis lines reported a
    // failure; the output is kept as the result.
    exec.FailJob(job, jobs::OutputResult(*out), failure->first, jobs::CauseFor(failure->second), std::nullopt, "");
  } else {
    exec.CompleteJob(job, jobs::kCompleted, jobs::OutputResult(*out), 0, "");
  }
  cancel(base::Error());
}

}  // namespace zarnud::cmd
