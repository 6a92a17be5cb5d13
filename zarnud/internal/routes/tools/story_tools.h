// A project's named alternatives and its activity triggers, which belong to
// zarnu-tools: each operation is one "tolq" command of the tool run for the
// request, and its JSON answer is relayed. Inputs are tested for emptiness
// only; nothing is trimmed. Neither handler answers 405: an unknown rest or
// method is an unknown endpoint. A tool run that succeeds with no output or
// with text that is no JSON answers 500 with the route's code. Stateless;
// safe from any thread.
//
//   POST   /api/story/alternatives          {projectPath, name}   create (201)
//   GET    /api/story/alternatives          ?projectPath          list
//   DELETE /api/story/alternatives          ?projectPath&name     discard
//   GET    /api/story/alternatives/compare  ?projectPath&name     compare
//   POST   /api/story/alternatives/merge    {projectPath, name}   merge
//   POST   /api/story/triggers/evaluate     {projectPath}         evaluate
//   GET    /api/story/triggers/stale        ?projectPath          stale markers
//   DELETE /api/story/triggers/stale        ?projectPath&domain   clear one domain
#ifndef ZARNUD_INTERNAL_ROUTES_TOOLS_STORY_TOOLS_H_
#define ZARNUD_INTERNAL_ROUTES_TOOLS_STORY_TOOLS_H_

#include "zarnud/internal/query/runner.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// "/api/story/alternatives" and everything below it; a trailing "/" leads
// to the routes of the bare path.
server::Handler AlternativesHandler(query::Runner* runner);

// Everything below "/api/story/triggers/".
server::Handler TriggersHandler(query::Runner* runner);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_TOOLS_STORY_TOOLS_H_
