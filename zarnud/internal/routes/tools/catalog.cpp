/*
 * Answers the prompt catalog's endpoints by handing each request to the query runner and passing
 * its JSON output on. Reads, render and validate run while the client waits: the route picks the
 * runner call, values bound for the tool's arguments are checked first, and forwardCatalog turns
 * the outcome into a reply. An evaluation is queued as a job instead. Its handler stores the
 * request as the job's params and answers at once; runCatalogEval later reads them back, runs the
 * tool under a time limit and records the result with the executor.
 */
#include "zarnud/internal/routes/tools/catalog.h"

#include <initializer_list>
#include <map>
#include <string>

#include "base/strings.h"
#include "base/ulid.h"
#include "base/utf8.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/story/json_value.h"
#include "zarnud/internal/api/body.h"
#include "zarnud/internal/api/job_queue.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/routes/tools/tool_json.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

using jsonx::Field;

namespace {

constexpr char kPrefix[] = "/api/catalog/";

struct catalogVarsRequest {
  std::string id;
  std::string version;
  // Kept undecoded so that varsText can tell a missing member, null, an empty object and a value
  // of the wrong kind apart.
  jsonx::RawValue vars;

  static const jsonx::RecordDesc& JsonFields() {
    // Built once, on first use, and never freed, so the description stays valid even while the
    // process shuts down.
    static const auto* d = new jsonx::RecordDesc({
        Field("id", &catalogVarsRequest::id),
        Field("version", &catalogVarsRequest::version),
        Field("vars", &catalogVarsRequest::vars),
    });
    return *d;
  }
};

// Only a blank id is refused by the handler; a missing version or fixtures stays "" and is passed
// on as such.
struct catalogEvalRequest {
  std::string id;
  std::string version;
  std::string fixtures;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("id", &catalogEvalRequest::id),
        Field("version", &catalogEvalRequest::version),
        Field("fixtures", &catalogEvalRequest::fixtures),
    });
    return *d;
  }
};

// The job params an evaluation reads back; a member that is no text reads
// as empty.
struct evalParams {
  // Raw members keep one value of the wrong type from spoiling the others: with "version": 7,
  // textOf gives "" for the version and id still reads.
  jsonx::RawValue id, version, fixtures;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("id", &evalParams::id),
        Field("version", &evalParams::version),
        Field("fixtures", &evalParams::fixtures),
    });
    return *d;
  }
};

// Unmarshal returns an error, which is true on failure, so both a missing value and one that is no
// string end as "".
std::string textOf(const jsonx::RawValue& v) {
  std::string s;
  if (v.empty() || jsonx::Unmarshal(v.text, &s)) return "";
  return s;
}

void unknownEndpoint(server::ResponseWriter& w) { server::WriteError(w, 404, "NOT_FOUND", "unknown catalog endpoint"); }

// Whether the tool may be given the values: one it would read as a flag
// is refused before it runs, as no prompt has it (404 "NOT_FOUND") when it
// came in the path, as bad input (400 "INVALID_REQUEST") when it came in
// the query or the body. False once the refusal is written.
bool shapesOK(server::ResponseWriter& w, std::initializer_list<std::string> from_path,
              std::initializer_list<std::string> from_request) {
  // The path values are tested first, so when both kinds are bad the answer is the 404.
  for (const std::string& v : from_path) {
    if (base::Error err = query::CheckPositional(v)) {
      server::WriteError(w, 404, "NOT_FOUND", err.message());
      return false;
    }
  }
  for (const std::string& v : from_request) {
    if (base::Error err = query::CheckPositional(v)) {
      server::WriteError(w, 400, "INVALID_REQUEST", err.message());
      return false;
    }
  }
  return true;
}

// The "--vars" text of a vars member: "" for none or an empty object, the
// compact encoding with its keys in byte order otherwise. A member that is
// no object fails as the body would.
enum class VarsOutcome { kOK, kNotObject, kUnencodable };

// Encoding the parsed value again, instead of passing the client's text, makes equal objects give
// equal arguments: { "b": 1, "a": 2 } becomes {"a":2,"b":1}. A null counts as no vars, while an
// array or a number is kNotObject.
VarsOutcome varsText(const jsonx::RawValue& raw, std::string* out) {
  out->clear();
  if (raw.empty()) return VarsOutcome::kOK;
  tolq::JsonValue v;
  if (v.UnmarshalJSON(raw.text, jsonx::Strict())) return VarsOutcome::kNotObject;
  if (v.kind == tolq::JsonValue::Kind::kNull) return VarsOutcome::kOK;
  if (v.kind != tolq::JsonValue::Kind::kObject) return VarsOutcome::kNotObject;
  if (v.object.empty()) return VarsOutcome::kOK;
  if (v.MarshalJSON(out)) return VarsOutcome::kUnencodable;
  return VarsOutcome::kOK;
}

