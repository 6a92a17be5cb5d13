/*
 * Serves the alternatives and triggers routes from tables: each row says where the inputs come
 * from, which command to run and how to answer. A handler strips its prefix, finds the row by
 * method and remaining path, and passes it to serve. That reads and checks the inputs, runs the
 * command, checks that the output is JSON and writes it. A step that refuses writes the error
 * response itself, so its caller just returns. The handlers share no mutable state of their own.
 */
#include "zarnud/internal/routes/tools/story_tools.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/body.h"
#include "zarnud/internal/api/project_path.h"
#include "zarnud/internal/routes/tools/tool_json.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

using jsonx::Field;

namespace {

struct pathNameBody {
  std::string projectPath;
  std::string name;

  static const jsonx::RecordDesc& JsonFields() {
    // Built once on first use and never freed, so the reference returned stays valid even while
    // the process exits.
    static const auto* d = new jsonx::RecordDesc({
        Field("projectPath", &pathNameBody::projectPath),
        Field("name", &pathNameBody::name),
    });
    return *d;
  }
};

// Kept apart from pathNameBody so that a route without a second input does not look at "name" at
// all: {"projectPath":"/p/P","name":7} is accepted by evaluate.
struct pathBody {
  std::string projectPath;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({Field("projectPath", &pathBody::projectPath)});
    return *d;
  }
};

// Runs one tool command with the project path and the route's second
// input (a name or a domain; "" for routes without one).
using ToolRun = std::function<base::Result<std::string>(query::Runner*, const base::Context&, const std::string& path,
                                                        const std::string& second)>;

// One operation: where its inputs come from, what it refuses and runs, and
// how it answers.
struct toolRoute {
  const char* method;
  // The path below the prefix without its leading "/"; "" stands for the bare path.
  const char* rest;
  bool from_body;       // the body holds the inputs; else the query
  // Null means there is no second input, and its emptiness is then not tested. For body routes
  // only null or non-null matters, because the value is always read from "name"; for query routes
  // this is the parameter looked up.
  const char* second;   // the second input's name ("name", "domain"), or null
  const char* missing;  // the 400 message when an input is empty
  const char* code;     // the 500 code of a failed run
  int status;           // the success status
  bool as_sent;         // the output's bytes as they came, not re-encoded
  ToolRun run;
};

// The inputs of a route; none once a refusal is written.
struct toolInputs {
  std::string path;
  std::string second;
};

// The order matters: inputs are decoded, then tested for emptiness, and only then is the package
// looked for, so a missing path gets the route's 400 and not a 404.
std::optional<toolInputs> readInputs(server::ResponseWriter& w, server::Request& r, const toolRoute& route) {
  toolInputs in;
  if (route.from_body) {
    if (route.second != nullptr) {
      pathNameBody body;
      if (!DecodeRequest(w, r, &body) || !RefuseNUL(w, {{"name", body.name}})) return std::nullopt;
      in = {body.projectPath, body.name};
    } else {
      pathBody body;
      if (!DecodeRequest(w, r, &body)) return std::nullopt;
      in.path = body.projectPath;
    }
  } else {
    // An absent parameter comes back as an empty string, which the test below answers with the
    // route's own message.
    std::optional<std::string> path = QueryProjectPath(w, r);
    if (!path) return std::nullopt;
    in.path = *path;
    if (route.second != nullptr) in.second = r.Query(route.second);
  }
  // For example, compare with projectPath=/p/P and no name stops here, while the name " n "
  // passes, as spaces count.
  if (in.path.empty() || (route.second != nullptr && in.second.empty())) {
    server::WriteError(w, 400, "INVALID_REQUEST", route.missing);
    return std::nullopt;
  }
  if (!RequirePackage(w, r, in.path)) return std::nullopt;
  return in;
}

void serve(server::ResponseWriter& w, server::Request& r, query::Runner* runner, const toolRoute& route) {
  std::optional<toolInputs> in = readInputs(w, r, route);
  if (!in) return;
  // The run gets the request's context, which ties it to that request.
  base::Result<std::string> out = route.run(runner, r.ctx, in->path, in->second);
  if (!out.ok()) {
    server::WriteError(w, 500, route.code, out.error().message());
    return;
  }
  if (!checkToolJSON(w, *out, route.code)) return;
  // With the output {"ok": true}, the raw form keeps the space; the other form sends {"ok":true}
  // and a newline.
  if (route.as_sent) {
    server::WriteJSONRaw(w, route.status, *out);
  } else {
    server::WriteJSON(w, route.status, *out);
  }
}

