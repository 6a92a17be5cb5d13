/*
 * Turns POST requests into queued "analyze", "extract" and "ingest" jobs. A handler reads the
 * body, checks the project path, resolves the model route if the job needs one, makes a trace id,
 * builds the job, queues it and answers 202. A step that refuses writes the reply itself and
 * reports false or an empty optional, so the handler must return at once or a second reply would
 * follow the first. Nothing is kept between requests; the endpoints hold a plain pointer to the
 * executor, which must outlive them.
 */
#include "zarnud/internal/routes/story/analysis_jobs.h"

#include <map>

#include "base/timefmt.h"
#include "base/ulid.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/body.h"
#include "zarnud/internal/api/job_queue.h"
#include "zarnud/internal/api/project_path.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/settings/resolve.h"

namespace zarnud::api {

using jsonx::Field;

namespace {

// The task every analysis and extraction is routed by.
constexpr char kAnalysisTask[] = "analysis.text";

// Serves all three kinds of single analysis: the path names the kind, and of the three ids only
// the one of that kind is used.
struct analyzeRequest {
  std::string project_path;
  std::string scene_id;
  std::string character_id;
  std::string location_id;
  bool force = false;
  std::string provider;
  std::string model;

  static const jsonx::RecordDesc& JsonFields() {
    // Built on the first call, which the language makes safe between threads, and never deleted,
    // so it stays valid while other statics are destroyed at exit. The other records here do the
    // same.
    static const auto* d = new jsonx::RecordDesc({
        Field("project_path", &analyzeRequest::project_path),
        Field("scene_id", &analyzeRequest::scene_id),
        Field("character_id", &analyzeRequest::character_id),
        Field("location_id", &analyzeRequest::location_id),
        Field("force", &analyzeRequest::force),
        Field("provider", &analyzeRequest::provider),
        Field("model", &analyzeRequest::model),
    });
    return *d;
  }
};

// Has no entity id, since the job covers a whole section. The section is one of the plural names
// the handler checks for.
struct analyzeAllRequest {
  std::string project_path;
  std::string section;
  bool force = false;
  std::string provider;
  std::string model;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("project_path", &analyzeAllRequest::project_path),
        Field("section", &analyzeAllRequest::section),
        Field("force", &analyzeAllRequest::force),
        Field("provider", &analyzeAllRequest::provider),
        Field("model", &analyzeAllRequest::model),
    });
    return *d;
  }
};

// The body of the extraction and ingest starts.
struct projectRequest {
  std::string project_path;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({Field("project_path", &projectRequest::project_path)});
    return *d;
  }
};

// Filled by position from four strings, so the compiler would not notice if two members changed
// places; keep the order in step with the handler.
struct itemAccepted {
  std::string item_type;
  std::string item_id;
  std::string job_id;
  std::string trace_id;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("item_type", &itemAccepted::item_type),
        Field("item_id", &itemAccepted::item_id),
        Field("job_id", &itemAccepted::job_id),
        Field("trace_id", &itemAccepted::trace_id),
    });
    return *d;
  }
};

struct sectionAccepted {
  std::string item_type;
  std::string job_id;
  std::string trace_id;
  // The handler leaves this out when it fills the record, so the answer says 1: one job does the
  // whole section.
  int64_t dispatched = 1;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("item_type", &sectionAccepted::item_type),
        Field("job_id", &sectionAccepted::job_id),
        Field("trace_id", &sectionAccepted::trace_id),
        Field("dispatched", &sectionAccepted::dispatched),
    });
    return *d;
  }
};

struct projectAccepted {
  std::string job_id;
  std::string project_path;
  std::string trace_id;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("job_id", &projectAccepted::job_id),
        Field("project_path", &projectAccepted::project_path),
        Field("trace_id", &projectAccepted::trace_id),
    });
    return *d;
  }
};

// Reads the first JSON value of the body; false once 400 is written.
template <class T>
bool readRequest(server::ResponseWriter& w, const server::Request& r, T* out, bool case_blind) {
  // With case_blind false, "PROJECT_PATH" does not fill project_path, and the request is then
  // refused for the missing path. The single analysis reads its body this way; the other starts
  // accept any case.
  BodyOptions options;
  options.case_blind = case_blind;
  options.first_value = true;
  return DecodeRequest(w, r, out, options);
}

// False means the reply is already written, either here for an empty path or by AcceptProjectPath.
bool requirePath(server::ResponseWriter& w, const std::string& path) {
  if (path.empty()) {
    server::WriteError(w, 400, "INVALID_REQUEST", "project_path is required");
    return false;
  }
  return AcceptProjectPath(w, path);
}

// A text as a JSON value. A text that does not encode (it is not UTF-8) is
// kept as it stands between quotes, so that writing the object it goes
// into fails and the caller answers that failure.
std::string jsonText(const std::string& s) {
  base::Result<std::string> text = jsonx::Marshal(s);
  return text.ok() ? *text : "\"" + s + "\"";
}

