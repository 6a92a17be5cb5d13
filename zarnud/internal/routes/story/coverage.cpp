/*
 * Queues a run of the coverage tool as a job and answers reads of the report file in the package.
 * The generate handler only checks the request, submits the job and replies 201. The run itself
 * happens in runCoverageGenerate, whose outcome is stored on the job and not in that reply. Both
 * read handlers find the file through reportPath, so they refuse a bad project path alike. The
 * executor and runner are held as raw pointers, so they must outlive the endpoint and each
 * submitted job.
 */
#include "zarnud/internal/routes/story/coverage.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "base/fileio.h"
#include "base/syserror.h"
#include "base/timefmt.h"
#include "base/ulid.h"
#include "base/utf8.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/storyroot.h"
#include "zarnud/internal/api/body.h"
#include "zarnud/internal/api/job_queue.h"
#include "zarnud/internal/api/project_path.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/jobs/readers.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

using jsonx::Field;

namespace {

constexpr char kReportName[] = "coverage-report.json";

// Two spellings of one value; the handler takes projectPath only when project_path is empty.
struct coverageGenerateRequest {
  std::string project_path;
  std::string projectPath;

  static const jsonx::RecordDesc& JsonFields() {
    // Built on the first call and never freed, so the returned reference stays valid until the
    // process ends.
    static const auto* d = new jsonx::RecordDesc({
        Field("project_path", &coverageGenerateRequest::project_path),
        Field("projectPath", &coverageGenerateRequest::projectPath),
    });
    return *d;
  }
};

struct coverageReport {
  std::string generatedAt;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({Field("generatedAt", &coverageReport::generatedAt)});
    return *d;
  }
};

struct statusAnswer {
  bool exists = false;
  std::string generatedAt;
  int64_t sizeBytes = 0;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("exists", &statusAnswer::exists),
        Field("generatedAt", &statusAnswer::generatedAt),
        Field("sizeBytes", &statusAnswer::sizeBytes),
    });
    return *d;
  }
};

// The report's path, in the package the file system reaches through the
// query's project path (tolq::settledStoryPackageFile), as the tool's
// generation writes it; none once a refusal is written.
std::optional<std::string> reportPath(server::ResponseWriter& w, server::Request& r) {
  std::optional<std::string> root = QueryProjectPath(w, r);
  // No value means QueryProjectPath has answered already, so nothing more is written. An empty
  // string still needs the 400 below.
  if (!root) return std::nullopt;
  if (root->empty()) {
    server::WriteError(w, 400, "MISSING_PARAM", "projectPath (or project_path) is required");
    return std::nullopt;
  }
  return tolq::settledStoryPackageFile(*root, kReportName);
}

}  // namespace

std::string generatedAtFromFile(const std::string& path) {
  base::Result<std::string> bytes = base::ReadFile(path);
  if (bytes.ok()) {
    coverageReport report;
    // Unmarshal returns an error that is true on failure, hence the negation. Malformed JSON, a
    // missing field and an empty text all fall through to the file's time.
    if (!jsonx::Unmarshal(*bytes, &report, jsonx::Lenient()) && !report.generatedAt.empty()) {
      return report.generatedAt;
    }
  }
  struct stat st {};
  // A file that cannot be examined gives an empty text, which keeps it apart from a real date.
  if (::stat(path.c_str(), &st) != 0) return "";
  base::Time t;
  t.unix_seconds = st.st_mtim.tv_sec;
  return base::FormatRFC3339(t);
}

void runCoverageGenerate(const base::Context& ctx, jobs::Executor* executor, query::Runner* runner,
                         const jobs::Job& job, std::chrono::nanoseconds limit) {
  // Set before the path check, so a refused path also passes through running on its way to failed.
  executor->MarkRunning(job);
  if (base::Error err = query::CheckPositional(job.ProjectPath)) {
    executor->FailJob(job, {}, err.message(), "", std::nullopt, "");
    return;
  }
  // The limit starts counting here, when the job runs, so time spent queued does not use it up.
  auto [bounded, cancel] = base::WithTimeout(ctx, limit);
  // Only the reader thread writes the verdict; it is read after the run.
  std::optional<jobs::NotReady> verdict;
  base::Result<std::string> out =
      runner->RunStreaming(bounded,
                           [&verdict](std::string_view line) {
                             // Lines that are no refusal leave the verdict alone; a later refusal
                             // replaces an earlier one.
                             if (std::optional<jobs::NotReady> v = jobs::ParseRefusal(std::string(line)))
                               verdict = std::move(v);
                           },
                           {"bot", "coverage-report", "--force", "--log-format", "json", job.ProjectPath});
  cancel();
  if (!out.ok()) {
    // The verdict counts only when the run failed; a refusal line in a successful run is ignored
    // and the job completes.
    if (verdict) {
      executor->FailJob(job, {}, verdict->Message, "not_ready", verdict, "");
    } else {
      executor->FailJob(job, {}, out.error().message(), "", std::nullopt, "");
    }
    return;
  }
  executor->CompleteJob(job, jobs::kCompleted, jobs::OutputResult(*out), 0, "");
}

