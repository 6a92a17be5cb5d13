/*
 * Takes a request's body from the connection to a decoded value, or answers the request with a
 * refusal. DecodeRequestOps and ReadJSONBody both read through ReadRequestBody and then decode
 * through DecodeBody, with one BodyOptions steering both steps. Their false result means that an
 * answer is already written, so the handler must return without writing another.
 */
#include "zarnud/internal/api/body.h"

#include <utility>

#include "base/format.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

namespace {

void refuse(server::ResponseWriter& w, const BodyOptions& options, const base::Error& err) {
  if (options.refuse) {
    options.refuse(w, err);
  } else {
    server::WriteError(w, 400, "INVALID_REQUEST", "invalid JSON body");
  }
}

}  // namespace

BodyRefusal RefuseBody(int status, std::string code, std::string message) {
  // The returned function owns its code and message, so it can outlive the call that made it; the
  // error it is given goes unused.
  return [status, code = std::move(code), message = std::move(message)](server::ResponseWriter& w, const base::Error&) {
    server::WriteError(w, status, code, message);
  };
}

BodyRefusal InvalidBody(std::string message) { return RefuseBody(400, "INVALID_REQUEST", std::move(message)); }

BodyOptions Lenient(size_t limit, BodyRefusal refuse) {
  BodyOptions o;
  o.limit = limit;
  o.case_blind = true;
  o.last_repeat_wins = true;
  o.refuse = std::move(refuse);
  return o;
}

base::Error DecodeBody(std::string_view bytes, const jsonx::TypeOps& ops, void* out, const BodyOptions& options) {
  jsonx::DecodeOptions decode;
  decode.case_insensitive = options.case_blind;
  decode.reject_unknown = options.known_only;
  decode.allow_duplicates = options.last_repeat_wins;
  // Without first_value the whole body must be one value, so text after it is an error.
  if (!options.first_value) return jsonx::UnmarshalOps(bytes, ops, out, decode);
  jsonx::Reader reader(bytes, decode);
  std::string_view first;
  // ReadRaw can also stop without an error of its own, as on a body of blanks, so one is made
  // here; an empty error would read as success.
  if (!reader.ReadRaw(&first)) {
    return reader.failed() ? reader.error() : base::Error::New("unexpected end of JSON input");
  }
  // Only the first value's bytes are decoded: of {"project_path":"/a"} not json at all, the
  // decoder sees just the object.
  return jsonx::UnmarshalOps(first, ops, out, decode);
}

base::Result<std::string> RequestBytes(const server::Request& r, const BodyOptions& options) {
  return options.cut_at_limit ? r.ReadBodyPrefix(options.limit) : r.ReadBody(options.limit);
}

bool ReadRequestBody(server::ResponseWriter& w, const server::Request& r, std::string* out,
                     const BodyOptions& options) {
  base::Result<std::string> bytes = RequestBytes(r, options);
  if (!bytes.ok()) {
    // A body over the limit also comes this way, since ReadBody fails on it. *out is left
    // untouched on this path.
    if (options.unreadable) {
      options.unreadable(w, bytes.error());
    } else {
      refuse(w, options, bytes.error());
    }
    return false;
  }
  *out = std::move(*bytes);
  return true;
}

bool DecodeRequestOps(server::ResponseWriter& w, const server::Request& r, const jsonx::TypeOps& ops, void* out,
                      const BodyOptions& options) {
  std::string bytes;
  if (!ReadRequestBody(w, r, &bytes, options)) return false;
  if (base::Error err = DecodeBody(bytes, ops, out, options)) {
    refuse(w, options, err);
    return false;
  }
  return true;
}

bool ReadJSONBody(server::ResponseWriter& w, const server::Request& r, std::string* out, const BodyOptions& options) {
  if (!ReadRequestBody(w, r, out, options)) return false;
  // The decoded value only proves that the text is JSON and is dropped. *out keeps the bytes as
  // sent, including, with first_value, whatever follows the first value.
  jsonx::RawValue value;
  if (base::Error err = DecodeBody(*out, jsonx::OpsFor<jsonx::RawValue>(), &value, options)) {
    refuse(w, options, err);
    return false;
  }
  return true;
}

bool RefuseNUL(server::ResponseWriter& w, std::initializer_list<NamedText> fields) {
  for (const NamedText& f : fields) {
    // C file calls end a path at its first NUL, so "/p\0x" would name "/p" there. find searches
    // the string's full length and sees it.
    if (f.value.find('\0') == std::string::npos) continue;
    server::WriteError(w, 400, "INVALID_REQUEST", base::Sprintf("%s must not contain a NUL byte", f.name));
    return false;
  }
  return true;
}

}  // namespace zarnud::api