// A queued direct job with a fresh id; params become its JSON object.
base::Result<jobs::Job> newJob(const std::string& type, const std::string& project,
                               const std::map<std::string, jsonx::RawValue>& params) {
  // Both the id and the encoding can fail, and neither failure writes a reply; the caller turns it
  // into one with jobFailed().
  base::Result<std::string> id = base::GenerateULID();
  if (!id.ok()) return id.error();
  // The values are raw JSON, so a text must have gone through jsonText() first. This is where one
  // that did not encode comes to light.
  base::Result<std::string> encoded = jsonx::Marshal(params);
  if (!encoded.ok()) return encoded.error();
  // Scope and History stay unset here; a caller that needs them sets them before it queues the
  // job.
  jobs::Job job;
  job.ID = *id;
  job.Type = type;
  job.EngineType = "direct";
  job.Status = jobs::kQueued;
  job.ProjectPath = project;
  job.Params = jsonx::RawValue{*encoded};
  job.CreatedAt = base::Now();
  return job;
}

// The route of the analysis task, or none once the refusal is written.
std::optional<settings::ResolveResult> resolveRoute(server::ResponseWriter& w, const std::string& project,
                                                    const std::string& provider, const std::string& model) {
  // Provider and model may both be empty, as the extraction passes them; the choice is then left
  // to the settings for the task.
  base::Result<settings::ResolveResult> route = settings::ResolveProviderModel(project, kAnalysisTask, provider, model);
  if (!route.ok()) {
    writeAnalysisRouteRefusal(w, route.error());
    return std::nullopt;
  }
  return *route;
}

template <class T>
void accepted(server::ResponseWriter& w, const T& answer) {
  // The result of the encoding is handed on as it is, success or failure, so this has no error
  // branch of its own.
  server::WriteEncoded(w, 202, jsonx::Marshal(answer));
}

// For a job that could not be built. A job that was built and then turned away is answered by
// queueJob().
void jobFailed(server::ResponseWriter& w, const base::Error& err) {
  server::WriteError(w, 500, "QUEUE_FAILED", err.message());
}

// Submits an analysis job of scope; false once a refusal is written.
bool submitAnalysis(server::ResponseWriter& w, jobs::Executor* executor, const std::string& project,
                    const std::string& scope, const std::optional<std::string>& entity, bool force,
                    const settings::ResolveResult& route, const std::string& trace, std::string* job_id) {
  // The force flag is written as a bare JSON literal, while the texts need quotes and escapes.
  // Provider and model are those of the resolved route, not those of the request.
  std::map<std::string, jsonx::RawValue> params = {
      {"scope", {jsonText(scope)}},
      {"force", {force ? "true" : "false"}},
      {"provider", {jsonText(route.Provider)}},
      {"model", {jsonText(route.Model)}},
      {"taskType", {jsonText(route.TaskType)}},
      {"traceId", {jsonText(trace)}},
  };
  // Absent for a section, but present and empty when a single analysis came without its id.
  if (entity) params["entityId"] = {jsonText(*entity)};
  base::Result<jobs::Job> job = newJob("analyze", project, params);
  if (!job.ok()) {
    jobFailed(w, job.error());
    return false;
  }
  // The scope is in the params too; this copy is the one the busy refusal names, as in
  // "(all-scenes)". The id is handed out before queueing, so job_id counts only when true is
  // returned.
  job->Scope = scope;
  *job_id = job->ID;
  // Can still refuse, for instance with 409 while another analysis of the same project is running.
  return queueJob(w, executor, *job);
}

}  // namespace

void writeAnalysisRouteRefusal(server::ResponseWriter& w, const base::Error& err) {
  // Any error but the no-provider one counts as "failing", for example a provider name that is not
  // known.
  const char* cause = base::Is(err, settings::ErrNoProviderConfigured()) ? "unconfigured" : "failing";
  // The details are raw JSON values, so even these fixed words are quoted through jsonText().
  server::WriteErrorWithDetails(w, 400, "INVALID_PROVIDER_ROUTE", err.message(),
                                {{"feature", {jsonText("analyse")}}, {"cause", {jsonText(cause)}}});
}

