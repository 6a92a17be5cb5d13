/*
 * Lists the pending suggestions kept inside a package's scene analyses, and marks them as
 * dismissed or not. Both handlers load an analysis as a generic JSON object and find the entries
 * through the same helpers, so they agree on what counts as a suggestion. Listing walks every
 * indexed scene and only reads. Dismissing locks one scene's document, edits the matching entries
 * in place and writes the whole document back. Errors from the analysis layer go through
 * writeExtractionError.
 */
#include "zarnud/internal/routes/story/pending_suggestions.h"

#include <string>
#include <vector>

#include "base/format.h"
#include "base/utf8.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/story/json_value.h"
#include "zarnud/internal/api/body.h"
#include "zarnud/internal/api/person_change.h"
#include "zarnud/internal/api/project_path.h"
#include "zarnud/internal/routes/story/analysis_lock.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/tolqdata/analyses.h"

namespace zarnud::api {

using jsonx::Field;
using jsonx::kOmitEmpty;
using tolq::JsonValue;

namespace {

constexpr char kPendingKey[] = "_pending_suggestions";

// One suggestion as sent to the client. The members are filled by position in the listing, so
// reordering them here would silently swap texts there.
struct pendingSuggestion {
  std::string sceneId, recordId, kind, suggestion, bindTo, outcome, reason;
  bool dismissed = false;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("sceneId", &pendingSuggestion::sceneId),
        Field("recordId", &pendingSuggestion::recordId),
        Field("kind", &pendingSuggestion::kind, kOmitEmpty),
        Field("suggestion", &pendingSuggestion::suggestion),
        Field("bindTo", &pendingSuggestion::bindTo, kOmitEmpty),
        Field("outcome", &pendingSuggestion::outcome),
        Field("reason", &pendingSuggestion::reason, kOmitEmpty),
        Field("dismissed", &pendingSuggestion::dismissed),
    });
    return *d;
  }
};

struct suggestionList {
  std::vector<pendingSuggestion> suggestions;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({Field("suggestions", &suggestionList::suggestions)});
    return *d;
  }
};

// dismissed starts as false, and false means undo: it removes the mark.
struct suggestionDismissal {
  std::string projectPath, sceneId, recordId;
  bool dismissed = false;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("projectPath", &suggestionDismissal::projectPath),
        Field("sceneId", &suggestionDismissal::sceneId),
        Field("recordId", &suggestionDismissal::recordId),
        Field("dismissed", &suggestionDismissal::dismissed),
    });
    return *d;
  }
};

struct dismissedAnswer {
  bool dismissed = false;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({Field("dismissed", &dismissedAnswer::dismissed)});
    return *d;
  }
};

// The scene's analysis document as a generic object.
base::Result<JsonValue> sceneAnalysisDoc(const base::Context& ctx, const std::string& root,
                                         const std::string& scene_id) {
  // Reads, parses and checks the kind, so callers can use the object member without testing it
  // again. A failure names the scene, and a parse error keeps its cause.
  base::Result<std::string> text = tolqdata::Analysis(ctx, root, "scene", scene_id);
  if (!text.ok()) return text.error();
  JsonValue doc;
  if (base::Error err = doc.UnmarshalJSON(*text, jsonx::Lenient())) {
    return base::Errorf("decode scene analysis %s: %w", scene_id, err);
  }
  if (doc.kind != JsonValue::Kind::kObject) return base::Errorf("scene analysis %s is no JSON object", scene_id);
  return doc;
}

// The member's text, "" when it holds none.
std::string textOf(const JsonValue& entry, const std::string& name) {
  // Numbers, null and other non-text values read as "", the same as a missing member, so malformed
  // entries do not fail the request.
  auto it = entry.object.find(name);
  return it != entry.object.end() && it->second.kind == JsonValue::Kind::kString ? it->second.string : "";
}

// The object entries of the document's pending list.
std::vector<JsonValue*> pendingEntries(JsonValue* doc) {
  // The result points into doc, so doc must outlive it and its list must not grow or shrink
  // meanwhile. A missing list, or one that is no array, gives no entries.
  std::vector<JsonValue*> out;
  auto list = doc->object.find(kPendingKey);
  if (list == doc->object.end() || list->second.kind != JsonValue::Kind::kArray) return out;
  for (JsonValue& entry : list->second.array) {
    // Entries that are not objects are left out here but stay in the document when it is written
    // back.
    if (entry.kind == JsonValue::Kind::kObject) out.push_back(&entry);
  }
  return out;
}

}  // namespace

