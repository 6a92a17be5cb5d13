/*
 * Adds, retires and corrects the names that tie records to a character, and answers with what each
 * edit did. Both handlers begin in readPersonRequest, where an empty result means the reply is
 * already written, and then stamp the change before calling the library. An added alias is
 * followed by a re-check of the pending mentions, whose failure is reported inside a 200. A
 * retired alias is followed by loading the records still bound under it.
 */
#include "zarnud/internal/routes/story/character_aliases.h"

#include <map>
#include <optional>

#include "base/format.h"
#include "base/utf8.h"
#include "tolqprotocol/claims/entity_appearance.h"
#include "tolqprotocol/claims/reference.h"
#include "tolqprotocol/edits/aliases.h"
#include "tolqprotocol/edits/bind_correction.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/story/name_registry.h"
#include "tolqprotocol/story/names.h"
#include "zarnud/internal/api/body.h"
#include "zarnud/internal/api/log.h"
#include "zarnud/internal/api/pending_binding.h"
#include "zarnud/internal/api/person_change.h"
#include "zarnud/internal/api/project_path.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

using jsonx::Field;
using jsonx::kOmitEmpty;

// No member is marked kOmitEmpty, so an empty text or a line number of 0 is still written.
const jsonx::RecordDesc& boundRecord::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("id", &boundRecord::id),
      Field("kind", &boundRecord::kind),
      Field("name", &boundRecord::name),
      Field("sceneId", &boundRecord::sceneId),
      Field("lineNumber", &boundRecord::lineNumber),
      Field("lineText", &boundRecord::lineText),
  });
  return *d;
}

namespace {

struct characterAliasRequest {
  std::string projectPath;
  std::string characterId;
  std::string alias;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("projectPath", &characterAliasRequest::projectPath),
        Field("characterId", &characterAliasRequest::characterId),
        Field("alias", &characterAliasRequest::alias),
    });
    return *d;
  }
};

struct characterBindCorrectionRequest {
  std::string projectPath;
  std::string recordId;
  // May be empty, which asks for the occurrence to be moved to a newly minted character.
  std::string newCharacterId;
  std::string note;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("projectPath", &characterBindCorrectionRequest::projectPath),
        Field("recordId", &characterBindCorrectionRequest::recordId),
        Field("newCharacterId", &characterBindCorrectionRequest::newCharacterId),
        Field("note", &characterBindCorrectionRequest::note),
    });
    return *d;
  }
};

// The answers are written with their members in name order.
struct addAnswer {
  // Written even at 0. It also stays 0 when the re-check fails, so recheckError is what tells
  // "nothing bound" from "not checked".
  int64_t bound = 0;
  std::string recheckError;
  // Left unset when the edit changed nothing, and then dropped from the JSON.
  std::optional<tolq::LedgerChange> change;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("bound", &addAnswer::bound),
        Field("change", &addAnswer::change, kOmitEmpty),
        Field("recheckError", &addAnswer::recheckError, kOmitEmpty),
    });
    return *d;
  }
};

// removeAlias fills this by position, so the declaration order matters to it, while JsonFields
// sets the order in the answer. A member added in the middle would shift the initializer.
struct removeAnswer {
  bool downgraded = false;
  std::vector<boundRecord> boundRecords;
  std::optional<tolq::LedgerChange> change;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("boundRecords", &removeAnswer::boundRecords),
        Field("change", &removeAnswer::change, kOmitEmpty),
        Field("downgraded", &removeAnswer::downgraded),
    });
    return *d;
  }
};

struct correctionAnswer {
  // Not optional, unlike in the other answers: a correction that succeeds writes its change
  // whatever the sequence.
  tolq::LedgerChange change;
  std::string characterId;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("change", &correctionAnswer::change),
        Field("characterId", &correctionAnswer::characterId),
    });
    return *d;
  }
};

// The body's trimmed project path, or "" once 400 is written.
template <class T>
std::string readPersonRequest(server::ResponseWriter& w, const server::Request& r, T* req) {
  // The empty string can stand for failure because a blank path is itself refused, so a root that
  // passes the checks is not empty. Callers must return at once on "" and write nothing more.
  if (!DecodeRequest(w, r, req)) return "";
  std::string root(base::TrimWhiteSpace(req->projectPath));
  if (root.empty()) {
    server::WriteError(w, 400, "INVALID_REQUEST", "projectPath is required");
    return "";
  }
  return RequirePackage(w, r, root) ? root : "";
}

// The change when it committed something.
std::optional<tolq::LedgerChange> committed(const tolq::LedgerChange& change) {
  // A sequence of 0 marks an edit that recorded nothing. Posting "bobby" when the character
  // already has "Bobby" gives such a change, and the answer then has no "change" member.
  if (change.seq == 0) return std::nullopt;
  return change;
}

// Runs once the alias edit has succeeded, so a failure here must not read as a failed edit: it is
// logged, its message goes into the answer, and bound keeps its 0.
void recheckPending(const base::Context& ctx, const std::string& root, addAnswer* answer) {
  base::Result<int64_t> bound = bindPending(ctx, root);
  if (bound.ok()) {
    answer->bound = *bound;
    return;
  }
  logLine(base::Sprintf("character alias: re-check of pending mentions in %s: %v", root, bound.error()));
  answer->recheckError = bound.error().message();
}

