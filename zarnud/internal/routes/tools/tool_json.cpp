#include "zarnud/internal/routes/tools/tool_json.h"

#include "base/utf8.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

bool checkToolJSON(server::ResponseWriter& w, std::string_view out, const std::string& code) {
  if (base::TrimWhiteSpace(out).empty()) {
    server::WriteError(w, 500, code, "zarnu-tools produced no output");
    return false;
  }
  // Repeated members are the tool's business; only the document's form is
  // checked.
  jsonx::RawValue value;
  if (jsonx::Unmarshal(out, &value, jsonx::Lenient())) {
    server::WriteError(w, 500, code, "zarnu-tools produced malformed JSON");
    return false;
  }
  return true;
}

}  // namespace zarnud::api
