#include "zarnud/internal/api/read_context.h"

namespace zarnud::api {

base::Context ReadContext(const server::Request& r) { return base::WithoutCancel(r.ctx); }

}  // namespace zarnud::api
