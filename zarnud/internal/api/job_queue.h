// What every endpoint that starts a job shares: the trace id that ties the
// job's log lines, events and activity to the request, and the submission
// to the executor with its two refusals. Safe from any thread.
//
//   job.Params = ...traceId = generateTraceID()...;
//   if (!queueJob(w, executor, job)) return;  // 409 or 500 written
//   ... answer 202 with job.ID ...
#ifndef ZARNUD_INTERNAL_API_JOB_QUEUE_H_
#define ZARNUD_INTERNAL_API_JOB_QUEUE_H_

#include <string>

#include "base/timefmt.h"
#include "tolqprotocol/jsonx/fields.h"
#include "zarnud/internal/jobs/executor.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// The answer of an endpoint that started a job:
// {"success":true,"job_id":...,"trace_id":...}.
struct JobAccepted {
  bool success = true;
  std::string job_id;
  std::string trace_id;

  static const jsonx::RecordDesc& JsonFields();
};

// "zarnud-<Unix milliseconds>-<12 hex digits of 6 secure random bytes>".
std::string generateTraceID(const base::Clock& clock = {});

// Submits the job; true when the executor took it. Otherwise false once the
// refusal is written: 409 "ANALYSIS_RUNNING" with the running job's text
// when an analysis of the same package is queued or running, 500
// "QUEUE_FAILED" with the error's text for any other failure ("no job
// runner configured").
bool queueJob(server::ResponseWriter& w, jobs::Executor* executor, const jobs::Job& job);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_API_JOB_QUEUE_H_
