#include "zarnud/internal/routes/projects/import_job.h"

#include <map>

#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/place_key.h"
#include "base/syserror.h"
#include "base/ulid.h"
#include "zarnud/internal/api/body.h"
#include "zarnud/internal/api/job_queue.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/jobs/readers.h"
#include "zarnud/internal/routes/projects/import_run.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

const jsonx::RecordDesc& importJobRef::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &importJobRef::id),
      jsonx::Field("status", &importJobRef::status),
      jsonx::Field("created_at", &importJobRef::created_at),
  });
  return *d;
}

const jsonx::RecordDesc& inFlightProject::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &inFlightProject::id),
      jsonx::Field("title", &inFlightProject::title),
      jsonx::Field("path", &inFlightProject::path),
      jsonx::Field("import_job", &inFlightProject::import_job),
  });
  return *d;
}

base::Error projectRow::MarshalJSON(std::string* out) const {
  base::Result<std::string> text =
      importing ? jsonx::Marshal(*importing) : jsonx::Marshal(project.value_or(projects::Project{}));
  if (!text.ok()) return text.error();
  *out = std::move(*text);
  return {};
}

base::Error projectRow::UnmarshalJSON(std::string_view text, const jsonx::DecodeOptions& options) {
  std::map<std::string, jsonx::RawValue> members;
  if (base::Error err = jsonx::Unmarshal(text, &members, options)) return err;
  if (members.count("import_job") > 0) {
    inFlightProject p;
    if (base::Error err = jsonx::Unmarshal(text, &p, options)) return err;
    importing = std::move(p);
    project.reset();
    return {};
  }
  projects::Project p;
  if (base::Error err = jsonx::Unmarshal(text, &p, options)) return err;
  project = std::move(p);
  importing.reset();
  return {};
}

namespace {

bool inFlight(const jobs::Job& j) {
  return j.Type == "import" && (j.Status == jobs::kQueued || j.Status == jobs::kRunning);
}

inFlightProject placeholder(const jobs::Job& j) {
  inFlightProject p;
  p.id = "import:" + j.ID;
  std::map<std::string, jsonx::RawValue> params;
  if (!j.Params.empty() && !jsonx::Unmarshal(j.Params.text, &params)) {
    auto it = params.find("title");
    if (it != params.end() && !it->second.text.empty() && it->second.text[0] == '"') {
      (void)jsonx::Unmarshal(it->second.text, &p.title);
    }
  }
  p.path = j.ProjectPath;
  p.import_job = {j.ID, j.Status, base::FormatRFC3339Nano(j.CreatedAt)};
  return p;
}

struct Admitted {
  std::string job_id;
  std::string project_path;
  std::string trace_id;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("job_id", &Admitted::job_id),
        jsonx::Field("project_path", &Admitted::project_path),
        jsonx::Field("trace_id", &Admitted::trace_id),
    });
    return *d;
  }
};

std::string paramText(const jobs::Job& job, const std::string& key) {
  std::map<std::string, jsonx::RawValue> params;
  std::string out;
  if (jsonx::Unmarshal(job.Params.text, &params)) return out;
  auto it = params.find(key);
  if (it != params.end()) (void)jsonx::Unmarshal(it->second.text, &out);
  return out;
}

void runImportJob(const base::Context& ctx, jobs::Executor* executor, const std::string& tool,
                  projects::Service* service, const jobs::Job& job) {
  executor->MarkRunning(job);
  base::Result<projects::Project> row = runImport(ctx, tool, paramText(job, "file_path"), job.ProjectPath, false);
  if (!row.ok()) {
    if (const auto* refusal = base::As<jobs::ImportRefusal>(row.error())) {
      executor->FailJob(job, {}, refusal->Message, refusal->Unavailable() ? "unavailable" : "", std::nullopt,
                        refusal->Code);
    } else {
      executor->FailJob(job, {}, row.error().message(), "", std::nullopt, "");
    }
    return;
  }
  if (base::Result<projects::Project> opened = service->Open(ctx, job.ProjectPath); !opened.ok()) {
    executor->FailJob(job, {}, opened.error().message(), "", std::nullopt, "");
    return;
  }
  base::Result<std::string> result = jsonx::Marshal(*row);
  executor->CompleteJob(job, jobs::kCompleted, jsonx::RawValue{result.ok() ? *result : ""}, 0, "");
}

}  // namespace

