/*
 * Maps requests below the prefix onto the overlay store and the store's results back onto JSON.
 * The handler strips the prefix, cuts the remainder into pieces and picks a route by piece count,
 * fixed words and method, decoding a body first where the route takes one. A success is marshalled
 * by answer or in a small wrapper record; a store failure goes through writeAuthoringError. The
 * only state is the store pointer the handler captures, so the store must outlive it.
 */
#include "zarnud/internal/routes/tools/catalog_authoring.h"

#include <map>
#include <string>
#include <vector>

#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/body.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

using jsonx::Field;

namespace {

constexpr char kPrefix[] = "/api/catalog/authoring/";

struct createRequest {
  std::string id, description, type, domain, content, outputFormat;
  std::vector<std::string> requiredVariables, optionalVariables;

  // The descriptor is built on first use, which the language makes thread-safe for a local static,
  // and is never freed, so no destructor at exit can pull it from under a running request.
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("id", &createRequest::id),
        Field("description", &createRequest::description),
        Field("type", &createRequest::type),
        Field("domain", &createRequest::domain),
        Field("content", &createRequest::content),
        Field("outputFormat", &createRequest::outputFormat),
        Field("requiredVariables", &createRequest::requiredVariables),
        Field("optionalVariables", &createRequest::optionalVariables),
    });
    return *d;
  }
};

struct versionRequest {
  std::string version, content;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("version", &versionRequest::version),
        Field("content", &versionRequest::content),
    });
    return *d;
  }
};

struct promptList {
  std::map<std::string, catalog::Artifact> prompts;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({Field("prompts", &promptList::prompts)});
    return *d;
  }
};

struct versionContent {
  std::string id, version, content;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("id", &versionContent::id),
        Field("version", &versionContent::version),
        Field("content", &versionContent::content),
    });
    return *d;
  }
};

// The pieces of rest separated by "/"; "a//b" has an empty piece.
std::vector<std::string> split(const std::string& rest) {
  // There is at least one piece: "" gives one empty piece, "tone/" gives "tone" and "", and
  // "tone/versions/1.0.0" gives three. The routes below rely on these counts.
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t slash = rest.find('/', start);
    out.push_back(rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) return out;
    start = slash + 1;
  }
}

// Writes a store result whose value is itself the whole body; T must therefore be something jsonx
// can marshal.
template <class T>
void answer(server::ResponseWriter& w, int status, const base::Result<T>& result) {
  if (!result.ok()) return writeAuthoringError(w, result.error());
  server::WriteEncoded(w, status, jsonx::Marshal(*result));
}

}  // namespace

void writeAuthoringError(server::ResponseWriter& w, const base::Error& err) {
  // The kinds are matched with Is rather than by text, so a message that also names the prompt or
  // version still gets its status.
  if (base::Is(err, catalog::ErrShadowsBase())) {
    server::WriteError(w, 409, "SHADOWS_BASE", err.message());
  } else if (base::Is(err, catalog::ErrVersionExists()) || base::Is(err, catalog::ErrAlreadyPublished())) {
    server::WriteError(w, 409, "CONFLICT", err.message());
  } else if (base::Is(err, catalog::ErrNotInOverlay())) {
    server::WriteError(w, 404, "NOT_FOUND", err.message());
  } else {
    server::WriteError(w, 500, "AUTHORING_ERROR", err.message());
  }
}

server::Handler CatalogAuthoringHandler(catalog::Store* store) {
  return [store](server::ResponseWriter& w, server::Request& r) {
    // sizeof counts the terminating NUL, hence the minus one. A path without the prefix becomes an
    // empty rest, which matches no route and ends in the 404.
    const std::string rest = r.path.starts_with(kPrefix) ? r.path.substr(sizeof kPrefix - 1) : std::string();
    const bool get = r.method == "GET", post = r.method == "POST";
    if (rest == "prompts" && get) {
      base::Result<std::map<std::string, catalog::Artifact>> all = store->List();
      if (!all.ok()) return writeAuthoringError(w, all.error());
      // The map is moved into the wrapper instead of copied; all is not read again.
      server::WriteEncoded(w, 200, jsonx::Marshal(promptList{std::move(*all)}));
      return;
    }
    if (rest == "prompts" && post) {
      createRequest req;
      // On false the refusal has already been written, so the handler must return without writing
      // a second answer.
      if (!DecodeRequest(w, r, &req)) return;
      // The braced list is positional: both variable lists come before outputFormat, unlike the
      // member order of createRequest.
      return answer(w, 201,
                    store->Create({req.id, req.description, req.type, req.domain, req.content, req.requiredVariables,
                                   req.optionalVariables, req.outputFormat}));
    }
    // 8 is the length of "prompts/". For any other rest the list stays empty, so the size tests
    // fail before an element is read.
    std::vector<std::string> p = rest.starts_with("prompts/") ? split(rest.substr(8)) : std::vector<std::string>{};
    if (p.size() == 2 && p[1] == "versions" && post) {
      versionRequest req;
      if (!DecodeRequest(w, r, &req)) return;
      return answer(w, 201, store->Update(p[0], req.version, req.content));
    }
    if (p.size() == 3 && p[1] == "versions" && get) {
      base::Result<std::string> content = store->Content(p[0], p[2]);
      if (!content.ok()) return writeAuthoringError(w, content.error());
      // The id and version are echoed from the path; only the text comes from the store.
      server::WriteEncoded(w, 200, jsonx::Marshal(versionContent{p[0], p[2], *content}));
      return;
    }
    // The action word is checked here, so the choice below can take anything but "publish" as
    // "deprecate".
    if (p.size() == 4 && p[1] == "versions" && post && (p[3] == "publish" || p[3] == "deprecate")) {
      return answer(w, 200, p[3] == "publish" ? store->Publish(p[0], p[2]) : store->Deprecate(p[0], p[2]));
    }
    server::WriteError(w, 404, "NOT_FOUND", "no route for " + r.path);
  };
}

}  // namespace zarnud::api
