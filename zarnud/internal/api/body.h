// The one reader of JSON request bodies: it reads at most a bound of bytes
// (32 MiB unless the endpoint names another) and decodes them into a record
// through its JSON fields. Unknown members are ignored (or refused when
// asked) and a repeated member is refused; names match exactly or without
// regard to letter case; the body is one value, or only its first value is
// read. An empty, malformed, over-long or unreadable body is an error, which
// the endpoint answers as it says ("invalid JSON", "invalid JSON body").
// Stateless; safe from any thread.
//
//   openRequest req;
//   if (ReadBody(r, &req, {.case_blind = true})) {
//     server::WriteError(w, 400, "INVALID_REQUEST", "invalid JSON body");
//     return;
//   }
#ifndef ZARNUD_INTERNAL_API_BODY_H_
#define ZARNUD_INTERNAL_API_BODY_H_

#include <cstddef>
#include <string_view>

#include "base/error.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// The bound of a request body, 32 MiB.
inline constexpr size_t kMaxBodyBytes = size_t{32} << 20;

struct BodyOptions {
  // Bodies longer than this fail.
  size_t limit = kMaxBodyBytes;
  // Member names match without regard to letter case (an exact match wins).
  bool case_blind = false;
  // Decode the first value and ignore whatever follows it.
  bool first_value = false;
  // Refuse members that match no field.
  bool known_only = false;
};

// Decodes bytes as the body options say into the value ops describes.
base::Error DecodeBody(std::string_view bytes, const jsonx::TypeOps& ops, void* out, const BodyOptions& options);

// Reads the request's body and decodes it into *out.
base::Error ReadBodyOps(const server::Request& r, const jsonx::TypeOps& ops, void* out, const BodyOptions& options);

template <class T>
base::Error ReadBody(const server::Request& r, T* out, const BodyOptions& options = {}) {
  return ReadBodyOps(r, jsonx::OpsFor<T>(), out, options);
}

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_API_BODY_H_
