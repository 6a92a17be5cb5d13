// The response writers: every JSON answer of the API goes through them. On
// a versioned request (its writer answers EnvelopeV1) a success payload is
// wrapped as {"data":...,"ok":true} and an error as {"error":{...},"ok":false};
// on an unversioned one the payload is bare and the error has no "ok". Each
// body is compact JSON and one newline. Error answers record their code and
// message for the request log. Payloads are given as encoded JSON (an empty
// text is null); Marshal a value with jsonx first. Stateless; safe from
// several threads for different requests.
#ifndef ZARNUD_INTERNAL_SERVER_RESPOND_H_
#define ZARNUD_INTERNAL_SERVER_RESPOND_H_

#include <map>
#include <string>
#include <string_view>

#include "base/result.h"
#include "tolqprotocol/jsonx/raw.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::server {

// Whether the handler's writer asks for the versioned envelope.
bool IsVersioned(ResponseWriter& w);

// Success in the form of the request: envelope (versioned) or bare.
void WriteJSON(ResponseWriter& w, int status, std::string_view payload);
// The body WriteJSON writes for payload in the form of w's request, for a
// caller that keeps it to answer the same payload again.
std::string JSONBody(ResponseWriter& w, std::string_view payload);
// Writes body, made by JSONBody for a request of the same form, as
// WriteJSON writes it.
void WriteJSONBody(ResponseWriter& w, int status, std::string_view body);
// WriteJSON of an encoding result: the payload when it was encoded, else
// 500 "INTERNAL_ERROR" "encode response: <cause>".
void WriteEncoded(ResponseWriter& w, int status, const base::Result<std::string>& payload);
// Versioned: the bytes compacted under "data"; unversioned: the bytes
// exactly as given, no newline added.
void WriteJSONRaw(ResponseWriter& w, int status, std::string_view bytes);
// The envelope on both prefixes.
void WriteEnveloped(ResponseWriter& w, int status, std::string_view payload);
// Versioned: the envelope around payload; unversioned: legacy as the body.
void WriteEnvelopedCompat(ResponseWriter& w, int status, std::string_view payload, std::string_view legacy);

void WriteError(ResponseWriter& w, int status, const std::string& code, const std::string& message);
// The fields become string members of the error object.
void WriteErrorWithFields(ResponseWriter& w, int status, const std::string& code, const std::string& message,
                          const std::map<std::string, std::string>& fields);
// The error object is the details with "code" and "message" set last, keys
// in sorted order.
void WriteErrorWithDetails(ResponseWriter& w, int status, const std::string& code, const std::string& message,
                           const std::map<std::string, jsonx::RawValue>& details);

// Walks the wrappers down to the first writer that records errors and
// records code and message there.
void RecordError(ResponseWriter& w, const std::string& code, const std::string& message);

}  // namespace zarnud::server

#endif  // ZARNUD_INTERNAL_SERVER_RESPOND_H_
