// The endpoints that start a package's long model work as jobs: one
// scene, character or location analysis ("/api/analysis/<kind>"), the
// analysis of a whole section ("/api/analysis/all"), the stage-one
// extraction ("/api/extraction/start") and the graph ingest
// ("/api/ingest/start"). Each checks its body, resolves the provider and
// model the package's analysis task is routed to (the ingest needs none),
// builds a queued job and hands it to the executor, answering 202 with the
// job and trace ids at once. POST only. Stateless; safe from any thread.
#ifndef ZARNUD_INTERNAL_ROUTES_STORY_ANALYSIS_JOBS_H_
#define ZARNUD_INTERNAL_ROUTES_STORY_ANALYSIS_JOBS_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/jobs/executor.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// The pace of earlier jobs of a type on a provider and model: milliseconds
// per unit and the number of runs, or nothing (the activity store's).
using UnitPacer = std::function<std::optional<std::pair<int64_t, int64_t>>(
    const std::string& type, const std::string& provider, const std::string& model)>;

// "/api/analysis/": the last path segment names the kind.
Endpoint AnalysisHandler(jobs::Executor* executor);
// "/api/analysis/all".
Endpoint AnalysisAllHandler(jobs::Executor* executor);
// "/api/extraction/start"; the job carries the pace when pacer knows one.
Endpoint ExtractionHandler(UnitPacer pacer, jobs::Executor* executor);
// "/api/ingest/start".
Endpoint IngestHandler(jobs::Executor* executor);

// 400 "INVALID_PROVIDER_ROUTE" with the resolver's text, "feature"
// "analyse" and "cause" "unconfigured" for the no-route error, else
// "failing".
void writeAnalysisRouteRefusal(server::ResponseWriter& w, const base::Error& err);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_STORY_ANALYSIS_JOBS_H_