// Render and validate: the body, its id and vars, then the command.
void varsDispatch(server::ResponseWriter& w, server::Request& r, query::Runner* runner, bool render) {
  catalogVarsRequest req;
  std::string vars;
  if (!DecodeRequest(w, r, &req) || !RefuseNUL(w, {{"id", req.id}, {"version", req.version}})) return;
  // The outcome is taken here but reported in two places, which fixes which error wins. With a
  // blank id, vars of [1] give "invalid JSON body", while vars that cannot be encoded give "id is
  // required".
  VarsOutcome outcome = varsText(req.vars, &vars);
  if (outcome == VarsOutcome::kNotObject) {
    server::WriteError(w, 400, "INVALID_REQUEST", "invalid JSON body");
    return;
  }
  if (base::TrimWhiteSpace(req.id).empty()) {
    server::WriteError(w, 400, "INVALID_REQUEST", "id is required");
    return;
  }
  if (outcome == VarsOutcome::kUnencodable) {
    server::WriteError(w, 400, "INVALID_REQUEST", "invalid vars");
    return;
  }
  if (!shapesOK(w, {}, {req.id})) return;
  forwardCatalog(w, render ? runner->CatalogRender(r.ctx, req.id, req.version, vars)
                           : runner->CatalogValidate(r.ctx, req.id, req.version, vars));
}

// The GET routes below "prompts/": versions, diff, else the prompt itself.
void promptRoute(server::ResponseWriter& w, server::Request& r, query::Runner* runner, const std::string& rest) {
  // The endings are tested before the plain prompt, and an id may itself contain slashes:
  // "a/b/versions" lists the versions of "a/b". A bare "versions" lacks the slash and is looked up
  // as a prompt. The 9 here and the 5 below are the lengths of the endings.
  if (rest.ends_with("/versions")) {
    const std::string id = rest.substr(0, rest.size() - 9);
    if (shapesOK(w, {id}, {})) forwardCatalog(w, runner->CatalogVersions(r.ctx, id));
    return;
  }
  if (rest.ends_with("/diff")) {
    std::string from = r.Query("from"), to = r.Query("to");
    if (from.empty() || to.empty()) {
      server::WriteError(w, 400, "INVALID_REQUEST", "from and to query params are required");
      return;
    }
    const std::string id = rest.substr(0, rest.size() - 5);
    if (shapesOK(w, {id}, {})) forwardCatalog(w, runner->CatalogDiff(r.ctx, id, from, to));
    return;
  }
  if (shapesOK(w, {rest}, {})) forwardCatalog(w, runner->CatalogGet(r.ctx, rest, r.Query("version")));
}

}  // namespace

// The runner's failure is only text, so the status is chosen by its wording, in any letter case:
// "Prompt not found" gives 404, and a text with neither phrase gives 500. Rewording those messages
// would change the status clients see.
void forwardCatalog(server::ResponseWriter& w, const base::Result<std::string>& out) {
  if (!out.ok()) {
    const std::string& text = out.error().message();
    std::string lower = base::ToLowerASCII(text);
    if (lower.find("not found") != std::string::npos || lower.find("no version") != std::string::npos) {
      server::WriteError(w, 404, "NOT_FOUND", text);
    } else {
      server::WriteError(w, 500, "CATALOG_ERROR", text);
    }
    return;
  }
  // The output goes out as it stands, so it has to pass this check before anything of a 200 reply
  // is written.
  if (!checkToolJSON(w, *out, "CATALOG_ERROR")) return;
  server::WriteJSONRaw(w, 200, *out);
}

// The runner is held as a plain pointer and must outlive the handler.
server::Handler CatalogHandler(query::Runner* runner) {
  return [runner](server::ResponseWriter& w, server::Request& r) {
    if (!r.path.starts_with(kPrefix)) {
      unknownEndpoint(w);
      return;
    }
    // sizeof counts the closing NUL of kPrefix, hence the 1 taken off: "/api/catalog/prompts"
    // leaves "prompts".
    const std::string rest = r.path.substr(sizeof kPrefix - 1);
    if (r.method == "GET") {
      if (rest == "prompts") {
        forwardCatalog(w, runner->CatalogList(r.ctx));
      } else if (rest.starts_with("prompts/")) {
        promptRoute(w, r, runner, rest.substr(8));
      } else if (rest.starts_with("system/")) {
        if (shapesOK(w, {rest.substr(7)}, {})) {
          forwardCatalog(w, runner->CatalogSystem(r.ctx, rest.substr(7), r.Query("version")));
        }
      } else {
        unknownEndpoint(w);
      }
      // A GET ends here, so a GET of "render" gets the 404 for an unknown endpoint and not a 405.
      return;
    }
    if (r.method == "POST" && (rest == "render" || rest == "validate")) {
      varsDispatch(w, r, runner, rest == "render");
    } else if (r.method == "POST" && rest == "reload") {
      server::WriteJSON(w, 200, R"({"ok":true,"reloaded":true})");
    } else {
      unknownEndpoint(w);
    }
  };
}