Endpoint CoverageGenerateHandler(jobs::Executor* executor, query::Runner* runner, std::chrono::nanoseconds limit) {
  return Methods({"POST"}, "use POST", [executor, runner, limit](server::ResponseWriter& w, server::Request& r) {
    coverageGenerateRequest req;
    BodyOptions options;
    // Lets a key such as "PROJECT_PATH" fill project_path.
    options.case_blind = true;
    options.first_value = true;
    if (!DecodeRequest(w, r, &req, options)) return;
    // The choice looks at the raw text and the trim follows, so a project_path of two spaces still
    // wins over projectPath and ends in the 400 below.
    std::string path(base::TrimWhiteSpace(!req.project_path.empty() ? req.project_path : req.projectPath));
    if (path.empty()) {
      server::WriteError(w, 400, "INVALID_REQUEST", "project_path is required");
      return;
    }
    if (!AcceptProjectPath(w, path)) return;
    base::Result<std::string> id = base::GenerateULID();
    if (!id.ok()) {
      server::WriteError(w, 500, "QUEUE_FAILED", id.error().message());
      return;
    }
    const std::string trace = generateTraceID();
    jobs::Job job;
    job.ID = *id;
    job.Type = "coverage-report";
    job.Status = jobs::kQueued;
    job.ProjectPath = path;
    // Encoding the trace adds its quotes and escapes, so it can be joined into raw JSON: abc
    // becomes {"traceId":"abc"}.
    base::Result<std::string> traced = jsonx::Marshal(trace);
    if (!traced.ok()) return server::WriteEncoded(w, 201, traced);
    job.Params = jsonx::RawValue{"{\"traceId\":" + *traced + "}"};
    job.CreatedAt = base::Now();
    (void)executor->SubmitFunc(job, [executor, runner, limit](const base::Context& ctx, const jobs::Job& j) {
      // May run after the handler has returned, so it uses the context and job handed to it and
      // nothing of the request.
      runCoverageGenerate(ctx, executor, runner, j, limit);
    });
    server::WriteEncoded(w, 201, jsonx::Marshal(JobAccepted{true, job.ID, trace}));
  });
}

Endpoint CoverageReportHandler() {
  return Methods({"GET"}, "use GET", [](server::ResponseWriter& w, server::Request& r) {
    std::optional<std::string> path = reportPath(w, r);
    if (!path) return;
    base::Result<std::string> bytes = base::ReadFile(*path);
    if (!bytes.ok()) {
      if (base::Is(bytes.error(), base::ErrNotExist())) {
        server::WriteError(w, 404, "COVERAGE_NOT_FOUND", "coverage report not found at " + *path);
      } else {
        server::WriteError(w, 500, "READ_ERROR", bytes.error().message());
      }
      return;
    }
    server::WriteJSONRaw(w, 200, *bytes);
  });
}

Endpoint CoverageStatusHandler() {
  return Methods({"GET"}, "use GET", [](server::ResponseWriter& w, server::Request& r) {
    std::optional<std::string> path = reportPath(w, r);
    if (!path) return;
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) {
      // ENOTDIR means a parent in the path is a plain file, which also counts as no report.
      // Absence is a normal 200 here, while the report endpoint answers 404.
      if (errno == ENOENT || errno == ENOTDIR) {
        server::WriteJSON(w, 200, R"({"exists":false})");
      } else {
        server::WriteError(w, 500, "STAT_ERROR", base::SysError("stat", *path, errno).message());
      }
      return;
    }
    statusAnswer a{true, generatedAtFromFile(*path), static_cast<int64_t>(st.st_size)};
    server::WriteEncoded(w, 200, jsonx::Marshal(a));
  });
}

}  // namespace zarnud::api
