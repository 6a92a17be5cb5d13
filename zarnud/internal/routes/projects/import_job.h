// The import that runs as a job: "/api/import/start" admits an "import" job
// (one admission at a time: the in-flight test, the existence test of
// importTargetTaken and the registration are one step under the handler's
// mutex) and answers 202 with the job's id at once; the job runs the import
// operation and opens the new project. While an import job is queued or running, the project list shows
// a placeholder row for its package (withInFlightImports) and the project
// signature includes it (importSignature); both work on copies of the job
// records and take no lock. Safe from any thread.
#ifndef ZARNUD_INTERNAL_ROUTES_PROJECTS_IMPORT_JOB_H_
#define ZARNUD_INTERNAL_ROUTES_PROJECTS_IMPORT_JOB_H_

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zarnud/internal/api/route.h"
#include "zarnud/internal/jobs/executor.h"
#include "zarnud/internal/jobs/registry.h"
#include "zarnud/internal/projects/project.h"
#include "zarnud/internal/projects/service.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// The job an in-flight row stands for.
struct importJobRef {
  std::string id;
  std::string status;
  std::string created_at;  // RFC 3339 with fractional seconds
  static const jsonx::RecordDesc& JsonFields();
};

// The placeholder row of a package being imported.
struct inFlightProject {
  std::string id;     // "import:" and the job's id
  std::string title;  // the job's "title" parameter when it is a text
  std::string path;   // the job's project path as stored
  importJobRef import_job;
  static const jsonx::RecordDesc& JsonFields();
};

// A row of the project list: a project, or the placeholder of an import;
// written as whichever it holds.
struct projectRow {
  std::optional<projects::Project> project;
  std::optional<inFlightProject> importing;
  base::Error MarshalJSON(std::string* out) const;
  base::Error UnmarshalJSON(std::string_view text, const jsonx::DecodeOptions& options);
};

// "/api/import/start": POST only. mu is the one mutex of its admissions.
Endpoint ImportStartHandler(std::mutex* mu, jobs::Registry* registry, jobs::Executor* executor, std::string tool,
                            projects::Service* service);

// Whether an "import" job is queued or running whose project path names the
// same place as target: both compared by base::PlaceKey, so that the
// job's stored text and target may be spelled apart (a symbolic link on
// the way or as the target, "..", a trailing "/", a bind mount).
bool importInFlight(const jobs::Registry* registry, const std::string& target);

// The rows with each project whose cleaned path an in-flight import job
// shares replaced by that job's placeholder (the oldest such job), then the
// placeholders of the jobs whose packages are not in the list, in the jobs'
// order (the registry's, newest first).
std::vector<projectRow> withInFlightImports(const std::vector<projects::Project>& rows,
                                            const std::vector<jobs::Job>& jobs);

// "|<id>:<status>" of every in-flight import job, in the jobs' order.
std::string importSignature(const std::vector<jobs::Job>& jobs);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_PROJECTS_IMPORT_JOB_H_