void dashboardPendingSuggestions(server::ResponseWriter& w, server::Request& r) {
  std::string root = requireProjectPath(w, r);
  if (root.empty()) return;
  base::Result<tolqdata::AnalysisIndexMap> index = tolqdata::AnalysisIndex(r.ctx, root);
  if (!index.ok()) return writeExtractionError(w, root, index.error());
  suggestionList list;
  for (const std::string& scene : (*index)["scene"]) {
    base::Result<JsonValue> doc = sceneAnalysisDoc(r.ctx, root, scene);
    // One unreadable scene fails the whole listing; nothing has been sent yet, so the error can
    // still be the reply.
    if (!doc.ok()) return writeExtractionError(w, root, doc.error());
    for (const JsonValue* entry : pendingEntries(&*doc)) {
      auto dismissed = entry->object.find("dismissed");
      // The stored members use snake case and the answer camel case. dismissed counts only as a
      // boolean: true is dismissed, while the text "true" or a missing member reads as false.
      list.suggestions.push_back({scene, textOf(*entry, "record_id"), textOf(*entry, "kind"),
                                  textOf(*entry, "suggestion"), textOf(*entry, "bind_to"), textOf(*entry, "outcome"),
                                  textOf(*entry, "reason"),
                                  dismissed != entry->object.end() &&
                                      dismissed->second.kind == JsonValue::Kind::kBool && dismissed->second.boolean});
    }
  }
  server::WriteEncoded(w, 200, jsonx::Marshal(list));
}

void dashboardDismissSuggestion(server::ResponseWriter& w, server::Request& r) {
  suggestionDismissal req;
  if (!DecodeRequest(w, r, &req, {.first_value = true})) return;
  // The trimmed path is used from here on, for the lock as well as for reading and writing.
  const std::string root(base::TrimWhiteSpace(req.projectPath));
  // Requiring a record ID also keeps entries without one from matching, since textOf gives "" for
  // them.
  if (root.empty() || req.sceneId.empty() || req.recordId.empty()) {
    server::WriteError(w, 400, "INVALID_REQUEST", "projectPath, sceneId and recordId are required");
    return;
  }
  if (!RequirePackage(w, r, root)) return;
  // Taken before the read and held until the handler returns, so another holder of the same lock
  // cannot change the document between the read and the replacement and have its change
  // overwritten.
  AnalysisDocumentLock hold(root, "scene", req.sceneId);
  base::Result<JsonValue> doc = sceneAnalysisDoc(r.ctx, root, req.sceneId);
  if (!doc.ok()) return writeExtractionError(w, root, doc.error());
  bool matched = false;
  for (JsonValue* entry : pendingEntries(&*doc)) {
    // The loop does not stop at the first match: two entries with the same record ID are both
    // changed.
    if (textOf(*entry, "record_id") != req.recordId) continue;
    matched = true;
    if (req.dismissed) {
      entry->object["dismissed"] = JsonValue::Bool(true);
    } else {
      // Undoing removes the member instead of storing false; the listing reads both the same.
      // Erasing an absent member does nothing, so undoing twice still succeeds.
      entry->object.erase("dismissed");
    }
  }
  // Returns before the write, so an unknown record leaves the stored analysis untouched.
  if (!matched) {
    server::WriteError(w, 404, "NOT_FOUND", "the scene's analysis holds no suggestion for that record");
    return;
  }
  std::string bytes;
  // The whole document is encoded again, carrying along the members this handler does not touch.
  // Replacing is skipped if encoding fails.
  base::Error err = doc->MarshalJSON(&bytes);
  if (!err) err = tolqdata::ReplaceAnalysis(r.ctx, root, "scene", req.sceneId, bytes);
  if (err) return writeExtractionError(w, root, err);
  server::WriteEncoded(w, 200, jsonx::Marshal(dismissedAnswer{req.dismissed}));
}

}  // namespace zarnud::api
