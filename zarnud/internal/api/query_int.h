// The integer query parameters of the paged endpoints, read one way: the
// first value as a decimal integer (a leading "+" allowed), else a fallback.
// Stateless; safe from any thread.
#ifndef ZARNUD_INTERNAL_API_QUERY_INT_H_
#define ZARNUD_INTERNAL_API_QUERY_INT_H_

#include <cstdint>

#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// The parameter's value; fallback when it is absent, not an integer or
// below floor.
int64_t intParam(const server::Request& r, const char* name, int64_t floor, int64_t fallback);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_API_QUERY_INT_H_