Endpoint AnalysisHandler(jobs::Executor* executor) {
  return Methods({"POST"}, "use POST", [executor](server::ResponseWriter& w, server::Request& r) {
    // The prefix "/api/analysis/" is 14 characters long, so "/api/analysis/scene" gives "scene". A
    // path without it gives an empty kind, which is refused below.
    std::string kind = r.path.starts_with("/api/analysis/") ? r.path.substr(14) : std::string();
    // Takes off one slash only: "character/" is accepted, while "scene//" leaves "scene/" and gets
    // 404.
    if (kind.ends_with("/")) kind.pop_back();
    // Checked before the body is read, so an unknown kind gets 404 whatever was sent with it.
    if (kind != "scene" && kind != "character" && kind != "location") {
      server::WriteError(w, 404, "NOT_FOUND", "unknown analysis endpoint");
      return;
    }
    analyzeRequest req;
    // The order matters: the ids and names are filled only once the body is read, and the second
    // check is skipped when the first has already replied.
    if (!readRequest(w, r, &req, false) || !RefuseNUL(w, {{"scene_id", req.scene_id},
                                                          {"character_id", req.character_id},
                                                          {"location_id", req.location_id},
                                                          {"provider", req.provider},
                                                          {"model", req.model}})) {
      return;
    }
    if (!requirePath(w, req.project_path)) return;
    // An empty id is not refused: the job is queued and the answer carries an empty "item_id".
    const std::string entity = kind == "scene"       ? req.scene_id
                               : kind == "character" ? req.character_id
                                                     : req.location_id;
    // Resolved before a job exists, so a request without a usable route leaves nothing in the
    // queue.
    std::optional<settings::ResolveResult> route = resolveRoute(w, req.project_path, req.provider, req.model);
    if (!route) return;
    const std::string trace = generateTraceID();
    std::string job_id;
    if (!submitAnalysis(w, executor, req.project_path, kind, entity, req.force, *route, trace, &job_id)) return;
    accepted(w, itemAccepted{kind, entity, job_id, trace});
  });
}

Endpoint AnalysisAllHandler(jobs::Executor* executor) {
  return Methods({"POST"}, "use POST", [executor](server::ResponseWriter& w, server::Request& r) {
    analyzeAllRequest req;
    if (!readRequest(w, r, &req, true) || !RefuseNUL(w, {{"provider", req.provider}, {"model", req.model}})) return;
    if (!requirePath(w, req.project_path)) return;
    // Comes after the path check, so a body with neither member is told about the path first.
    if (req.section.empty()) {
      server::WriteError(w, 400, "INVALID_REQUEST", "section is required");
      return;
    }
    if (req.section != "scenes" && req.section != "characters" && req.section != "locations") {
      server::WriteError(w, 400, "INVALID_REQUEST", "section must be scenes, characters, or locations");
      return;
    }
    std::optional<settings::ResolveResult> route = resolveRoute(w, req.project_path, req.provider, req.model);
    if (!route) return;
    const std::string trace = generateTraceID();
    std::string job_id;
    // The prefix sets a section's scope apart from a single kind: "locations" becomes
    // "all-locations", where one location has the scope "location".
    if (!submitAnalysis(w, executor, req.project_path, "all-" + req.section, std::nullopt, req.force, *route, trace,
                        &job_id)) {
      return;
    }
    accepted(w, sectionAccepted{req.section, job_id, trace});
  });
}

Endpoint ExtractionHandler(UnitPacer pacer, jobs::Executor* executor) {
  // The pacer is moved into the handler, which keeps it for all later requests.
  return Methods(
      {"POST"}, "use POST", [pacer = std::move(pacer), executor](server::ResponseWriter& w, server::Request& r) {
        projectRequest req;
        if (!readRequest(w, r, &req, true)) return;
        if (!requirePath(w, req.project_path)) return;
        // The body names no provider or model, so the route comes from the settings alone.
        std::optional<settings::ResolveResult> route = resolveRoute(w, req.project_path, "", "");
        if (!route) return;
        const std::string trace = generateTraceID();
        base::Result<jobs::Job> job = newJob("extract", req.project_path,
                                             {{"provider", {jsonText(route->Provider)}},
                                              {"model", {jsonText(route->Model)}},
                                              {"taskType", {jsonText(route->TaskType)}},
                                              {"traceId", {jsonText(trace)}}});
        if (!job.ok()) return jobFailed(w, job.error());
        // An empty function must not be called, as that throws. The pacer is asked with the
        // resolved route, since a pace belongs to one provider and model; if it knows none,
        // History stays unset.
        if (pacer) {
          if (std::optional<std::pair<int64_t, int64_t>> pace = pacer("extract", route->Provider, route->Model)) {
            // The first number is milliseconds per unit and the second the runs behind it: {1500,
            // 4} is 1500 ms measured over 4 runs.
            job->History = jobs::UnitPace{pace->first, pace->second};
          }
        }
        if (!queueJob(w, executor, *job)) return;
        accepted(w, projectAccepted{job->ID, req.project_path, trace});
      });
}

Endpoint IngestHandler(jobs::Executor* executor) {
  return Methods({"POST"}, "use POST", [executor](server::ResponseWriter& w, server::Request& r) {
    projectRequest req;
    if (!readRequest(w, r, &req, true)) return;
    if (!requirePath(w, req.project_path)) return;
    const std::string trace = generateTraceID();
    // No route is resolved, so the params hold no provider, model or task type, and an ingest
    // starts even where no provider is configured.
    base::Result<jobs::Job> job =
        newJob("ingest", req.project_path, {{"scope", {jsonText("ingest")}}, {"traceId", {jsonText(trace)}}});
    if (!job.ok()) return jobFailed(w, job.error());
    if (!queueJob(w, executor, *job)) return;
    accepted(w, projectAccepted{job->ID, req.project_path, trace});
  });
}

}  // namespace zarnud::api
