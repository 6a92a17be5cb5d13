// The one reader of request bodies. It reads at most a bound of bytes
// (32 MiB unless the endpoint names another) and decodes them into a record
// through its JSON fields, as the endpoint asks: unknown members ignored or
// refused, a repeated member refused or its last value taken, names matched
// exactly or without regard to letter case, the body one value or only its
// first value read. An empty, malformed, over-long or unreadable body is
// answered with the endpoint's refusal (400 "INVALID_REQUEST" "invalid JSON
// body" unless it names another) and the reader answers false. Decoded
// texts that reach a file call or the tool's arguments are refused when they
// hold a NUL byte. Stateless; safe from any thread.
//
//   openRequest req;
//   if (!DecodeRequest(w, r, &req, {.case_blind = true})) return;
//   if (!RefuseNUL(w, {{"path", req.path}})) return;
#ifndef ZARNUD_INTERNAL_API_BODY_H_
#define ZARNUD_INTERNAL_API_BODY_H_

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// The bound of a request body, 32 MiB.
inline constexpr size_t kMaxBodyBytes = size_t{32} << 20;

// Writes the answer to a body that cannot be read or decoded; err says why.
using BodyRefusal = std::function<void(server::ResponseWriter& w, const base::Error& err)>;

// The error answer with status, code and message, whatever the cause.
BodyRefusal RefuseBody(int status, std::string code, std::string message);
// 400 "INVALID_REQUEST" with message, whatever the cause.
BodyRefusal InvalidBody(std::string message);

struct BodyOptions {
  // Bodies longer than this fail.
  size_t limit = kMaxBodyBytes;
  // Member names match without regard to letter case (an exact match wins).
  bool case_blind = false;
  // Decode the first value and ignore whatever follows it.
  bool first_value = false;
  // Refuse members that match no field.
  bool known_only = false;
  // A repeated member's last value wins instead of failing.
  bool last_repeat_wins = false;
  // Read no more than limit bytes and decode those; the rest stays unread.
  bool cut_at_limit = false;
  // The answer to a bad body; empty: InvalidBody("invalid JSON body").
  BodyRefusal refuse = nullptr;
  // The answer to a body that cannot be read at all; empty: refuse.
  BodyRefusal unreadable = nullptr;
};

// Body options of the lenient reading: names without regard to case, a
// repeated member's last value wins, at most limit bytes.
BodyOptions Lenient(size_t limit, BodyRefusal refuse = {});

// Decodes bytes as the body options say into the value ops describes.
base::Error DecodeBody(std::string_view bytes, const jsonx::TypeOps& ops, void* out, const BodyOptions& options);

// The request's body as the options bound it, read and nothing written.
base::Result<std::string> RequestBytes(const server::Request& r, const BodyOptions& options = {});

// Reads the request's body, at most the options' limit, into *out; false
// once the refusal is written.
bool ReadRequestBody(server::ResponseWriter& w, const server::Request& r, std::string* out,
                     const BodyOptions& options = {});

// Reads and decodes the request's body into *out; false once the refusal
// is written.
bool DecodeRequestOps(server::ResponseWriter& w, const server::Request& r, const jsonx::TypeOps& ops, void* out,
                      const BodyOptions& options);

// Reads the body into *out when it is one JSON value (or, with first_value,
// begins with one), keeping its bytes as sent; false once the refusal is
// written.
bool ReadJSONBody(server::ResponseWriter& w, const server::Request& r, std::string* out,
                  const BodyOptions& options = {});

template <class T>
bool DecodeRequest(server::ResponseWriter& w, const server::Request& r, T* out, const BodyOptions& options = {}) {
  return DecodeRequestOps(w, r, jsonx::OpsFor<T>(), out, options);
}

// A decoded text and the name an answer calls it by.
struct NamedText {
  const char* name;
  const std::string& value;
};

// False, once 400 "INVALID_REQUEST" "<name> must not contain a NUL byte" is
// written for the first of fields that holds one; true when none does.
bool RefuseNUL(server::ResponseWriter& w, std::initializer_list<NamedText> fields);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_API_BODY_H_
