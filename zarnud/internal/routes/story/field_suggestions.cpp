/*
 * Turns one POST into a prompt and a reply. The handler first runs the refusals that need only the
 * request, then checks the package, after which gatherEntityContext collects JSON objects tagged
 * by source and buildSuggestionPrompt renders them as text for a single call to the runner. Text
 * from the runner goes out as suggestAnswer; an error or empty text goes out as pendingAnswer. The
 * source tags serve twice, as headings in the prompt and as context_used in the reply. The
 * endpoint keeps only the runner pointer, so the runner must outlive it.
 */
#include "zarnud/internal/routes/story/field_suggestions.h"

#include "base/format.h"
#include "base/strings.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/media/casting.h"
#include "tolqprotocol/store/handle.h"
#include "zarnud/internal/api/body.h"
#include "zarnud/internal/api/project_path.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/routes/story/character_id.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/tolqdata/analyses.h"

namespace zarnud::api {

using jsonx::Field;

namespace {

// The 400 message in SuggestHandler spells out this list, and gatherEntityContext branches on the
// same words. A type added here alone would be accepted but could get no context beyond its
// analysis.
constexpr std::string_view kEntityTypes[] = {"character", "scene", "location"};

struct suggestRequest {
  std::string projectPath, entityType, entityId, field, context;

  static const jsonx::RecordDesc& JsonFields() {
    // Built on the first call and never deleted, so no destructor runs on it at exit while another
    // thread may still be using it.
    static const auto* d = new jsonx::RecordDesc({
        Field("projectPath", &suggestRequest::projectPath),
        Field("entityType", &suggestRequest::entityType),
        Field("entityId", &suggestRequest::entityId),
        Field("field", &suggestRequest::field),
        Field("context", &suggestRequest::context),
    });
    return *d;
  }
};

struct suggestAnswer {
  std::string suggestion;
  std::string confidence;
  std::vector<std::string> context_used;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("suggestion", &suggestAnswer::suggestion),
        Field("confidence", &suggestAnswer::confidence),
        Field("context_used", &suggestAnswer::context_used),
    });
    return *d;
  }
};

// The defaults hold the fixed parts of the reply, so the handler sets only context_used and
// prompt. The suggestion stays empty but is still sent as "".
struct pendingAnswer {
  std::string suggestion;
  std::string confidence = "pending";
  std::vector<std::string> context_used;
  std::string prompt;
  std::string status = "provider_required";
  std::string message = "LLM suggestion requires a configured analysis provider. Prompt is ready for dispatch.";

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("suggestion", &pendingAnswer::suggestion),
        Field("confidence", &pendingAnswer::confidence),
        Field("context_used", &pendingAnswer::context_used),
        Field("prompt", &pendingAnswer::prompt),
        Field("status", &pendingAnswer::status),
        Field("message", &pendingAnswer::message),
    });
    return *d;
  }
};

// text as a JSON object; none when it is another value or no JSON.
std::optional<tolq::JsonObject> objectOf(std::string_view text) {
  tolq::JsonValue v;
  // The parse returns an error, true on failure, so the left side catches text that is no JSON.
  // The kind test then drops the rest: "[1]" parses, yet gives none.
  if (v.UnmarshalJSON(text, jsonx::Lenient()) || v.kind != tolq::JsonValue::Kind::kObject) return std::nullopt;
  return std::move(v.object);
}

}  // namespace

base::Result<std::vector<EntityContext>> gatherEntityContext(const base::Context& ctx, query::Runner* runner,
                                                             const std::string& root, const std::string& type,
                                                             const std::string& id) {
  std::vector<EntityContext> pieces;
  // There is no else: an analysis that fails to load, or is no object, just leaves its piece out.
  if (base::Result<std::string> analysis = tolqdata::Analysis(ctx, root, type, id); analysis.ok()) {
    if (std::optional<tolq::JsonObject> o = objectOf(*analysis)) pieces.push_back({"analysis", std::move(*o)});
  }
  if (type == "character" || type == "location") {
    base::Result<std::string> graph = type == "character" ? runner->QueryGraphCharacterContext(ctx, root, id)
                                                          : runner->QueryGraphLocationContext(ctx, root, id);
    // A failed query, empty output and output that is no object all end the same way, without a
    // graph piece and without an error.
    if (graph.ok() && !graph->empty()) {
      if (std::optional<tolq::JsonObject> o = objectOf(*graph)) pieces.push_back({"graph", std::move(*o)});
    }
  }
  if (type == "character") {
    base::Result<tolq::Handle<tolq::CharacterAppearance>> h = tolq::Load<tolq::CharacterAppearance>(ctx, root, id);
    if (!h.ok()) {
      // Not found is the ordinary case of a character without an appearance. Another error ends
      // the gathering and drops the pieces already collected.
      if (!base::Is(h.error(), tolq::ErrNotFound())) return h.error();
    } else {
      // The typed value goes through JSON text and back, so that it takes the same object form as
      // the other pieces.
      base::Result<std::string> json = jsonx::Marshal(*h->Value());
      if (!json.ok()) return json.error();
      std::optional<tolq::JsonObject> o = objectOf(*json);
      if (!o) return base::Errorf("appearance of %s is no JSON object", id);
      pieces.push_back({"appearance", std::move(*o)});
    }
  }
  // May be empty and still ok; the caller turns that into its 404.
  return pieces;
}

