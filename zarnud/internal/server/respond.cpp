/*
 * Builds the JSON answers and sends them through the handler's writer. Payloads pass through
 * compact or envelope, chosen by what the writer says of its request, and the writing functions
 * all end in WriteJSONBody. The simpler error functions lead to WriteErrorWithDetails, which
 * records the error for the log before it encodes and sends it.
 */
#include "zarnud/internal/server/respond.h"

#include "tolqprotocol/jsonx/jsonx.h"

namespace zarnud::server {

namespace {

// Compacts encoded JSON; empty means null. Text that is not JSON gives
// null, as an encoding failure would leave the body empty otherwise.
std::string compact(std::string_view json) {
  if (json.empty()) return "null";
  jsonx::RawValue raw{std::string(json)};
  base::Result<std::string> out = jsonx::Marshal(raw);
  return out.ok() ? *out : "null";
}

// The final newline is added here, as WriteJSONBody adds none; callers pass the body without it.
void writeRawJSON(ResponseWriter& w, int status, const std::string& body) { WriteJSONBody(w, status, body + "\n"); }

// A text as a JSON string; text that is not UTF-8 becomes "".
std::string quoted(const std::string& text) {
  base::Result<std::string> s = jsonx::Marshal(text);
  return s.ok() ? *s : "\"\"";
}

// The payload goes through compact, so an empty one gives {"data":null,"ok":true} and the envelope
// itself stays valid JSON.
std::string envelope(std::string_view payload) { return "{\"data\":" + compact(payload) + ",\"ok\":true}"; }

}  // namespace

bool IsVersioned(ResponseWriter& w) { return w.EnvelopeV1(); }

void WriteJSON(ResponseWriter& w, int status, std::string_view payload) {
  WriteJSONBody(w, status, JSONBody(w, payload));
}

std::string JSONBody(ResponseWriter& w, std::string_view payload) {
  std::string body = IsVersioned(w) ? envelope(payload) : compact(payload);
  body.push_back('\n');
  return body;
}

void WriteJSONBody(ResponseWriter& w, int status, std::string_view body) {
  // Set before WriteHeader, which sends the headers.
  w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  (void)w.Write(body);
}

void WriteEncoded(ResponseWriter& w, int status, const base::Result<std::string>& payload) {
  // The given status is used only when encoding succeeded; a failure goes through WriteError and
  // so is also recorded.
  payload.ok() ? WriteJSON(w, status, *payload)
               : WriteError(w, 500, "INTERNAL_ERROR", "encode response: " + payload.error().message());
}

void WriteJSONRaw(ResponseWriter& w, int status, std::string_view bytes) {
  if (IsVersioned(w)) {
    writeRawJSON(w, status, envelope(bytes));
    return;
  }
  // These bytes skip compact: text that is not JSON goes out unchanged here, where the envelope
  // above would hold null.
  WriteJSONBody(w, status, bytes);
}

void WriteEnveloped(ResponseWriter& w, int status, std::string_view payload) {
  writeRawJSON(w, status, envelope(payload));
}

void WriteEnvelopedCompat(ResponseWriter& w, int status, std::string_view payload, std::string_view legacy) {
  writeRawJSON(w, status, IsVersioned(w) ? envelope(payload) : compact(legacy));
}

void WriteError(ResponseWriter& w, int status, const std::string& code, const std::string& message) {
  WriteErrorWithDetails(w, status, code, message, {});
}

void WriteErrorWithFields(ResponseWriter& w, int status, const std::string& code, const std::string& message,
                          const std::map<std::string, std::string>& fields) {
  std::map<std::string, jsonx::RawValue> details;
  for (const auto& [k, v] : fields) {
    // A RawValue holds encoded JSON, so the text must be quoted first: the value 5 goes in as "5".
    details[k] = jsonx::RawValue{quoted(v)};
  }
  WriteErrorWithDetails(w, status, code, message, details);
}

void WriteErrorWithDetails(ResponseWriter& w, int status, const std::string& code, const std::string& message,
                           const std::map<std::string, jsonx::RawValue>& details) {
  std::map<std::string, jsonx::RawValue> obj = details;
  // Overwrites an entry of the same name in details, so the arguments win over a caller's "code"
  // or "message".
  obj["code"] = jsonx::RawValue{quoted(code)};
  obj["message"] = jsonx::RawValue{quoted(message)};
  // Recorded from the plain arguments before encoding, so the log keeps both even when the object
  // cannot be encoded and the client gets "{}".
  RecordError(w, code, message);
  base::Result<std::string> encoded = jsonx::Marshal(obj);
  std::string error = encoded.ok() ? *encoded : "{}";
  std::string body = "{\"error\":" + error + (IsVersioned(w) ? ",\"ok\":false}" : "}");
  writeRawJSON(w, status, body);
}

void RecordError(ResponseWriter& w, const std::string& code, const std::string& message) {
  // Goes from the outermost writer inward and stops at the first that accepts, so one error is
  // recorded once; when none accepts, it is dropped silently.
  for (ResponseWriter* cur = &w; cur != nullptr; cur = cur->Unwrap()) {
    if (cur->SetError(code, message)) return;
  }
}

}  // namespace zarnud::server