// Dispatches the path below prefix (one leading "/" removed) on the table.
server::Handler toolHandler(query::Runner* runner, std::string prefix, std::string unknown,
                            std::vector<toolRoute> routes) {
  // The strings and the table are moved into the closure because it outlives this call. The runner
  // is held by pointer only and must outlive the handler.
  return [runner, prefix = std::move(prefix), unknown = std::move(unknown), routes = std::move(routes)](
             server::ResponseWriter& w, server::Request& r) {
    // "/api/story/alternatives/merge" leaves "/merge" and then "merge"; "/api/story/alternatives/"
    // leaves "/" and then "", the same row as the bare path.
    std::string rest = r.path.starts_with(prefix) ? r.path.substr(prefix.size()) : r.path;
    if (rest.starts_with("/")) rest.erase(0, 1);
    for (const toolRoute& route : routes) {
      if (r.method == route.method && rest == route.rest) {
        serve(w, r, runner, route);
        return;
      }
    }
    server::WriteError(w, 404, "NOT_FOUND", unknown);
  };
}

// The table rows store plain pointers to these messages, which works because the arrays have
// static storage.
constexpr char kNeedPathName[] = "projectPath and name are required";
constexpr char kNeedPathQuery[] = "projectPath (or project_path) query param is required";
constexpr char kNeedPathNameQuery[] = "projectPath and name query params are required";

}  // namespace

server::Handler AlternativesHandler(query::Runner* runner) {
  using R = query::Runner;
  using C = const base::Context&;
  using S = const std::string&;
  // Create is the one row with status 201 and with its output sent as it came.
  return toolHandler(runner, "/api/story/alternatives", "unknown alternatives endpoint",
                     {
                         {"POST", "", true, "name", kNeedPathName, "CREATE_FAILED", 201, true,
                          [](R* q, C ctx, S path, S name) { return q->TOLQAlternativeCreate(ctx, path, name); }},
                         {"GET", "", false, nullptr, kNeedPathQuery, "LIST_FAILED", 200, false,
                          [](R* q, C ctx, S path, S) { return q->TOLQAlternativeList(ctx, path); }},
                         {"DELETE", "", false, "name", kNeedPathNameQuery, "DISCARD_FAILED", 200, false,
                          [](R* q, C ctx, S path, S name) { return q->TOLQAlternativeDiscard(ctx, path, name); }},
                         {"GET", "compare", false, "name", kNeedPathNameQuery, "COMPARE_FAILED", 200, false,
                          [](R* q, C ctx, S path, S name) { return q->TOLQAlternativeCompare(ctx, path, name); }},
                         {"POST", "merge", true, "name", kNeedPathName, "MERGE_FAILED", 200, false,
                          [](R* q, C ctx, S path, S name) { return q->TOLQAlternativeMerge(ctx, path, name); }},
                     });
}

server::Handler TriggersHandler(query::Runner* runner) {
  using R = query::Runner;
  using C = const base::Context&;
  using S = const std::string&;
  // No row has an empty rest, so the bare triggers path is an unknown endpoint; "stale" appears
  // twice and is told apart by method.
  return toolHandler(
      runner, "/api/story/triggers", "unknown triggers endpoint",
      {
          {"POST", "evaluate", true, nullptr, "projectPath (or project_path) is required", "EVALUATE_FAILED", 200,
           false, [](R* q, C ctx, S path, S) { return q->TOLQTriggersEvaluate(ctx, path); }},
          {"GET", "stale", false, nullptr, kNeedPathQuery, "STALE_FAILED", 200, false,
           [](R* q, C ctx, S path, S) { return q->TOLQTriggersStale(ctx, path); }},
          {"DELETE", "stale", false, "domain", "projectPath and domain query params are required", "CLEAR_STALE_FAILED",
           200, false, [](R* q, C ctx, S path, S domain) { return q->TOLQTriggersClearStale(ctx, path, domain); }},
      });
}

}  // namespace zarnud::api