// Runs one queued evaluation on the executor's behalf. Each way out passes through exactly one
// CompleteJob, which a new branch must keep to, or the job would stay marked as running.
void runCatalogEval(const base::Context& ctx, jobs::Executor* executor, query::Runner* runner, const jobs::Job& job,
                    std::chrono::nanoseconds limit) {
  executor->MarkRunning(job);
  evalParams params;
  if (!job.Params.empty()) (void)jsonx::Unmarshal(job.Params.text, &params, jsonx::Lenient());
  auto [bounded, cancel] = base::WithTimeout(ctx, limit);
  base::Result<query::EvalResult> run =
      runner->CatalogEval(bounded, textOf(params.id), textOf(params.version), textOf(params.fixtures));
  // The run is over by now, so this only releases the timeout.
  cancel();
  // Here the run gave no exit code or output of its own, so the job is failed with code 2 and an
  // empty result.
  if (!run.ok()) {
    executor->CompleteJob(job, jobs::kFailed, {}, 2, run.error().message());
    return;
  }
  const jsonx::RawValue result = jobs::OutputResult(run->out);
  const int code = run->exit_code;
  // Exit code 1 also counts as a completed evaluation; the code is stored with the result, so a
  // reader can tell it from 0.
  if (code == 0 || code == 1) {
    executor->CompleteJob(job, jobs::kCompleted, result, code, "");
    return;
  }
  std::string error = run->stderr_text;
  // Used only when the tool wrote nothing to stderr: a silent exit 2 gives "catalog eval error", a
  // silent exit 5 the text about an unexpected code.
  if (error.empty()) error = code == 2 ? "catalog eval error" : "catalog eval: unexpected exit code";
  executor->CompleteJob(job, jobs::kFailed, result, code, error);
}

// The 201 means that the job was accepted, not that the evaluation succeeded. The executor and the
// runner are used by the job after the request has ended, so both must outlive it.
Endpoint CatalogEvalHandler(jobs::Executor* executor, query::Runner* runner, std::chrono::nanoseconds limit) {
  return Methods({"POST"}, "use POST", [executor, runner, limit](server::ResponseWriter& w, server::Request& r) {
    catalogEvalRequest req;
    if (!DecodeRequest(w, r, &req) ||
        !RefuseNUL(w, {{"id", req.id}, {"version", req.version}, {"fixtures", req.fixtures}})) {
      return;
    }
    if (base::TrimWhiteSpace(req.id).empty()) {
      server::WriteError(w, 400, "INVALID_REQUEST", "id is required");
      return;
    }
    // The same trace goes into the job's params and into the reply, which lets a client match the
    // two.
    const std::string trace = generateTraceID();
    base::Result<std::string> id = base::GenerateULID();
    if (!id.ok()) {
      server::WriteError(w, 500, "DISPATCH_ERROR", id.error().message());
      return;
    }
    std::map<std::string, std::string> params = {
        {"id", req.id}, {"version", req.version}, {"fixtures", req.fixtures}, {"traceId", trace}};
    jobs::Job job;
    job.ID = *id;
    job.Type = "catalog-eval";
    job.Status = jobs::kQueued;
    base::Result<std::string> encoded = jsonx::Marshal(params);
    if (!encoded.ok()) {
      server::WriteError(w, 500, "INTERNAL_ERROR", "encode job params: " + encoded.error().message());
      return;
    }
    job.Params = jsonx::RawValue{*encoded};
    job.CreatedAt = base::Now();
    // The callback uses the job the executor hands it and captures nothing local to this request
    // by reference, as it may run after the handler has returned.
    base::Error err =
        executor->SubmitFunc(job, [executor, runner, limit](const base::Context& ctx, const jobs::Job& j) {
          runCatalogEval(ctx, executor, runner, j, limit);
        });
    if (err) {
      server::WriteError(w, 500, "DISPATCH_ERROR", err.message());
      return;
    }
    server::WriteEncoded(w, 201, jsonx::Marshal(JobAccepted{true, job.ID, trace}));
  });
}

}  // namespace zarnud::api
