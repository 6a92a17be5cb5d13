/*
 * Turns HTTP requests into calls on the job executor and registry. JobsHandler builds the route
 * table, whose rows lead to submit, list, a single read or a cancel. Reads go to the registry,
 * while submitting and cancelling go through the executor. submit answers the first check that
 * fails and returns, so a job is built only from a request that has passed them all.
 */
#include "zarnud/internal/routes/jobs/jobs_handler.h"

#include <map>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "base/ulid.h"
#include "zarnud/internal/api/body.h"
#include "zarnud/internal/api/job_queue.h"
#include "zarnud/internal/api/project_path.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

namespace {

struct SubmitRequest {
  std::string type;
  std::string projectPath;
  // Values stay raw JSON, so a param of any kind can be carried into the job without being
  // understood here; submit itself interprets only "scope".
  std::map<std::string, jsonx::RawValue> params;
  static const jsonx::RecordDesc& JsonFields() {
    // Built once, on the first call, and never deleted, so the reference stays good even while the
    // program shuts down.
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("type", &SubmitRequest::type),
        jsonx::Field("projectPath", &SubmitRequest::projectPath),
        jsonx::Field("params", &SubmitRequest::params),
    });
    return *d;
  }
};

// The texts among the params reach the tool's arguments: false once 400
// "params.<name> must not contain a NUL byte" is written for the first
// that holds one.
bool refuseNULParams(server::ResponseWriter& w, const std::map<std::string, jsonx::RawValue>& params) {
  for (const auto& [name, value] : params) {
    std::string text;
    if (value.text.empty() || value.text[0] != '"' || jsonx::Unmarshal(value.text, &text)) continue;
    const std::string field = "params." + name;
    if (!RefuseNUL(w, {{field.c_str(), text}})) return false;
  }
  return true;
}

std::string scopeList() { return base::Join(jobs::DispatchableScopes(), ", "); }

void writeJob(server::ResponseWriter& w, int status, const jobs::Job& job) {
  base::Result<std::string> body = jobs::MarshalJob(job);
  server::WriteEncoded(w, status, body);
}

void submit(server::ResponseWriter& w, server::Request& r, jobs::Executor* executor) {
  SubmitRequest req;
  BodyOptions options;
  options.first_value = true;
  options.refuse = RefuseBody(400, "INVALID_BODY", "invalid JSON body");
  if (!DecodeRequest(w, r, &req, options) || !refuseNULParams(w, req.params)) return;
  if (!jobs::ValidJobType(req.type)) {
    server::WriteError(w, 400, "INVALID_TYPE", "invalid job type: " + req.type);
    return;
  }
  if (req.projectPath.empty()) {
    server::WriteError(w, 400, "MISSING_PROJECT_PATH", "projectPath (or project_path) is required");
    return;
  }
  if (!AcceptProjectPath(w, req.projectPath)) return;
  auto scope = req.params.find("scope");
  if (scope == req.params.end()) {
    server::WriteError(w, 400, "INVALID_SCOPE", "scope is required in params: expected one of " + scopeList());
    return;
  }
  std::string text;
  // The tests run left to right: the emptiness check guards the first character, and a scope such
  // as 3 or null stops at the quote check, leaving text empty and is_text false.
  bool is_text =
      !scope->second.text.empty() && scope->second.text[0] == '"' && !jsonx::Unmarshal(scope->second.text, &text);
  if (!is_text || !jobs::ValidScope(text)) {
    server::WriteError(w, 400, "INVALID_SCOPE",
                       base::Sprintf("invalid scope %s: expected one of %s", valueText(scope->second), scopeList()));
    return;
  }
  base::Result<std::string> id = base::GenerateULID();
  if (!id.ok()) {
    server::WriteError(w, 500, "QUEUE_FAILED", id.error().message());
    return;
  }
  jobs::Job job;
  job.ID = *id;
  job.Type = req.type;
  job.Status = jobs::kQueued;
  job.ProjectPath = req.projectPath;
  // Encoded from the decoded map and not copied from the request, so the job carries what was
  // checked above.
  base::Result<std::string> params = jsonx::Marshal(req.params);
  if (!params.ok()) {
    server::WriteError(w, 500, "INTERNAL_ERROR", "encode job params: " + params.error().message());
    return;
  }
  job.Params = jsonx::RawValue{*params};
  job.CreatedAt = base::Now();
  if (!queueJob(w, executor, job)) return;
  // The reply shows the job as built here, still queued, though the executor may already have
  // started it.
  writeJob(w, 201, job);
}

