/*
 * Derives a read's context from the request's through one base call.
 */
#include "zarnud/internal/api/read_context.h"

#include "base/waits.h"

namespace zarnud::api {

base::Context ReadContext(const server::Request& r) { return base::WithoutCancelButWaits(r.ctx); }

}  // namespace zarnud::api
