// Read-only views of a story: its relationship graph, which zarnu-tools
// computes and the daemon passes on byte for byte, every line one
// character speaks, and the places where the text refers to one character,
// grouped by wording (the dashboard's "character-mentions" section).
// Nothing here changes state. Stateless; safe from any thread.
//
//   GET /api/story/graph?projectPath=P
//   GET /api/story/character-dialogues?projectPath=P&characterId=character_...
//   GET /api/dashboard/character-mentions?projectPath=P&id=character_...
#ifndef ZARNUD_INTERNAL_ROUTES_STORY_STORY_VIEWS_H_
#define ZARNUD_INTERNAL_ROUTES_STORY_STORY_VIEWS_H_

#include "zarnud/internal/api/route.h"
#include "zarnud/internal/query/runner.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// "/api/story/graph": GET only ("use GET"); the tool's "relationships
// graph" document, or 501 "TOOLS_VERSION_SKEW" when the tool lacks the
// command, 500 "STORY_GRAPH_ERROR" for any other failure.
Endpoint StoryGraphHandler(query::Runner* runner);

// "/api/story/character-dialogues": GET only ("only GET is supported");
// the character's lines as a bare array, 404 for a character the package
// lacks, 500 "QUERY_FAILED" for any other failure (a path that is no
// package included).
Endpoint CharacterDialoguesHandler();

// The dashboard's "character-mentions" section (GET, checked by the
// dashboard): {"characterId": the id as given, "mentions": [...]}; an id
// that is no character id 400 "id must be a character id", other failures
// as a story read's error.
void dashboardCharacterMentions(server::ResponseWriter& w, server::Request& r);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_STORY_STORY_VIEWS_H_
