// Executor runs each job on a thread of its own, keeps the job's record in
// the registry in step with what the job does, announces every change as a
// job event (first to the job event sink, then to the broadcaster) and lets
// clients cancel running jobs. Hooks are set once before the first job;
// everything else is safe from any thread. A runner ends its own job with
// CompleteJob or FailJob before it returns.
#ifndef ZARNUD_INTERNAL_JOBS_EXECUTOR_H_
#define ZARNUD_INTERNAL_JOBS_EXECUTOR_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "zarnud/internal/events/events.h"
#include "zarnud/internal/jobs/job.h"
#include "zarnud/internal/jobs/registry.h"

namespace zarnud::jobs {

// A progress record: named JSON values ("completed", "total", "current",
// "toDo", "outcome", ...).
using Progress = std::map<std::string, jsonx::RawValue>;

// Does the work of one job.
using Runner = std::function<void(const base::Context& ctx, const Job& job)>;

// The payload of the error Submit returns when an analysis of the same
// package is already queued or running.
struct AnalysisRunning {
  Job Running;
};

// Whether err is the refusal of the one-analysis-per-package rule.
const AnalysisRunning* AsAnalysisRunning(const base::Error& err);

class Executor {
 public:
  Executor(Registry* registry, events::Broadcaster* broadcaster, base::Clock clock = {});

  void SetRunner(Runner runner) { runner_ = std::move(runner); }
  void SetJobEventSink(std::function<void(const events::Envelope&)> sink) { sink_ = std::move(sink); }
  void SetOnJobComplete(std::function<void()> hook) { on_complete_ = std::move(hook); }
  void SetOnJobTerminal(std::function<void(const Job&)> hook) { on_terminal_ = std::move(hook); }

  // Stores a queued job under the one-analysis rule and runs the daemon's
  // runner: "analysis job %s (%s) is already %s for this project; wait for it
  // to finish or cancel it", "no job runner configured", or the error of a
  // job that could not start (it is stored as failed).
  base::Error Submit(Job job);
  // Stores the job and runs runner; answers only the error of a job that
  // could not start (it is stored as failed).
  base::Error SubmitFunc(Job job, Runner runner);

  // For a runner, on its own job.
  void MarkRunning(const Job& job);
  void PublishProgress(const Job& job, Progress progress);
  void LogLine(const Job& job, const std::string& level, const std::string& text);
  void CompleteJob(const Job& job, const std::string& status, const jsonx::RawValue& result, int64_t exit_code,
                   const std::string& error);
  void FailJob(const Job& job, const jsonx::RawValue& result, const std::string& error, const std::string& cause,
               const std::optional<NotReady>& not_ready, const std::string& failure_code);

  // Asks the job to stop: "job %q is not running" when it is not active.
  base::Error Cancel(const std::string& id);
  // Asks every active job to stop.
  void CancelAll();
  // Waits until no job's runner is running, at most timeout; false when
  // some still run.
  bool WaitIdle(std::chrono::nanoseconds timeout);
  // Whether the job's thread is still running its runner.
  bool IsActive(const std::string& id);

 private:
  struct Active {
    base::Context ctx;
    base::CancelFunc cancel;
  };
  // Runs runner on a thread of its own; a job whose thread cannot start is
  // failed with "run job <id>: start thread: ..." and that error returned.
  base::Error start(const Job& job, Runner runner);
  void end(const Job& job, std::string status, const jsonx::RawValue& result, int64_t exit_code,
           const std::string& error, const std::string& cause, const std::optional<NotReady>& not_ready,
           const std::string& failure_code);
  void send(const events::Envelope& e);
  events::Envelope event(const Job& job, const std::string& type, const base::Time& at) const;

  Registry* registry_;
  events::Broadcaster* broadcaster_;
  base::Clock clock_;
  Runner runner_;
  std::function<void(const events::Envelope&)> sink_;
  std::function<void()> on_complete_;
  std::function<void(const Job&)> on_terminal_;
  std::mutex mu_;
  std::condition_variable idle_;
  std::map<std::string, Active> active_;
};

}  // namespace zarnud::jobs

#endif  // ZARNUD_INTERNAL_JOBS_EXECUTOR_H_
