// The daemon's job runner for analyses, extractions and ingests: runs
// zarnu-tools through the query runner's streaming call, turns its JSON log
// lines into progress, log lines, a refusal or an extraction summary, stops
// it when its error stream has been silent for the whole window, and ends
// the job with a result, an error text and a cause. Runs on the job's own
// thread.
#ifndef ZARNUD_INTERNAL_JOBS_DIRECT_JOBS_H_
#define ZARNUD_INTERNAL_JOBS_DIRECT_JOBS_H_

#include <chrono>

#include "base/context.h"
#include "zarnud/internal/jobs/executor.h"
#include "zarnud/internal/jobs/job.h"
#include "zarnud/internal/query/runner.h"

namespace zarnud::cmd {

// The no-progress window of a direct job: 7,500 seconds.
inline constexpr std::chrono::seconds kDirectJobWindow{7500};

// Runs the job to its end; the outcome is in the job record and its events.
void RunDirectToolJobWithin(const base::Context& ctx, jobs::Executor& exec, query::Runner& runner, const jobs::Job& job,
                            std::chrono::nanoseconds window);

inline void RunDirectToolJob(const base::Context& ctx, jobs::Executor& exec, query::Runner& runner,
                             const jobs::Job& job) {
  RunDirectToolJobWithin(ctx, exec, runner, job, kDirectJobWindow);
}

}  // namespace zarnud::cmd

#endif  // ZARNUD_INTERNAL_JOBS_DIRECT_JOBS_H_