// The library has to be told which origin it is retiring, so the name is looked up first. The call
// at the end is qualified with tolq and is therefore not a recursion.
base::Result<tolq::AliasRetirement> retireCharacterAlias(const base::Context& ctx, const std::string& root,
                                                         const tolq::CharacterAliasEdit& edit) {
  base::Result<tolq::Handle<tolq::CharacterRegistry>> registry = tolq::Load<tolq::CharacterRegistry>(ctx, root, "");
  if (!registry.ok()) return registry.error();
  const auto& names = registry->Value()->names;
  // Registry keys are normalized names; looking up "Rob" as typed would miss the entry "rob".
  auto it = names.find(tolq::NormalizeName(edit.alias));
  // A name the registry lacks, or holds with some other origin, goes on as "authored" and is left
  // for the library to refuse.
  const bool introduced = it != names.end() && it->second.origin == "introduced";
  return tolq::retireCharacterAlias(ctx, root, introduced ? "introduced" : "authored", edit);
}

void addAlias(server::ResponseWriter& w, server::Request& r, const std::string& root,
              const tolq::CharacterAliasEdit& edit) {
  base::Result<tolq::LedgerChange> change = tolq::AddCharacterAlias(r.ctx, root, edit);
  if (!change.ok()) return writeExtractionError(w, root, change.error());
  addAnswer answer;
  // Comes after the edit because the new alias is what lets pending mentions match. It runs even
  // when the alias was already there, so repeating the POST retries a re-check that failed.
  recheckPending(r.ctx, root, &answer);
  answer.change = committed(*change);
  server::WriteEncoded(w, 200, jsonx::Marshal(answer));
}

void removeAlias(server::ResponseWriter& w, server::Request& r, const std::string& root,
                 const tolq::CharacterAliasEdit& edit) {
  base::Result<tolq::AliasRetirement> retired = retireCharacterAlias(r.ctx, root, edit);
  if (!retired.ok()) return writeExtractionError(w, root, retired.error());
  base::Result<std::vector<boundRecord>> records = readBoundRecords(r.ctx, root, retired->records);
  if (!records.ok()) return writeExtractionError(w, root, records.error());
  // observed becomes "downgraded": the name was kept as an observed one because bound records
  // still carry it.
  removeAnswer answer{retired->observed, *records, committed(retired->change)};
  server::WriteEncoded(w, 200, jsonx::Marshal(answer));
}

}  // namespace

// All or nothing: an error discards the records gathered so far. An empty list of ids gives an
// empty result, not an error.
base::Result<std::vector<boundRecord>> readBoundRecords(const base::Context& ctx, const std::string& root,
                                                        const std::vector<std::string>& ids) {
  std::vector<boundRecord> out;
  for (const std::string& id : ids) {
    // The prefix alone picks the type to load. An id without "ref_" is tried as an appearance, and
    // that load decides whether it exists.
    if (id.starts_with("ref_")) {
      base::Result<tolq::Handle<tolq::Reference>> ref = tolq::Load<tolq::Reference>(ctx, root, id);
      if (!ref.ok()) return ref.error();
      const tolq::Reference& v = *ref->Value();
      out.push_back(boundRecord{v.id, "reference", v.name, v.scene_id, v.line_number, v.line_text});
    } else {
      base::Result<tolq::Handle<tolq::EntityAppearance>> a = tolq::Load<tolq::EntityAppearance>(ctx, root, id);
      if (!a.ok()) return a.error();
      const tolq::EntityAppearance& v = *a->Value();
      out.push_back(boundRecord{v.id, "entityAppearance", v.name, v.scene_id, v.line_number, v.line_text});
    }
  }
  return out;
}

Endpoint CharacterAliasesHandler() {
  return Methods({"POST", "DELETE"}, "use POST or DELETE", [](server::ResponseWriter& w, server::Request& r) {
    characterAliasRequest req;
    std::string root = readPersonRequest(w, r, &req);
    if (root.empty()) return;
    base::Result<tolq::LedgerChange> change = personChange();
    if (!change.ok()) return writeExtractionError(w, root, change.error());
    tolq::CharacterAliasEdit edit{req.characterId, req.alias, *change};
    // Methods admits just these two, so whatever is not a POST here is a DELETE.
    if (r.method == "POST") return addAlias(w, r, root, edit);
    removeAlias(w, r, root, edit);
  });
}

Endpoint CharacterBindCorrectionHandler() {
  return Methods({"POST"}, "use POST", [](server::ResponseWriter& w, server::Request& r) {
    characterBindCorrectionRequest req;
    std::string root = readPersonRequest(w, r, &req);
    if (root.empty()) return;
    std::string target = req.newCharacterId;
    // The id is minted here rather than by the library so that the answer can name the new
    // character. For an existing target the answer repeats the id that was sent.
    if (target.empty()) {
      base::Result<std::string> id = mintID("character_");
      if (!id.ok()) return writeExtractionError(w, root, id.error());
      target = *id;
    }
    base::Result<tolq::LedgerChange> stamp = personChange();
    if (!stamp.ok()) return writeExtractionError(w, root, stamp.error());
    base::Result<tolq::LedgerChange> change =
        tolq::CorrectCharacterBind(r.ctx, root, req.recordId, target, stamp->actor, stamp->at, stamp->id, req.note);
    if (!change.ok()) return writeExtractionError(w, root, change.error());
    server::WriteEncoded(w, 200, jsonx::Marshal(correctionAnswer{*change, target}));
  });
}

}  // namespace zarnud::api
