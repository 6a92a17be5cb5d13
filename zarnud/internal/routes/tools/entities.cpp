/*
 * Creates, updates and deletes a project's entities, each by one graph call of the runner.
 * EntityHandler picks the operation from path and method, and serve has readRequest decode and
 * check the body before it calls the runner under the request's context and writes the reply. When
 * readRequest returns false the refusal is already written, so serve just returns. The runner
 * pointer is the only state, and the runner must outlive the handler.
 */
#include "zarnud/internal/routes/tools/entities.h"

#include <string>

#include "base/strings.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/body.h"
#include "zarnud/internal/api/project_path.h"
#include "zarnud/internal/routes/tools/tool_json.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

using jsonx::Field;

namespace {

constexpr char kPrefix[] = "/api/entities/";
// The refusal text in readRequest spells out the same three names, so a change here needs one
// there.
constexpr std::string_view kEntityTypes[] = {"character", "scene", "location"};

// The body of all three operations; data keeps the member's JSON text as
// it stood in the body.
struct entityRequest {
  std::string projectPath;
  std::string entityType;
  std::string entityId;
  // Only its presence is checked here; the text goes to the runner unparsed.
  jsonx::RawValue data;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("projectPath", &entityRequest::projectPath),
        Field("entityType", &entityRequest::entityType),
        Field("entityId", &entityRequest::entityId),
        Field("data", &entityRequest::data),
    });
    return *d;
  }
};

struct deletedAnswer {
  bool ok = true;
  bool deleted = true;
  std::string id;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("ok", &deletedAnswer::ok),
        Field("deleted", &deletedAnswer::deleted),
        Field("id", &deletedAnswer::id),
    });
    return *d;
  }
};

enum class Op { kCreate, kUpdate, kDelete };

// The body once its members pass the operation's checks; false once a
// refusal is written.
bool readRequest(server::ResponseWriter& w, server::Request& r, Op op, entityRequest* req) {
  // A JSON string can carry a NUL through an escape, and a C string would end there, cutting the
  // id short; such an id is refused before anything else is checked.
  if (!DecodeRequest(w, r, req) || !RefuseNUL(w, {{"entityId", req->entityId}})) return false;
  // An empty entityType counts as missing, so it gets the "required" message and not the one
  // listing the types.
  bool missing = req->projectPath.empty() || req->entityType.empty();
  const char* message = "projectPath, entityType, and data are required";
  if (op == Op::kCreate) {
    // A create needs no entityId; if one is sent, serve does not pass it on.
    missing = missing || req->data.empty();
  } else if (op == Op::kUpdate) {
    missing = missing || req->entityId.empty() || req->data.empty();
    message = "projectPath, entityType, entityId, and data are required";
  } else {
    missing = missing || req->entityId.empty();
    message = "projectPath, entityType, and entityId are required";
  }
  if (missing) {
    server::WriteError(w, 400, "INVALID_REQUEST", message);
    return false;
  }
  if (!base::OneOf(req->entityType, kEntityTypes)) {
    server::WriteError(w, 400, "INVALID_REQUEST", "entityType must be character, scene, or location");
    return false;
  }
  return AcceptProjectPath(w, req->projectPath);
}

void serve(server::ResponseWriter& w, server::Request& r, query::Runner* runner, Op op) {
  entityRequest req;
  if (!readRequest(w, r, op, &req)) return;
  if (op == Op::kDelete) {
    base::Result<std::string> out = runner->GraphDelete(r.ctx, req.projectPath, req.entityType, req.entityId);
    if (!out.ok()) {
      server::WriteError(w, 500, "DELETE_FAILED", out.error().message());
      return;
    }
    // The tool's output is not relayed: the id in the answer is the one from the request.
    server::WriteEncoded(w, 200, jsonx::Marshal(deletedAnswer{true, true, req.entityId}));
    return;
  }
  const bool create = op == Op::kCreate;
  // An update uses this code twice, for a failed run and for output that is not one JSON document.
  const char* code = create ? "WRITE_FAILED" : "UPDATE_FAILED";
  base::Result<std::string> out =
      create ? runner->GraphWrite(r.ctx, req.projectPath, req.entityType, req.data.text)
             : runner->GraphUpdate(r.ctx, req.projectPath, req.entityType, req.entityId, req.data.text);
  if (!out.ok()) {
    server::WriteError(w, 500, code, out.error().message());
    return;
  }
  // A create passes whatever the tool printed; an update must print one
  // JSON document, or nothing.
  if (!create && !out->empty() && !checkToolJSON(w, *out, code)) return;
  // Empty output becomes "{}", so that the client still receives a JSON body.
  server::WriteJSONRaw(w, create ? 201 : 200, out->empty() ? "{}" : *out);
}

}  // namespace

server::Handler EntityHandler(query::Runner* runner) {
  return [runner](server::ResponseWriter& w, server::Request& r) {
    std::string rest = r.path.starts_with(kPrefix) ? r.path.substr(sizeof kPrefix - 1) : std::string();
    // One closing slash is forgiven: "create/" becomes "create", but "create//" becomes "create/"
    // and is unknown.
    if (rest.ends_with("/")) rest.pop_back();
    if (rest == "create" && r.method == "POST") {
      serve(w, r, runner, Op::kCreate);
    } else if (rest == "update" && r.method == "PUT") {
      serve(w, r, runner, Op::kUpdate);
    } else if (rest == "delete" && r.method == "DELETE") {
      serve(w, r, runner, Op::kDelete);
    } else {
      // A known word with the wrong method, such as GET on "create", ends here as well, so it is a
      // 404 and not a 405.
      server::WriteError(w, 404, "NOT_FOUND", "unknown entities endpoint");
    }
  };
}

}  // namespace zarnud::api
