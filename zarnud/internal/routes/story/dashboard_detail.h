// The dashboard's item detail ("/api/dashboard/detail", a GET section):
// everything a client shows for one scene, character, location or object:
// its dashboard row (with the scene's events), its analysis document
// (trimmed of the prompt members for display unless the client asks for
// "prompts"; the unversioned answer always carries it as stored) and, for
// characters and locations, a context from the story graph through
// zarnu-tools. Only the parameters, the rows and the item lookup can fail
// the request; the rest degrade to null. Stateless; safe from any thread.
#ifndef ZARNUD_INTERNAL_ROUTES_STORY_DASHBOARD_DETAIL_H_
#define ZARNUD_INTERNAL_ROUTES_STORY_DASHBOARD_DETAIL_H_

#include <string>

#include "tolqprotocol/story/json_value.h"
#include "zarnud/internal/query/runner.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// The detail section; runner answers the graph queries.
server::Handler DashboardDetailHandler(query::Runner* runner);

// The display form of an analysis document (a copy): the six prompt
// members removed from the top and from its "analysis" object, whose
// "_full_analysis" text is decoded into the top's "full_analysis_json"
// (unless that is there already, or the text is no JSON); an "analysis"
// left empty is removed. A document that is no object comes back as is.
tolq::JsonValue projectAnalysis(const tolq::JsonValue& doc);

// The character context of the tool's graph output ("character",
// "co_occurrences", "locations"), or null when it has not that form.
tolq::JsonValue reshapeCharacterGraphContext(const std::string& output);
// The location context ("location", "characters"), or null.
tolq::JsonValue reshapeLocationGraphContext(const std::string& output);

// A stably sorted copy: objects first, by "frequency" (highest first; a
// missing or non-number one counts 0), then "name", then "id" (byte order;
// missing or non-text counts ""); other values after them, in their order.
std::vector<tolq::JsonValue> sortGraphEntities(const std::vector<tolq::JsonValue>& entities);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_STORY_DASHBOARD_DETAIL_H_
