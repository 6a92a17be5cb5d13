// Field suggestions: POST "/api/suggest" asks a model, through zarnu-tools,
// for a value of one field of a scene, character or location, given what
// the package already knows of it (its analysis, its story-graph context,
// its appearance). When no model answers, the answer still carries the
// prompt that was built, so a client can show it or send it elsewhere.
// Stateless; safe from any thread.
//
//   POST /api/suggest {"projectPath","entityType","entityId","field","context"}
#ifndef ZARNUD_INTERNAL_ROUTES_STORY_FIELD_SUGGESTIONS_H_
#define ZARNUD_INTERNAL_ROUTES_STORY_FIELD_SUGGESTIONS_H_

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/story/json_value.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/query/runner.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// One piece of what the package knows of an entity.
struct EntityContext {
  std::string source;  // "analysis", "graph" or "appearance"
  tolq::JsonObject data;
};

// "/api/suggest": POST only; always 200 once the request and the context
// pass, with "status" "provider_required" and the prompt when the tool gave
// no suggestion.
Endpoint SuggestHandler(query::Runner* runner);

// The entity's analysis, then (characters and locations) its graph
// context from the tool, then (characters) its appearance, each when it
// can be had as a JSON object. Only a failing appearance read is an error.
base::Result<std::vector<EntityContext>> gatherEntityContext(const base::Context& ctx, query::Runner* runner,
                                                             const std::string& root, const std::string& type,
                                                             const std::string& id);

// The prompt: the field asked for, each piece as JSON indented by two
// spaces with members in name order, the caller's extra context when
// there is some, and the instruction to answer with the value alone.
std::string buildSuggestionPrompt(const std::string& type, const std::string& field,
                                  const std::vector<EntityContext>& pieces, const std::string& extra);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_STORY_FIELD_SUGGESTIONS_H_
