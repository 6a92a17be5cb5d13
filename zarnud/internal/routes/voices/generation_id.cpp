/*
 * Decodes a small JSON body into Body and hands back its id, or answers the refusal itself so that
 * the caller has only to return.
 */
#include "zarnud/internal/routes/voices/generation_id.h"

#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/body.h"

namespace zarnud::voicesd {

namespace {

struct Body {
  std::string generation_id;
  static const jsonx::RecordDesc& JsonFields() {
    static const jsonx::RecordDesc d({jsonx::Field("generationId", &Body::generation_id)});
    return d;
  }
};

}  // namespace

std::optional<std::string> ReadGenerationID(server::ResponseWriter& w, const server::Request& r, size_t limit) {
  api::BodyRefusal required = api::InvalidBody("generationId is required");
  Body body;
  if (!api::DecodeRequest(w, r, &body, api::Lenient(limit, required))) return std::nullopt;
  // A decoded body can still hold an empty id, as {"generationId":""} does; it gets the same
  // refusal.
  if (body.generation_id.empty()) {
    required(w, base::Error());
    return std::nullopt;
  }
  return body.generation_id;
}

}  // namespace zarnud::voicesd