std::string buildSuggestionPrompt(const std::string& type, const std::string& field,
                                  const std::vector<EntityContext>& pieces, const std::string& extra) {
  std::string prompt =
      base::Sprintf("Based on the following %s data, suggest a value for the field '%s'.\n\n", type, field);
  for (const EntityContext& piece : pieces) {
    base::Result<std::string> data = jsonx::MarshalIndent(tolq::JsonValue::Object(piece.data), "  ");
    // A piece that cannot be encoded keeps its heading and shows "{}", so the prompt still names
    // each source listed in context_used.
    prompt += base::Sprintf("--- %s data ---\n%s\n\n", piece.source, data.ok() ? *data : "{}");
  }
  if (!extra.empty()) prompt += base::Sprintf("Additional context: %s\n\n", extra);
  prompt += base::Sprintf("Provide a concise, appropriate value for '%s'. Respond with just the value, no explanation.",
                          field);
  return prompt;
}

Endpoint SuggestHandler(query::Runner* runner) {
  return Methods({"POST"}, "use POST", [runner](server::ResponseWriter& w, server::Request& r) {
    suggestRequest req;
    BodyOptions options;
    // Member names match in any case, so "PROJECTPATH" fills projectPath, and text after the first
    // JSON value is let through.
    options.case_blind = true;
    options.first_value = true;
    // Both calls write their own refusal before returning false, so the handler must leave without
    // writing again.
    if (!DecodeRequest(w, r, &req, options) ||
        !RefuseNUL(w, {{"entityId", req.entityId}, {"field", req.field}, {"context", req.context}})) {
      return;
    }
    // Comes before the type check, so a request with no entityType is told that it is required,
    // not that it is of a wrong kind.
    if (req.projectPath.empty() || req.entityType.empty() || req.entityId.empty() || req.field.empty()) {
      server::WriteError(w, 400, "INVALID_REQUEST", "projectPath, entityType, entityId, and field are required");
      return;
    }
    if (!base::OneOf(req.entityType, kEntityTypes)) {
      server::WriteError(w, 400, "INVALID_REQUEST", "entityType must be character, scene, or location");
      return;
    }
    // An id such as "character_1" passes the checks above and stops here with a 400.
    if (req.entityType == "character" && !requireCharacterID(w, req.entityId)) return;
    // Placed after the checks on the request itself, so a malformed request gets its 400 even when
    // the path names no package.
    if (!RequirePackage(w, r, req.projectPath)) return;
    base::Result<std::vector<EntityContext>> pieces =
        gatherEntityContext(r.ctx, runner, req.projectPath, req.entityType, req.entityId);
    // The code can name the appearance because no other read in gatherEntityContext returns an
    // error.
    if (!pieces.ok()) {
      server::WriteError(w, 500, "APPEARANCE_READ_FAILED",
                         "could not read the character appearance: " + pieces.error().message());
      return;
    }
    if (pieces->empty()) {
      server::WriteError(w, 404, "NO_CONTEXT", "no analysis or graph data found for entity");
      return;
    }
    std::vector<std::string> sources;
    for (const EntityContext& p : *pieces) sources.push_back(p.source);
    const std::string prompt = buildSuggestionPrompt(req.entityType, req.field, *pieces, req.context);
    base::Result<std::string> answer = runner->Suggest(r.ctx, req.projectPath, prompt);
    // An error from the tool and an empty answer are treated alike, and the error text is not
    // passed on to the client.
    if (answer.ok() && !answer->empty()) {
      // The confidence is a fixed word, not a measure of this answer.
      server::WriteEncoded(w, 200, jsonx::Marshal(suggestAnswer{*answer, "medium", sources}));
      return;
    }
    pendingAnswer pending;
    pending.context_used = sources;
    pending.prompt = prompt;
    server::WriteEncoded(w, 200, jsonx::Marshal(pending));
  });
}

}  // namespace zarnud::api
