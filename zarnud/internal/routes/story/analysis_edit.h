// Beside the analysis jobs: POST "/api/analysis/edit" corrects a stored
// analysis document by hand, patch by patch at dotted paths, and writes it
// back (one edit of a document at a time, see analysis_lock.h); GET
// "/api/analysis/staleness" asks zarnu-tools whether each scene, character
// and location analysis is current, stale or missing and whether the later
// stages are ready, and reshapes its answer. Stateless; safe from any
// thread.
#ifndef ZARNUD_INTERNAL_ROUTES_STORY_ANALYSIS_EDIT_H_
#define ZARNUD_INTERNAL_ROUTES_STORY_ANALYSIS_EDIT_H_

#include <map>
#include <optional>
#include <string>

#include "base/result.h"
#include "tolqprotocol/jsonx/raw.h"
#include "tolqprotocol/story/json_value.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/jobs/job.h"
#include "zarnud/internal/query/runner.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

Endpoint AnalysisEditHandler();
Endpoint AnalysisStalenessHandler(query::Runner* runner);

// Sets value at path in doc: "."-separated member names, where "name[i]"
// steps into element i of the list name. Missing or non-object members on
// the way become empty objects; an index that is no integer, out of range,
// on no list, or an element that is no object to step into stops the walk
// there (what was made before stays).
void setNestedValue(tolq::JsonValue& doc, const std::string& path, const tolq::JsonValue& value);

// The verdicts of the stages "characters", "locations" and "coverage"
// (none for a ready stage): "readiness is missing", "readiness.%s is
// missing", "readiness.%s: %w" and "readiness.%s is not a whole not_ready
// verdict".
struct StageVerdicts {
  std::optional<jobs::NotReady> characters;
  std::optional<jobs::NotReady> locations;
  std::optional<jobs::NotReady> coverage;
};
base::Result<StageVerdicts> stageReadiness(const std::optional<std::map<std::string, jsonx::RawValue>>& readiness);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_STORY_ANALYSIS_EDIT_H_
