// DirectToolArgs: the zarnu-tools command line of an analysis, extraction
// or ingest job. Stateless.
#ifndef ZARNUD_INTERNAL_JOBS_DIRECT_ARGS_H_
#define ZARNUD_INTERNAL_JOBS_DIRECT_ARGS_H_

#include <string>
#include <vector>

#include "base/result.h"
#include "zarnud/internal/jobs/job.h"

namespace zarnud::jobs {

// The arguments (without the program) for job, or "project path is
// required", "analysis scope %q is not supported by direct jobs", "entity
// id is not valid for analysis scope %q", "job type %q is not supported by
// direct jobs", and "argument %q would be read as a flag" for a package
// path or entity id beginning with "-".
base::Result<std::vector<std::string>> DirectToolArgs(const Job& job);

}  // namespace zarnud::jobs

#endif  // ZARNUD_INTERNAL_JOBS_DIRECT_ARGS_H_