void list(server::ResponseWriter& w, server::Request& r, jobs::Registry* registry) {
  std::optional<std::string> path = QueryProjectPath(w, r);
  if (!path) return;
  std::vector<jobs::Job> all = path->empty() ? registry->List() : registry->ListByProject(*path);
  std::string body = "[";
  for (const jobs::Job& j : all) {
    base::Result<std::string> one = jobs::MarshalJob(j);
    // A job that fails to encode is left out and the rest are still listed. The comma therefore
    // depends on what is in the body, not on the position in the list.
    if (!one.ok()) continue;
    if (body.size() > 1) body += ",";
    body += *one;
  }
  server::WriteJSON(w, 200, body + "]");
}

}  // namespace

// Chooses the form by the first character and calls itself for the items of lists and objects.
// Text that does not decode is returned as it stands. For ["a",{"k":1}] the two items give "a" and
// "map[k:1]", joined as "[a map[k:1]]".
std::string valueText(const jsonx::RawValue& value) {
  const std::string& t = value.text;
  if (t.empty() || t == "null") return "<nil>";
  if (t[0] == '"') {
    std::string s;
    return jsonx::Unmarshal(t, &s) ? t : s;
  }
  if (t[0] == '[') {
    std::vector<jsonx::RawValue> items;
    if (jsonx::Unmarshal(t, &items)) return t;
    std::string out = "[";
    for (size_t i = 0; i < items.size(); i++) out += (i > 0 ? " " : "") + valueText(items[i]);
    return out + "]";
  }
  if (t[0] == '{') {
    std::map<std::string, jsonx::RawValue> members;
    if (jsonx::Unmarshal(t, &members)) return t;
    std::string out = "map[";
    bool first = true;
    for (const auto& [k, v] : members) {
      out += (first ? "" : " ") + k + ":" + valueText(v);
      first = false;
    }
    return out + "]";
  }
  if (t == "true" || t == "false") return t;
  // The number goes through a double, so 2.50 is printed as 2.5.
  base::Result<double> number = jsonx::ParseFloat(t);
  return number.ok() ? base::Sprintf("%v", *number) : t;
}

// The handlers keep the two plain pointers, so the executor and the registry must outlive the
// endpoint.
Endpoint JobsHandler(jobs::Executor* executor, jobs::Registry* registry) {
  server::Handler one = [registry](server::ResponseWriter& w, server::Request& r) {
    // For "/api/jobs/" itself the id is empty, and the lookup ends in a 404 with nothing after the
    // colon.
    std::string id = r.path.size() > 10 ? r.path.substr(10) : "";  // after "/api/jobs/"
    std::optional<jobs::Job> job = registry->Get(id);
    if (!job) {
      server::WriteError(w, 404, "NOT_FOUND", "job not found: " + id);
      return;
    }
    writeJob(w, 200, *job);
  };
  SubRoutes table;
  table.prefix = "/api/jobs";
  table.rows = {
      {"", Methods({"POST", "GET"}, "method not allowed",
                   [executor, registry](server::ResponseWriter& w, server::Request& r) {
                     if (r.method == "POST") {
                       submit(w, r, executor);
                     } else {
                       list(w, r, registry);
                     }
                   })},
      {"/", Methods({"GET"}, "method not allowed", one)},
      {"/{id}", Methods({"GET"}, "method not allowed", one)},
      {"*/cancel", Methods({"POST"}, "method not allowed",
                           [executor](server::ResponseWriter& w, server::Request& r) {
                             // Exactly one inner slash is accepted: "/api/jobs/7/cancel" becomes
                             // "7/cancel" and cancels "7", while "a/7/cancel" has two and gets a
                             // 404. The row matches only below the prefix, so the path has the 9
                             // characters substr needs.
                             std::string rest = r.path.substr(9);  // after "/api/jobs"
                             size_t from = rest.find_first_not_of('/'), to = rest.find_last_not_of('/');
                             std::string inner = from == std::string::npos ? "" : rest.substr(from, to - from + 1);
                             size_t slash = inner.find('/');
                             if (slash == std::string::npos || inner.find('/', slash + 1) != std::string::npos) {
                               server::WriteError(w, 404, "NOT_FOUND", "not found");
                               return;
                             }
                             if (base::Error err = executor->Cancel(inner.substr(0, slash))) {
                               server::WriteError(w, 409, "CANCEL_FAILED", err.message());
                               return;
                             }
                             // This confirms the request only; the job may still be running when
                             // the client reads it.
                             server::WriteJSON(w, 200, R"({"message":"cancel requested"})");
                           })},
  };
  // A path that fits no row gets the method refusal, a 405, and not a 404.
  table.unmatched = MethodRefusal("method not allowed");
  return Below(std::move(table));
}

}  // namespace zarnud::api
