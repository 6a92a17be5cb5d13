// The prompt catalogue that zarnu-tools carries, over HTTP. Below
// "/api/catalog/" every read is one "catalog" command of the tool run for
// the request, whose JSON answer is relayed unchanged (prompts, a prompt's
// versions, diff and content, system prompts, render and validate); reload
// runs nothing. "/api/catalog/eval" starts an evaluation of a prompt
// against its fixtures as a job. Neither handler answers 405 to a catalogue
// read: a wrong method is an unknown endpoint. Stateless; safe from any
// thread.
//
//   mux.Handle("/api/catalog/", api::CatalogHandler(runner));
//   mux.Handle("/api/catalog/eval", api::CatalogEvalHandler(executor, runner));
#ifndef ZARNUD_INTERNAL_ROUTES_TOOLS_CATALOG_H_
#define ZARNUD_INTERNAL_ROUTES_TOOLS_CATALOG_H_

#include <chrono>
#include <string>

#include "base/result.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/jobs/executor.h"
#include "zarnud/internal/query/runner.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// How long one evaluation may run: 300 seconds.
inline constexpr std::chrono::seconds kCatalogEvalLimit{300};

// GET prompts, prompts/<id>/versions, prompts/<id>/diff (query from and
// to), prompts/<id> (query version), system/<name> (query version); POST
// render and validate (body {id, version, vars}) and reload. The id may
// hold slashes. Anything else 404 "unknown catalog endpoint".
server::Handler CatalogHandler(query::Runner* runner);

// POST {id, version, fixtures}: 201 {"success":true,"job_id","trace_id"}
// once a "catalog-eval" job is submitted; limit bounds its tool run.
Endpoint CatalogEvalHandler(jobs::Executor* executor, query::Runner* runner,
                            std::chrono::nanoseconds limit = kCatalogEvalLimit);

// Answers a catalogue command's outcome: a failure mentioning "not found"
// or "no version" (any letter case) 404 "NOT_FOUND", any other 500
// "CATALOG_ERROR", both with the error's text; no output or output that is
// no JSON 500 "CATALOG_ERROR"; else 200 with the output's bytes.
void forwardCatalog(server::ResponseWriter& w, const base::Result<std::string>& out);

// The job body of an evaluation: the tool's "catalog eval" for the job's
// params (id, version, fixtures) under ctx bounded by limit. Exit 0 and 1
// complete the job with that code, 2 fails it with the error output (or
// "catalog eval error"), any other code (-1 for a signal) fails it with
// that code (or "catalog eval: unexpected exit code"); a run that never
// reached an exit fails with code 2 and the run's error. The output, when
// there is any, is the result.
void runCatalogEval(const base::Context& ctx, jobs::Executor* executor, query::Runner* runner, const jobs::Job& job,
                    std::chrono::nanoseconds limit);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_TOOLS_CATALOG_H_
