// The coverage report of a package ("coverage-report.json" at its root,
// written by zarnu-tools): POST "/api/coverage/generate" starts its
// generation as a job run through the query runner under a time limit,
// reading the tool's not-ready refusal; GET "/api/coverage/report" serves
// the stored report byte for byte; GET "/api/coverage/status" says whether
// one exists, when it was made and how large it is. The report read is the
// one of the package the file system reaches through the project path (a
// ".." after a link leads up from the link's target), where the tool's
// generation writes it. Nothing is cached. Stateless; safe from any
// thread.
#ifndef ZARNUD_INTERNAL_ROUTES_STORY_COVERAGE_H_
#define ZARNUD_INTERNAL_ROUTES_STORY_COVERAGE_H_

#include <chrono>
#include <string>

#include "zarnud/internal/api/route.h"
#include "zarnud/internal/jobs/executor.h"
#include "zarnud/internal/query/runner.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// How long a coverage generation may run: 900 seconds.
inline constexpr std::chrono::seconds kCoverageLimit{900};

// The generation endpoint; limit bounds each run of the tool.
Endpoint CoverageGenerateHandler(jobs::Executor* executor, query::Runner* runner,
                                 std::chrono::nanoseconds limit = kCoverageLimit);
Endpoint CoverageReportHandler();
Endpoint CoverageStatusHandler();

// The job body of a generation: the tool's "bot coverage-report" for the
// job's package, failed with the kept not-ready verdict (cause
// "not_ready"), with the runner's text, or completed with the tool's
// output as its result. A path the tool would read as a flag fails the job
// before any child starts.
void runCoverageGenerate(const base::Context& ctx, jobs::Executor* executor, query::Runner* runner,
                         const jobs::Job& job, std::chrono::nanoseconds limit);

// The report's "generatedAt" when it holds a non-empty text, else the
// file's modification time in UTC with whole seconds and "Z".
std::string generatedAtFromFile(const std::string& path);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_STORY_COVERAGE_H_