bool importInFlight(const jobs::Registry* registry, const std::string& target) {
  const std::string place = base::PlaceKey(target);
  for (const jobs::Job& j : registry->List()) {
    if (inFlight(j) && base::PlaceKey(j.ProjectPath) == place) return true;
  }
  return false;
}

std::vector<projectRow> withInFlightImports(const std::vector<projects::Project>& rows,
                                            const std::vector<jobs::Job>& all) {
  std::vector<const jobs::Job*> kept;
  for (const jobs::Job& j : all) {
    if (inFlight(j)) kept.push_back(&j);
  }
  std::map<std::string, const jobs::Job*> index;
  for (const jobs::Job* j : kept) index[base::filepath::Clean(j->ProjectPath)] = j;
  std::vector<projectRow> out;
  for (const projects::Project& p : rows) {
    auto it = index.find(base::filepath::Clean(p.Path));
    if (it == index.end()) {
      out.push_back({p, std::nullopt});
      continue;
    }
    out.push_back({std::nullopt, placeholder(*it->second)});
    index.erase(it);
  }
  for (const jobs::Job* j : kept) {
    if (index.count(base::filepath::Clean(j->ProjectPath)) > 0) out.push_back({std::nullopt, placeholder(*j)});
  }
  return out;
}

std::string importSignature(const std::vector<jobs::Job>& all) {
  std::string out;
  for (const jobs::Job& j : all) {
    if (inFlight(j)) out += "|" + j.ID + ":" + j.Status;
  }
  return out;
}

Endpoint ImportStartHandler(std::mutex* mu, jobs::Registry* registry, jobs::Executor* executor, std::string tool,
                            projects::Service* service) {
  return Methods(
      {"POST"}, "use POST",
      [mu, registry, executor, tool = std::move(tool), service](server::ResponseWriter& w, server::Request& r) {
        importStartRequest req;
        if (!DecodeRequest(w, r, &req, {.first_value = true})) return;
        if (!RefuseNUL(w, {{"file_path", req.file_path}, {"title", req.title}, {"target_path", req.target_path}})) {
          return;
        }
        if (req.file_path.empty()) {
          server::WriteError(w, 400, "INVALID_REQUEST", "file_path is required");
          return;
        }
        std::string title = req.title.empty() ? titleFromFileName(req.file_path) : req.title;
        std::string target = importTarget(req.target_path, title);
        if (!acceptImportTarget(w, target)) return;
        std::lock_guard<std::mutex> lock(*mu);
        if (importInFlight(registry, target)) {
          server::WriteError(w, 409, "PROJECT_EXISTS", base::Sprintf("an import into %s is already in flight", target));
          return;
        }
        if (base::Result<struct stat> st = base::Fs().Stat(target); st.ok()) {
          if (importTargetTaken(target)) {
            server::WriteError(w, 409, "PROJECT_EXISTS", base::Sprintf("target directory already exists: %s", target));
            return;
          }
        } else if (!base::Is(st.error(), base::ErrNotExist())) {
          server::WriteError(w, 500, "INTERNAL_ERROR", st.error().message());
          return;
        }
        std::string trace = generateTraceID();
        base::Result<std::string> id = base::GenerateULID();
        if (!id.ok()) {
          server::WriteError(w, 500, "INTERNAL_ERROR", id.error().message());
          return;
        }
        jobs::Job job;
        job.ID = *id;
        job.Type = "import";
        job.EngineType = "direct";
        job.Status = jobs::kQueued;
        job.ProjectPath = target;
        std::map<std::string, std::string> params = {
            {"file_path", req.file_path}, {"title", title}, {"traceId", trace}};
        base::Result<std::string> encoded = jsonx::Marshal(params);
        if (!encoded.ok()) {
          server::WriteError(w, 500, "INTERNAL_ERROR", "encode job params: " + encoded.error().message());
          return;
        }
        job.Params = jsonx::RawValue{*encoded};
        job.CreatedAt = base::Now();
        (void)executor->SubmitFunc(job, [executor, tool, service](const base::Context& ctx, const jobs::Job& j) {
          runImportJob(ctx, executor, tool, service, j);
        });
        base::Result<std::string> body = jsonx::Marshal(Admitted{job.ID, target, trace});
        server::WriteEncoded(w, 202, body);
      });
}

}  // namespace zarnud::api
