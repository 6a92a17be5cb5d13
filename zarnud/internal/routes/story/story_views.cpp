/*
 * Answers three read requests about a story as a chain of guards: a check that fails leads to an
 * error answer and an early return, so later steps can rely on a usable project path. Two handlers
 * are Endpoints whose verbs Methods checks, and the third is a plain function that the dashboard
 * calls after its own check. Errors are sorted by identity with base::Is, and whatever is not
 * recognised falls through to a general answer. The graph leaves as the runner returned it, while
 * dialogue lines and mentions are encoded with jsonx.
 */
#include "zarnud/internal/routes/story/story_views.h"

#include <optional>
#include <string>
#include <vector>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/person_change.h"
#include "zarnud/internal/api/project_path.h"
#include "zarnud/internal/api/read_context.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/tolqdata/access.h"
#include "zarnud/internal/tolqdata/mentions.h"

namespace zarnud::api {

namespace {

// Shape of the mentions answer. With no mentions the list is written as [], not null or left out.
struct mentionsAnswer {
  std::string characterId;
  std::vector<tolqdata::Mention> mentions;

  // Built on the first call and never freed, so no destructor runs at exit under a thread that is
  // still encoding. The language makes the initialisation of the static thread-safe.
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("characterId", &mentionsAnswer::characterId),
        jsonx::Field("mentions", &mentionsAnswer::mentions),
    });
    return *d;
  }
};

}  // namespace

// The lambda keeps the raw pointer, so the runner must outlive the endpoint.
Endpoint StoryGraphHandler(query::Runner* runner) {
  return Methods({"GET"}, "use GET", [runner](server::ResponseWriter& w, server::Request& r) {
    std::string root = requireProjectPath(w, r);
    // Empty means the refusal is already written (400 without a path, 404 for a folder that is no
    // package).
    if (root.empty()) return;
    base::Result<std::string> out = runner->StoryGraph(r.ctx, root);
    if (!out.ok()) {
      if (base::Is(out.error(), query::ErrStoryGraphUnavailable())) {
        server::WriteError(w, 501, "TOOLS_VERSION_SKEW",
                           "story graph requires a zarnu-tools build with the 'relationships graph' subcommand "
                           "(zarnu-tools #313); upgrade zarnu-tools");
      } else {
        server::WriteError(w, 500, "STORY_GRAPH_ERROR", out.error().message());
      }
      return;
    }
    // The document is the tool's: neither parsed nor checked.
    server::WriteJSONRaw(w, 200, *out);
  });
}

Endpoint CharacterDialoguesHandler() {
  return Methods({"GET"}, "only GET is supported", [](server::ResponseWriter& w, server::Request& r) {
    // No value means the answer is already written; an empty string means no path was given, and
    // this handler refuses that with its own code.
    std::optional<std::string> root = QueryProjectPath(w, r);
    if (!root) return;
    if (root->empty()) {
      server::WriteError(w, 400, "MISSING_PROJECT_PATH", "projectPath query parameter is required");
      return;
    }
    const std::string id = r.Query("characterId");
    if (id.empty()) {
      server::WriteError(w, 400, "MISSING_CHARACTER_ID", "characterId query parameter is required");
      return;
    }
    // Runs after both parameter checks, so a request without characterId gets 400 whatever its
    // path holds.
    if (!RequirePackage(w, r, *root)) return;
    base::Result<std::vector<tolqdata::DialogueLine>> lines = tolqdata::CharacterDialogue(ReadContext(r), *root, id);
    if (!lines.ok()) {
      if (base::Is(lines.error(), tolqdata::ErrCharacterNotFound())) {
        server::WriteError(w, 404, "NOT_FOUND", "no character with id " + id + " in this project");
      } else {
        server::WriteError(w, 500, "QUERY_FAILED", lines.error().message());
      }
      return;
    }
    server::WriteEncoded(w, 200, jsonx::Marshal(*lines));
  });
}

void dashboardCharacterMentions(server::ResponseWriter& w, server::Request& r) {
  std::string root = requireProjectPath(w, r);
  if (root.empty()) return;
  const std::string id = r.Query("id");
  base::Result<std::vector<tolqdata::Mention>> mentions = tolqdata::CharacterMentions(ReadContext(r), root, id);
  if (!mentions.ok()) {
    // The id is not checked beforehand: an empty one or one of another kind comes back as this
    // error. A well-formed id that nobody has is no error and gives an empty list.
    if (base::Is(mentions.error(), tolq::ErrInvalidEntityID())) {
      server::WriteError(w, 400, "INVALID_REQUEST", "id must be a character id");
    } else {
      writeExtractionError(w, root, mentions.error());
    }
    return;
  }
  server::WriteEncoded(w, 200, jsonx::Marshal(mentionsAnswer{id, std::move(*mentions)}));
}

}  // namespace zarnud::api
