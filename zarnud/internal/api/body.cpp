#include "zarnud/internal/api/body.h"

#include "base/format.h"

namespace zarnud::api {

base::Error DecodeBody(std::string_view bytes, const jsonx::TypeOps& ops, void* out, const BodyOptions& options) {
  jsonx::DecodeOptions decode;
  decode.case_insensitive = options.case_blind;
  decode.reject_unknown = options.known_only;
  if (!options.first_value) return jsonx::UnmarshalOps(bytes, ops, out, decode);
  jsonx::Reader reader(bytes, decode);
  std::string_view first;
  if (!reader.ReadRaw(&first)) {
    return reader.failed() ? reader.error() : base::Error::New("unexpected end of JSON input");
  }
  return jsonx::UnmarshalOps(first, ops, out, decode);
}

base::Error ReadBodyOps(const server::Request& r, const jsonx::TypeOps& ops, void* out, const BodyOptions& options) {
  base::Result<std::string> bytes = r.ReadBody(options.limit);
  if (!bytes.ok()) return bytes.error();
  return DecodeBody(*bytes, ops, out, options);
}

}  // namespace zarnud::api
