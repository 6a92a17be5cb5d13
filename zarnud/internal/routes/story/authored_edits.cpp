/*
 * Turns one POST or DELETE body into one recorded story change on a character, an object or a
 * location. The three public functions differ just in the authoredKind they pass to a shared
 * handler, which decodes the body, checks the project, settles the id, stamps the change and then
 * calls the kind's create or remove callback. A step that fails ends the request, so the callback
 * runs after the earlier steps have succeeded. No state is kept between requests; the closure
 * holds the kind and nothing that a request alters.
 */
#include "zarnud/internal/routes/story/authored_edits.h"

#include <functional>
#include <map>

#include "base/utf8.h"
#include "tolqprotocol/edits/characters.h"
#include "tolqprotocol/edits/locations.h"
#include "tolqprotocol/entity/object_ops.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/body.h"
#include "zarnud/internal/api/person_change.h"
#include "zarnud/internal/api/project_path.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

using jsonx::Field;

namespace {

// One shape serves all kinds and both methods, so members a kind has no use for are decoded and
// ignored: identityKind reaches object creation alone, and an id sent with a POST is replaced by a
// minted one.
struct authoredRequest {
  std::string projectPath;
  std::string name;
  std::string identityKind;
  std::string characterId;
  std::string objectId;
  std::string locationId;

  static const jsonx::RecordDesc& JsonFields() {
    // Built on the first call, which the language makes safe between threads for a function-local
    // static. The table is never deleted, so it stays valid even while the process exits.
    static const auto* d = new jsonx::RecordDesc({
        Field("projectPath", &authoredRequest::projectPath),
        Field("name", &authoredRequest::name),
        Field("identityKind", &authoredRequest::identityKind),
        Field("characterId", &authoredRequest::characterId),
        Field("objectId", &authoredRequest::objectId),
        Field("locationId", &authoredRequest::locationId),
    });
    return *d;
  }
};

using Commit = std::function<base::Result<tolq::LedgerChange>(const base::Context& ctx, const std::string& root,
                                                              const authoredRequest& req, const std::string& id,
                                                              const tolq::LedgerChange& change)>;

// One kind's route: its id prefix and answer key, how it creates and
// deletes, and which body member names the entity to delete.
struct authoredKind {
  const char* prefix;
  const char* key;
  // Both callbacks share one signature so that the handler can choose between them in a single
  // expression.
  Commit create;
  Commit remove;
  // A pointer to member lets the shared handler read the right id: for objects,
  // req.*kind.id_member is req.objectId.
  std::string authoredRequest::*id_member;
};

// The kind is moved into the closure, so the endpoint owns its callbacks. prefix and key stay bare
// pointers and must outlive the endpoint, as string literals do.
Endpoint authoredHandler(authoredKind kind) {
  return Methods({"POST", "DELETE"}, "use POST or DELETE",
                 [kind = std::move(kind)](server::ResponseWriter& w, server::Request& r) {
                   authoredRequest req;
                   if (!DecodeRequest(w, r, &req)) return;
                   // Trimmed before the test, so a path of blanks gets the same 400 as a missing
                   // one, and later calls see the trimmed form.
                   std::string root(base::TrimWhiteSpace(req.projectPath));
                   if (root.empty()) {
                     server::WriteError(w, 400, "INVALID_REQUEST", "projectPath is required");
                     return;
                   }
                   if (!RequirePackage(w, r, root)) return;
                   std::map<std::string, jsonx::RawValue> answer;
                   // On DELETE an absent id stays empty here and is passed on; the library call
                   // answers for it.
                   std::string id = req.*kind.id_member;
                   if (r.method == "POST") {
                     base::Result<std::string> minted = mintID(kind.prefix);
                     if (!minted.ok()) return writeExtractionError(w, root, minted.error());
                     id = *minted;
                   }
                   // Made before the callback runs, so a failure here leaves the story unchanged.
                   base::Result<tolq::LedgerChange> stamp = personChange();
                   if (!stamp.ok()) return writeExtractionError(w, root, stamp.error());
                   base::Result<tolq::LedgerChange> change =
                       (r.method == "POST" ? kind.create : kind.remove)(r.ctx, root, req, id, *stamp);
                   if (!change.ok()) return writeExtractionError(w, root, change.error());
                   base::Result<std::string> made = jsonx::Marshal(id), recorded = jsonx::Marshal(*change);
                   // When made is good, recorded must be the result that failed, so the failed one
                   // is what gets passed on.
                   if (!made.ok() || !recorded.ok()) return server::WriteEncoded(w, 200, made.ok() ? recorded : made);
                   // A client learns the minted id from this member; a deletion answers with
                   // "change" alone.
                   if (r.method == "POST") answer[kind.key] = jsonx::RawValue{*made};
                   answer["change"] = jsonx::RawValue{*recorded};
                   server::WriteEncoded(w, 200, jsonx::Marshal(answer));
                 });
}

}  // namespace

// The remove callback leaves its request parameter unnamed because the id and the stamp are all it
// needs.
Endpoint CharacterAuthoredHandler() {
  return authoredHandler({"character_", "characterId",
                          [](const base::Context& ctx, const std::string& root, const authoredRequest& req,
                             const std::string& id, const tolq::LedgerChange& change) {
                            return tolq::CreateCharacter(ctx, root, tolq::CharacterCreation{id, req.name, change});
                          },
                          [](const base::Context& ctx, const std::string& root, const authoredRequest&,
                             const std::string& id, const tolq::LedgerChange& change) {
                            return tolq::DeleteCharacter(ctx, root, tolq::CharacterDeletion{id, change});
                          },
                          &authoredRequest::characterId});
}

// identityKind is passed on unchecked, so the library decides which kinds it takes and its error
// becomes the reply.
Endpoint ObjectAuthoredHandler() {
  return authoredHandler(
      {"object_", "objectId",
       [](const base::Context& ctx, const std::string& root, const authoredRequest& req, const std::string& id,
          const tolq::LedgerChange& change) {
         return tolq::CreateObject(ctx, root, tolq::ObjectCreation{id, req.name, req.identityKind, change});
       },
       [](const base::Context& ctx, const std::string& root, const authoredRequest&, const std::string& id,
          const tolq::LedgerChange& change) {
         return tolq::DeleteObject(ctx, root, tolq::ObjectDeletion{id, change});
       },
       &authoredRequest::objectId});
}

Endpoint LocationAuthoredHandler() {
  return authoredHandler({"location_", "locationId",
                          [](const base::Context& ctx, const std::string& root, const authoredRequest& req,
                             const std::string& id, const tolq::LedgerChange& change) {
                            return tolq::CreateLocation(ctx, root, tolq::LocationCreation{id, req.name, change});
                          },
                          [](const base::Context& ctx, const std::string& root, const authoredRequest&,
                             const std::string& id, const tolq::LedgerChange& change) {
                            return tolq::DeleteLocation(ctx, root, tolq::LocationDeletion{id, change});
                          },
                          &authoredRequest::locationId});
}

}  // namespace zarnud::api
